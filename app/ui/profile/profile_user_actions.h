/*
 * Holds the state of the panel shown for another user, with at most one of panel, remark sheet and
 * block question open at a time. The page hands in a profile through open(); the view then answers
 * through the invokable methods, which start the awaitable versions detached. All properties share
 * the changed signal, and labels are worked out on each read from the stored profile and the
 * repository.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/social_models.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"

namespace corvena::ui {

// The panel of another user's profile: the viewer's remark, reporting and
// blocking or unblocking, with the remark sheet and the block question.
// The report entry shows when the window can open the report page. The
// blocked flag is the one the profile was loaded with.
class ProfileUserActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the profile page")
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString remarkLabel READ remarkLabel NOTIFY changed)
    Q_PROPERTY(bool reportAvailable READ reportAvailable NOTIFY changed)
    Q_PROPERTY(QString blockLabel READ blockLabel NOTIFY changed)
    Q_PROPERTY(bool remarkOpen READ remarkOpen NOTIFY changed)
    Q_PROPERTY(QString remarkText READ remarkText NOTIFY changed)
    Q_PROPERTY(QString remarkHint READ remarkHint NOTIFY changed)
    Q_PROPERTY(bool savingRemark READ savingRemark NOTIFY changed)
    Q_PROPERTY(QString remarkError READ remarkError NOTIFY changed)
    Q_PROPERTY(bool blockQuestionOpen READ blockQuestionOpen NOTIFY changed)
    Q_PROPERTY(QString blockTitle READ blockTitle NOTIFY changed)
    Q_PROPERTY(QString blockText READ blockText NOTIFY changed)

public:
    static constexpr const char* kRemarkFailed = "备注保存失败，请检查网络后重试";
    static constexpr const char* kActionFailed = "操作未完成，请重试";

    ProfileUserActions(repository::SocialRepository* repository, std::function<void(const QString&)> notice,
                       QObject* parent = nullptr);

    bool panelOpen() const { return _panelOpen; }
    QString name() const;
    QString remarkLabel() const;
    // False until a non-empty opener is set; choose() tests the same function before calling it.
    bool reportAvailable() const { return static_cast<bool>(_report); }
    // Opens the report page for the user (id, shown name).
    void setReportOpener(std::function<void(const QString&, const QString&)> report) {
        _report = std::move(report);
        // reportAvailable depends on the opener, so the view has to be told even though no step of
        // the panel moved.
        emit changed();
    }
    QString blockLabel() const { return blocked() ? QStringLiteral("取消拉黑") : QStringLiteral("拉黑"); }
    bool remarkOpen() const { return _remarkOpen; }
    // First the existing remark, loaded when the sheet opens, then the text last submitted.
    const QString& remarkText() const { return _remarkText; }
    // The name from the profile itself, whereas name() asks the repository first.
    QString remarkHint() const { return _profile ? _profile->displayName() : QString(); }
    bool savingRemark() const { return _savingRemark; }
    // An empty string means no error, since QML has no view of the optional.
    QString remarkError() const { return _remarkError.value_or(QString()); }
    bool blockQuestionOpen() const { return _blockQuestionOpen; }
    QString blockTitle() const {
        return blocked() ? QStringLiteral("取消拉黑？") : QStringLiteral("拉黑该用户？");
    }
    QString blockText() const;

    void open(const model::PublicUserProfile& profile);
    // A row of the panel ("remark", "report", "block"), or "" when it was dismissed.
    Q_INVOKABLE void choose(const QString& id);
    // Returns at once; progress and failure reach the view through savingRemark and remarkError.
    Q_INVOKABLE void saveRemark(const QString& text) { detach(saveRemarkAsync(text)); }
    Q_INVOKABLE void closeRemark();
    // Returns at once; the outcome is reported through the notice callback, if there is one.
    Q_INVOKABLE void answerBlock(bool yes) { detach(answerBlockAsync(yes)); }

    // Completes after the request has ended. Failures derived from std::exception end up in
    // remarkError and are not thrown to the awaiting caller.
    OwnedTask<void> saveRemarkAsync(QString text);
    OwnedTask<void> answerBlockAsync(bool yes);

signals:
    void changed();

private:
    // False without a profile, so the labels then read as for a user who is not blocked.
    bool blocked() const { return _profile && _profile->relationship().blocked(); }
    void detach(QCoro::Task<void> task);

    // Guarded because the repository can be destroyed first; methods check it before use.
    QPointer<repository::SocialRepository> _repository;
    // May be empty, so it is tested before each call.
    std::function<void(const QString&)> _notice;
    std::function<void(const QString&, const QString&)> _report;
    // A copy taken by open() and kept after the panel closes, because the remark and block steps
    // still need its id.
    std::optional<model::PublicUserProfile> _profile;
    bool _panelOpen = false;
    bool _remarkOpen = false;
    QString _remarkText;
    bool _savingRemark = false;
    // Set only by a failed save; cleared when the sheet opens and when a new save starts.
    std::optional<QString> _remarkError;
    bool _blockQuestionOpen = false;
};

}  // namespace corvena::ui

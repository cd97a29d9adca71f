#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "core/base/clock.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;
class Navigator;

// The two ways into reporting that other screens use: the report page for
// a user, group, post or message, and blocking a post's author after a
// question. Only a server-backed account can report.
class ReportPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(bool blockQuestionOpen READ blockQuestionOpen NOTIFY changed)

public:
    static constexpr const char* kSignInFirst = "请登录后提交举报";
    static constexpr const char* kBlocked = "已屏蔽该用户";
    static constexpr const char* kBlockFailed = "屏蔽失败，请重试";

    ReportPages(Navigator* navigator, AppNotice* notices, std::shared_ptr<const Clock> clock,
                QObject* parent = nullptr);
    ~ReportPages() override;

    bool blockQuestionOpen() const { return _asking; }

    // Pushes the report page; completes when it has closed (at once without one).
    QCoro::Task<void> openReportPage(repository::SocialRepository* repository, QString targetId,
                                     QString label, QString type);
    // The question, then the block; toasts the outcome.
    OwnedTask<void> blockReportedUser(repository::SocialRepository* repository, QString userId);

    // The block question's answer: only "屏蔽" goes on.
    Q_INVOKABLE void answerBlock(bool yes);

signals:
    void changed();
    void blockAnswered(bool yes);

private:
    void notice(const QString& text) const;

    QPointer<Navigator> _navigator;
    QPointer<AppNotice> _notices;
    std::shared_ptr<const Clock> _clock;
    bool _asking = false;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/model/group_models.h"
#include "core/model/social_models.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// One tile of the join-request block, as the view shows it.
struct JoinRequestRow {
    QString key;  // the request id
    QString requesterId;
    QString profileUserId;  // empty without a profile
    QString name;           // "新成员" without a profile
    QString handle;         // "@…", empty when there is none
    QString avatarUrl;
    QString detail;  // "申请加入「…」 · 3小时前"
    bool busy = false;

    bool operator==(const JoinRequestRow&) const = default;
};

class JoinRequestRowsModel : public KeyedRowsModel<JoinRequestRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the inbox")

public:
    enum Role {
        RequestIdRole = Qt::UserRole + 1,
        RequesterIdRole,
        ProfileUserIdRole,
        NameRole,
        HandleRole,
        AvatarUrlRole,
        DetailRole,
        BusyRole
    };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The pending join requests of the groups the user owns or administers, for
// the top of the inbox: collected group by group, oldest first, with the
// profiles of the first requesters, and accepted or declined in place.
// Nothing of it is stored; the inbox loads it again whenever it starts, is
// refreshed or sees the groups change. Of overlapping loads the newest one
// sets the list; an older answer arriving later is dropped.
class JoinRequestReview : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the inbox")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool collapsed READ collapsed NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(corvena::ui::JoinRequestRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool manageAvailable READ manageAvailable CONSTANT)

public:
    static constexpr int kProfileLimit = 12;
    static constexpr const char* kLoadFailed = "入群申请暂时无法加载，下拉刷新重试。";
    static constexpr const char* kReviewFailed = "操作未完成，可能已处理或权限已变化；请刷新后重试。";
    static constexpr const char* kAccepted = "已通过入群申请";
    static constexpr const char* kDeclined = "已拒绝入群申请";
    static constexpr const char* kNewMember = "新成员";

    struct Hooks {
        std::function<void(const QString& text)> notice;
        std::function<void(const QString& userId)> openProfile;
        // The group admissions page, no group named.
        std::function<void()> manage;
    };

    JoinRequestReview(repository::SocialRepository* repository, std::shared_ptr<const Clock> clock,
                      QTimeZone zone, Hooks hooks, QObject* parent = nullptr);

    bool shown() const { return !_requests.empty() || _loading || _error.has_value(); }
    bool loading() const { return _loading; }
    QString error() const { return _error.value_or(QString()); }
    bool collapsed() const { return _collapsed; }
    int count() const { return static_cast<int>(_requests.size()); }
    JoinRequestRowsModel* rows() const { return _rows; }
    // The admissions page exists only where the app has one.
    bool manageAvailable() const { return bool(_hooks.manage); }
    bool underReview(const QString& requestId) const { return _underReview.contains(requestId); }

    OwnedTask<void> load();
    OwnedTask<void> review(QString requestId, bool accept);

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void manage();
    // The error's "重试": loads again.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void accept(const QString& requestId);
    Q_INVOKABLE void decline(const QString& requestId);
    Q_INVOKABLE void openProfile(const QString& userId);
    // Rows again, for the relative times.
    void rebuild();

signals:
    void changed();

private:
    struct Pending {
        model::GroupJoinRequest request;
        QString groupName;
        std::optional<model::PublicUserProfile> profile;
    };

    void publish();

    QPointer<repository::SocialRepository> _repository;
    std::shared_ptr<const Clock> _clock;
    QTimeZone _zone;
    Hooks _hooks;
    JoinRequestRowsModel* _rows;
    std::vector<Pending> _requests;
    bool _loading = false;
    std::optional<QString> _error;
    QSet<QString> _underReview;
    // Requests this block accepted or declined: a load that was under way
    // when the review landed may still list them as pending.
    QSet<QString> _handled;
    bool _collapsed = false;
    // Rises with every load; only the newest load's answer is applied.
    qint64 _loads = 0;
};

}  // namespace corvena::ui

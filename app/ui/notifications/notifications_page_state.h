#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/model/social_models.h"
#include "ui/kit/owned_task.h"
#include "ui/notifications/join_request_review.h"
#include "ui/notifications/notification_entries.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// What the inbox opens and where it reports; the shell fills them in. An
// absent open-chat step fails the open of a reply or a mention; the other
// steps do nothing when absent.
struct NotificationsPageHooks {
    std::function<QCoro::Task<void>(QString chatId, std::optional<QString> messageId)> openChat;
    // Complete when the page they opened closes.
    std::function<QCoro::Task<void>(QString userId)> openPublicProfile;
    std::function<QCoro::Task<void>(model::FeedPost post)> openPostInteractions;
    std::function<void()> openGroupAdmissions;
    std::function<void(const QString& text)> notice;
    // Closes the inbox's route (after a reply or a mention opened its chat).
    std::function<void()> close;
};

// The account's in-app notification inbox ("站内通知"). The list, its filter,
// paging, counter and load error belong to the repository; this page shows
// them, starts their operations, and keeps a busy flag and an error of its
// own for marking read and opening a notification's target. Above the list
// sits the block of join requests the user may review (JoinRequestReview).
class NotificationsPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the notification button")
    Q_PROPERTY(corvena::repository::SocialRepository* repository READ repository CONSTANT)
    Q_PROPERTY(corvena::ui::NotificationEntriesModel* entries READ entries CONSTANT)
    Q_PROPERTY(corvena::ui::JoinRequestReview* requests READ requests CONSTANT)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY changed)
    Q_PROPERTY(QString summaryLine READ summaryLine NOTIFY changed)
    Q_PROPERTY(bool unreadOnly READ unreadOnly NOTIFY changed)
    Q_PROPERTY(QString unreadBadge READ unreadBadge NOTIFY changed)
    Q_PROPERTY(QString markLabel READ markLabel NOTIFY changed)
    Q_PROPERTY(bool markEnabled READ markEnabled NOTIFY changed)
    Q_PROPERTY(bool listLoading READ listLoading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyIcon READ emptyIcon NOTIFY changed)
    // "": no footer; "more": the load-more button; "all": every page is in.
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(bool systemNoticeOpen READ systemNoticeOpen NOTIFY changed)
    Q_PROPERTY(QString systemNoticeTitle READ systemNoticeTitle NOTIFY changed)
    Q_PROPERTY(QString systemNoticeBody READ systemNoticeBody NOTIFY changed)

public:
    static constexpr int kMarkBatch = 100;
    static constexpr const char* kMarkFailed = "标记失败，未读状态已保留；请刷新后重试。";
    static constexpr const char* kOpenFailed = "通知或目标已不可访问，也可能是网络中断。请刷新后重试。";
    static constexpr const char* kNoChat = "通知缺少可打开的会话";

    NotificationsPageState(repository::SocialRepository* repository, std::shared_ptr<const Clock> clock,
                           QTimeZone zone, NotificationsPageHooks hooks, QObject* parent = nullptr);
    ~NotificationsPageState() override;

    // Listens to the repository, loads the list (in the filter it was left
    // in) and the join requests.
    void start();

    repository::SocialRepository* repository() const { return _repository; }
    NotificationEntriesModel* entries() const { return _entries; }
    JoinRequestReview* requests() const { return _requests; }
    QString summaryTitle() const;
    QString summaryLine() const;
    bool unreadOnly() const;
    QString unreadBadge() const;
    QString markLabel() const;
    bool markEnabled() const;
    bool listLoading() const;
    bool busy() const { return _busy; }
    QString errorText() const;
    bool hasEntries() const { return _entries->rowCount() > 0; }
    QString emptyTitle() const;
    QString emptyIcon() const;
    QString footer() const;
    bool systemNoticeOpen() const { return _systemNotice.has_value(); }
    QString systemNoticeTitle() const { return _systemNotice ? _systemNotice->first : QString(); }
    QString systemNoticeBody() const { return _systemNotice ? _systemNotice->second : QString(); }
    // The loaded unread ids in list order.
    QStringList loadedUnreadIds() const;

    OwnedTask<void> refreshAll();
    OwnedTask<void> markRead(QStringList ids);
    OwnedTask<void> openNotification(QString id);

    // The refresh button.
    Q_INVOKABLE void refresh();
    // The two pills; the selected one reloads.
    Q_INVOKABLE void showAll();
    Q_INVOKABLE void showUnread();
    // The done-all button: the first 100 loaded unread.
    Q_INVOKABLE void markLoaded();
    // A card's dot.
    Q_INVOKABLE void markOne(const QString& id);
    Q_INVOKABLE void open(const QString& id);
    Q_INVOKABLE void loadMore();
    // The inline error's "重试".
    Q_INVOKABLE void retry();
    Q_INVOKABLE void closeSystemNotice();
    Q_INVOKABLE void leave();

signals:
    void changed();
    void systemNoticeClosed();

private:
    void onRepositoryChanged();
    void rebuild();
    void setBusy(bool busy);
    std::optional<model::SocialNotification> find(const QString& id) const;

    QPointer<repository::SocialRepository> _repository;
    std::shared_ptr<const Clock> _clock;
    QTimeZone _zone;
    NotificationsPageHooks _hooks;
    NotificationEntriesModel* _entries;
    JoinRequestReview* _requests;
    bool _busy = false;
    std::optional<QString> _error;
    qint64 _seenRelationships = 0;
    qint64 _seenGroups = 0;
    bool _started = false;
    // Set while the page is being destroyed.
    bool _closing = false;
    // Title and body of the system notice dialog while it is open.
    std::optional<std::pair<QString, QString>> _systemNotice;
};

}  // namespace corvena::ui

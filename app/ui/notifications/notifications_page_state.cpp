/*
 * Presents the repository's notification list to QML and runs the user's actions on it as
 * coroutines. Repository changes pass through onRepositoryChanged to rebuild, which refreshes the
 * entries and the join requests and emits the changed signal that the text getters depend on.
 * Marking read and opening a target share _busy and _error, so they exclude each other. The page
 * or the repository can go away during a wait, so the coroutines test QPointers before they touch
 * members again. An open system notice keeps its coroutine waiting until systemNoticeClosed is
 * emitted.
 */
#include "ui/notifications/notifications_page_state.h"

#include <qcoro/qcorosignal.h>

#include <QDebug>

#include "core/base/errors.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owner_waits.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/user_avatar_state.h"

namespace corvena::ui {

namespace {

// Caps the badge at two digits: 99 stays "99", 100 becomes "99+".
QString countText(qint64 count) {
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

}  // namespace

NotificationsPageState::NotificationsPageState(repository::SocialRepository* repository,
                                               std::shared_ptr<const Clock> clock, QTimeZone zone,
                                               NotificationsPageHooks hooks, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _clock(std::move(clock)),
      _zone(std::move(zone)),
      _hooks(std::move(hooks)),
      _entries(new NotificationEntriesModel(this)) {
    JoinRequestReview::Hooks review;
    review.notice = _hooks.notice;
    // The review's callbacks hold the page weakly and look up its hooks when called, so a callback
    // that outlives the page does nothing.
    const QPointer<NotificationsPageState> self(this);
    review.openProfile = [self](const QString& userId) {
        if (self && self->_hooks.openPublicProfile) {
            detachQuietly(self, self->_hooks.openPublicProfile(userId), "profile from a join request");
        }
    };
    // The manage step is set only if the hook exists, so the review can tell from the empty
    // function that there is nothing to open.
    if (_hooks.openGroupAdmissions) {
        review.manage = [self] {
            if (self) {
                self->_hooks.openGroupAdmissions();
            }
        };
    }
    _requests = new JoinRequestReview(repository, _clock, _zone, std::move(review), this);
    // summaryLine counts the join requests, so a change in the review has to refresh the page's
    // own properties too.
    connect(_requests, &JoinRequestReview::changed, this, &NotificationsPageState::changed);
}

NotificationsPageState::~NotificationsPageState() {
    // An open waiting for the dialog resumes and finds the page gone.
    _closing = true;
    if (_systemNotice) {
        _systemNotice.reset();
        emit systemNoticeClosed();
    }
}

void NotificationsPageState::start() {
    if (_started || !_repository) {
        return;
    }
    _started = true;
    // Both revisions are noted before the connection is made. Left at 0, they could make the first
    // changed signal look like a group or relationship change and load the join requests a second
    // time.
    _seenRelationships = _repository->relationshipRevision();
    _seenGroups = _repository->groupRevision();
    connect(_repository, &repository::SocialRepository::changed, this,
            &NotificationsPageState::onRepositoryChanged);
    detachQuietly(this, _repository->refreshNotifications(), "inbox refresh");
    detachQuietly(this, _requests->load(), "join requests");
    // Shows what the repository already holds without waiting for the two loads.
    rebuild();
}

void NotificationsPageState::onRepositoryChanged() {
    if (!_repository) {
        return;
    }
    // The changed signal does not say what changed, so the revision decides whether the join
    // requests need loading. It is stored before the load starts, so a changed signal emitted
    // during the load does not start another for the same revision.
    if (_repository->groupRevision() != _seenGroups) {
        _seenGroups = _repository->groupRevision();
        detachQuietly(this, _requests->load(), "join requests");
    }
    rebuild();
}

void NotificationsPageState::rebuild() {
    if (!_repository) {
        return;
    }
    // An error from an earlier mark or open is dropped once the relationships have changed, the
    // same change that makes openNotification stop quietly.
    if (_repository->relationshipRevision() != _seenRelationships) {
        _seenRelationships = _repository->relationshipRevision();
        _error.reset();
    }
    _entries->update(notificationEntries(*_repository, _repository->notifications(), *_clock, _zone));
    _requests->rebuild();
    emit changed();
}

// ---- what the page shows ----

QString NotificationsPageState::summaryTitle() const {
    // An absent count means that it is not known yet, which differs from 0: the first reads as
    // syncing, the second as all read.
    const auto unread = _repository ? _repository->notificationUnreadCount() : std::nullopt;
    if (!unread) {
        return QStringLiteral("正在同步");
    }
    if (*unread == 0) {
        return QStringLiteral("都看完了");
    }
    return QString::number(*unread) + QStringLiteral(" 条未读");
}

QString NotificationsPageState::summaryLine() const {
    // Pending join requests take precedence: with 2 requests and 40 loaded notifications the line
    // speaks of the 2 requests.
    if (_requests->count() > 0) {
        return QString::number(_requests->count()) + QStringLiteral(" 条入群申请等你处理");
    }
    const std::size_t loaded = _repository ? _repository->notifications().size() : 0;
    if (loaded > 0) {
        return QStringLiteral("共 ") + QString::number(loaded) + QStringLiteral(" 条最近通知");
    }
    return QStringLiteral("关注、点赞和评论会在这里汇总");
}

bool NotificationsPageState::unreadOnly() const {
    return _repository && _repository->notificationUnreadOnly();
}

// Empty for an unknown count as well as for 0. With 250 unread the badge says "99+" while
// summaryTitle spells out 250.
QString NotificationsPageState::unreadBadge() const {
    const auto unread = _repository ? _repository->notificationUnreadCount() : std::nullopt;
    return unread && *unread > 0 ? countText(*unread) : QString();
}

// Covers the loaded pages only, so it can be shorter than the repository's unread count.
QStringList NotificationsPageState::loadedUnreadIds() const {
    QStringList ids;
    if (_repository) {
        for (const model::SocialNotification& item : _repository->notifications()) {
            if (!item.readAt()) {
                ids << item.id();
            }
        }
    }
    return ids;
}

QString NotificationsPageState::markLabel() const {
    // With 100 loaded unread one batch takes them all and the label says so; from 101 on it
    // announces a first batch of 100.
    return loadedUnreadIds().size() > kMarkBatch ? QStringLiteral("先标记 100 条已读")
                                                 : QStringLiteral("全部已读");
}

bool NotificationsPageState::markEnabled() const {
    return !_busy && !listLoading() && !loadedUnreadIds().isEmpty();
}

bool NotificationsPageState::listLoading() const {
    return _repository && _repository->notificationPagination().loading;
}

QString NotificationsPageState::errorText() const {
    // The page's own error hides the repository's until an action, retry or a relationship change
    // clears it.
    if (_error) {
        return *_error;
    }
    return _repository ? _repository->notificationError().value_or(QString()) : QString();
}

QString NotificationsPageState::emptyTitle() const {
    // Loading is tested before the error, so a reload replaces the failure text while it runs.
    // emptyIcon keeps the same order.
    if (listLoading()) {
        return QStringLiteral("正在获取通知");
    }
    if (_repository && _repository->notificationError()) {
        return QStringLiteral("通知暂时无法加载");
    }
    return unreadOnly() ? QStringLiteral("没有未读通知") : QStringLiteral("暂无通知");
}

QString NotificationsPageState::emptyIcon() const {
    if (!listLoading() && _repository && _repository->notificationError()) {
        return QStringLiteral("cloud_off");
    }
    return unreadOnly() ? QStringLiteral("drafts") : QStringLiteral("notifications_none");
}

QString NotificationsPageState::footer() const {
    if (!_repository || _repository->notifications().empty()) {
        return {};
    }
    return _repository->notificationPagination().hasMore ? QStringLiteral("more") : QStringLiteral("all");
}

// ---- actions ----

OwnedTask<void> NotificationsPageState::refreshAll() {
    const QPointer<NotificationsPageState> self(this);
    if (!_repository) {
        co_return;
    }
    // Both loads are called before the first co_await, so no member is read after a wait. A failed
    // list is only logged and the requests are still awaited; a failure of theirs reaches the
    // caller.
    auto list = _repository->refreshNotifications();
    auto requests = _requests->load();
    try {
        co_await std::move(list);
    } catch (const std::exception& failure) {
        // The repository keeps its own error text.
        qDebug().noquote() << "Corvena: inbox refresh failed:" << failure.what();
    }
    co_await std::move(requests);
}

OwnedTask<void> NotificationsPageState::markRead(QStringList ids) {
    if (_busy || ids.isEmpty() || !_repository) {
        co_return;
    }
    const QPointer<NotificationsPageState> self(this);
    _error.reset();
    setBusy(true);
    bool failed = false;
    try {
        auto reading = _repository->readNotifications(ids);
        co_await std::move(reading);
    } catch (const std::exception&) {
        failed = true;
    }
    // The failure is only noted in the catch, so that this test comes before any write to the
    // page.
    if (!self) {
        co_return;
    }
    if (failed) {
        // Set before setBusy, whose changed signal publishes both values.
        _error = QString::fromUtf8(kMarkFailed);
    }
    setBusy(false);
}

OwnedTask<void> NotificationsPageState::openNotification(QString id) {
    if (_busy || !_repository) {
        co_return;
    }
    const std::optional<model::SocialNotification> found = find(id);
    if (!found) {
        co_return;
    }
    // A copy, because the repository may replace its list while this coroutine waits.
    const model::SocialNotification notification = *found;
    const QPointer<NotificationsPageState> self(this);
    // Kept beside self so that the repository can be tested and used without going through the
    // page.
    const QPointer<repository::SocialRepository> repository(_repository);
    _error.reset();
    setBusy(true);
    const qint64 relationships = repository->relationshipRevision();
    const bool unread = !notification.readAt().has_value();
    const QStringList ids{notification.id()};
    // The page is gone, or the people around it changed: the open ends quietly.
    const auto stopped = [&] {
        return !self || !repository || repository->relationshipRevision() != relationships;
    };
    bool failed = false;
    try {
        using Kind = model::SocialNotificationKind;
        switch (notification.kind()) {
            case Kind::system: {
                // Marked read before the dialog opens; if that fails, no dialog appears and the
                // page shows kOpenFailed.
                if (unread) {
                    auto reading = repository->readNotifications(ids);
                    co_await std::move(reading);
                }
                if (!self) {
                    co_return;
                }
                _systemNotice = std::pair{displayUserName(repository, notification.actor().id(),
                                                          notification.actor().displayName()),
                                          notification.body().value_or(QString())};
                emit changed();
                // _busy stays set while the dialog is open, so further opens, marks, refreshes and
                // filter changes return at once until it closes.
                auto closing = ownSignal(this, &NotificationsPageState::systemNoticeClosed);
                co_await std::move(closing);
                if (!self || _closing) {
                    co_return;
                }
                break;
            }
            case Kind::messageReply:
            case Kind::mention: {
                const QString chatId = notification.chatId().value_or(QString());
                if (chatId.isEmpty()) {
                    // Caught below like other failures, so the page shows kOpenFailed and not this
                    // text.
                    throw StateException(kNoChat);
                }
                if (!_hooks.openChat) {
                    throw StateException(kNoChat);
                }
                // The chat opens first and the read mark follows, so a failed open leaves the
                // notification unread.
                auto opening = _hooks.openChat(chatId, notification.messageId());
                co_await std::move(opening);
                if (stopped()) {
                    break;
                }
                if (unread) {
                    auto reading = repository->readNotifications(ids);
                    co_await std::move(reading);
                }
                if (!self) {
                    co_return;
                }
                if (_hooks.close) {
                    _hooks.close();
                }
                break;
            }
            case Kind::follow:
            case Kind::postLike:
            case Kind::postComment: {
                std::optional<model::FeedPost> post;
                // Reaching the target comes before the read mark. For a follow the profile's
                // result is discarded and only its failure counts: it jumps to the catch and
                // leaves the notification unread.
                if (notification.kind() == Kind::follow) {
                    auto checking = repository->publicProfile(notification.actor().id());
                    co_await std::move(checking);
                } else {
                    auto fetching = repository->fetchPost(notification.postId().value_or(QString()));
                    post = co_await std::move(fetching);
                }
                if (stopped()) {
                    break;
                }
                if (unread) {
                    auto reading = repository->readNotifications(ids);
                    co_await std::move(reading);
                }
                // Tested again because marking read is another wait, during which the page can
                // close or the relationships change.
                if (stopped()) {
                    break;
                }
                // post is set only for likes and comments, so an empty one means a follow. Testing
                // !post below keeps a post without its hook from opening the actor's profile
                // instead.
                if (post && _hooks.openPostInteractions) {
                    auto showing = _hooks.openPostInteractions(*post);
                    co_await std::move(showing);
                } else if (!post && _hooks.openPublicProfile) {
                    auto showing = _hooks.openPublicProfile(notification.actor().id());
                    co_await std::move(showing);
                }
                break;
            }
        }
    } catch (const std::exception&) {
        failed = true;
    }
    // Finished, failed and stopped opens meet here, so _busy is released on each path where the
    // page still lives.
    if (!self) {
        co_return;
    }
    if (failed) {
        _error = QString::fromUtf8(kOpenFailed);
    }
    setBusy(false);
}

void NotificationsPageState::refresh() {
    if (_busy || listLoading()) {
        return;
    }
    detachQuietly(this, refreshAll(), "inbox refresh");
}

void NotificationsPageState::showAll() {
    // Only _busy blocks a filter change, so a pill also works while the list is loading. The
    // explicit argument sets the filter; calls without one keep it.
    if (!_busy && _repository) {
        detachQuietly(this, _repository->refreshNotifications(false), "inbox filter");
    }
}

void NotificationsPageState::showUnread() {
    if (!_busy && _repository) {
        detachQuietly(this, _repository->refreshNotifications(true), "inbox filter");
    }
}

void NotificationsPageState::markLoaded() {
    if (!markEnabled()) {
        return;
    }
    // Takes the first batch in list order: of 130 loaded unread, 100 are sent and 30 remain for
    // another press.
    detachQuietly(this, markRead(loadedUnreadIds().mid(0, kMarkBatch)), "mark read");
}

void NotificationsPageState::markOne(const QString& id) {
    detachQuietly(this, markRead({id}), "mark read");
}

void NotificationsPageState::open(const QString& id) {
    detachQuietly(this, openNotification(id), "open notification");
}

void NotificationsPageState::loadMore() {
    if (!_busy && !listLoading() && _repository) {
        detachQuietly(this, _repository->loadMoreNotifications(), "inbox page");
    }
}

void NotificationsPageState::retry() {
    if (_busy || !_repository) {
        return;
    }
    // Cleared first because errorText prefers it to the repository's error. Only the list is
    // reloaded here, while refresh loads the join requests too.
    _error.reset();
    emit changed();
    detachQuietly(this, _repository->refreshNotifications(), "inbox refresh");
}

void NotificationsPageState::closeSystemNotice() {
    if (_systemNotice) {
        // Reset before the signals, so that the dialog already counts as closed when the waiting
        // openNotification resumes and releases _busy. A second close finds nothing and emits
        // nothing.
        _systemNotice.reset();
        emit changed();
        emit systemNoticeClosed();
    }
}

void NotificationsPageState::leave() {
    if (_hooks.close) {
        _hooks.close();
    }
}

void NotificationsPageState::setBusy(bool busy) {
    // Emits even if the flag keeps its value; callers rely on this to publish an _error they have
    // just changed.
    _busy = busy;
    emit changed();
}

std::optional<model::SocialNotification> NotificationsPageState::find(const QString& id) const {
    if (_repository) {
        for (const model::SocialNotification& item : _repository->notifications()) {
            if (item.id() == id) {
                return item;
            }
        }
    }
    return std::nullopt;
}

}  // namespace corvena::ui

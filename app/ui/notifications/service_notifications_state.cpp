/*
 * Lists the notification assistant's chats and supplies the texts for their unread counts. bind
 * follows the shell's current repository, and each of its changes makes rebuild filter the chats
 * anew into the model. Choosing a row selects the chat in the shell and then emits closeRequested,
 * on which the route's opener closes the page.
 */
#include "ui/notifications/service_notifications_state.h"

#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

QString notificationBadgeText(qint64 count) {
    // Zero and negative counts give no badge; 99 stays "99" and 100 becomes "99+". The label below
    // gives the full number instead, such as 120.
    if (count < 1) {
        return {};
    }
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

QString notificationAssistantLabel(qint64 count) {
    return count < 1 ? QStringLiteral("通知助手")
                     : QStringLiteral("通知助手，") + QString::number(count) + QStringLiteral(" 条未读");
}

QVariant ServiceChatsModel::data(const QModelIndex& index, int role) const {
    const ServiceChatRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case ChatIdRole:
            return row->key;
        case PreviewRole:
            return row->preview;
        case TimeRole:
            return row->time;
        case UnreadRole:
            return row->unread;
        case BadgeRole:
            // Derived from the unread count on each read, so the two roles cannot disagree.
            return notificationBadgeText(row->unread);
        default:
            return {};
    }
}

QHash<int, QByteArray> ServiceChatsModel::roleNames() const {
    return {{ChatIdRole, "chatId"},
            {PreviewRole, "preview"},
            {TimeRole, "timeText"},
            {UnreadRole, "unread"},
            {BadgeRole, "badgeText"}};
}

ServiceNotificationsState::ServiceNotificationsState(AppShellState* shell, QObject* parent)
    : QObject(parent), _shell(shell), _chats(new ServiceChatsModel(this)) {
    if (_shell && _shell->scope() != nullptr) {
        connect(_shell->scope(), &repository::SocialScope::repositoryChanged, this,
                &ServiceNotificationsState::bind);
    }
    // The signal reports only later changes, so the repository already in place is picked up here.
    bind();
}

void ServiceNotificationsState::bind() {
    repository::SocialRepository* repository = _shell ? _shell->repository() : nullptr;
    if (repository != _repository) {
        // The old connection is cut before _listening is overwritten; otherwise a replaced
        // repository would keep triggering rebuilds.
        disconnect(_listening);
        _repository = repository;
        if (repository != nullptr) {
            _listening = connect(repository, &repository::SocialRepository::changed, this,
                                 &ServiceNotificationsState::rebuild);
        }
    }
    rebuild();
}

void ServiceNotificationsState::rebuild() {
    std::vector<ServiceChatRow> rows;
    if (_repository) {
        for (const model::ChatPreview& chat : _repository->chats()) {
            // Matching chats keep the repository's order, and the chat id becomes the row's key,
            // which data returns as chatId.
            if (chat.isNotificationAssistant()) {
                rows.push_back({chat.id(), chat.preview(), chat.time(), chat.unreadCount()});
            }
        }
    }
    _chats->update(std::move(rows));
    emit changed();
}

void ServiceNotificationsState::openChat(const QString& chatId) {
    if (_shell) {
        // The chat shows in the shell, under this page.
        _shell->selectChatById(chatId);
    }
    // Comes last because the close it triggers may end this page; no member is used afterwards. It
    // is emitted without a shell too.
    emit closeRequested();
}

}  // namespace corvena::ui

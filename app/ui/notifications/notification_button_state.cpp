/*
 * Follows the shell to its current repository, passes that repository's change signal on as its
 * own, and opens the inbox when pressed. The unread number is not stored here: badge and tooltip
 * read it from the repository each time, so forwarding the signal is enough to refresh them.
 */
#include "ui/notifications/notification_button_state.h"

#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/route_end.h"
#include "ui/notifications/notification_routes.h"
#include "ui/notifications/service_notifications_state.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/shell_follow.h"

namespace corvena::ui {

NotificationButtonState::NotificationButtonState(QObject* parent) : QObject(parent) {}

void NotificationButtonState::setShell(AppShellState* shell) {
    if (followShell(_shell, _scopeConnection, shell, this, &NotificationButtonState::bind)) {
        emit shellChanged();
    }
}

void NotificationButtonState::bind() {
    repository::SocialRepository* repository = _shell ? _shell->repository() : nullptr;
    // Binding again to the same repository keeps the connection and asks for no second refresh.
    if (repository != _repository) {
        // Otherwise the former repository would go on triggering changed() here.
        disconnect(_repositoryConnection);
        _repository = repository;
        if (repository != nullptr) {
            _repositoryConnection = connect(repository, &repository::SocialRepository::changed, this,
                                            &NotificationButtonState::changed);
            if (repository->supportsNotifications()) {
                detachQuietly(this, repository->refreshNotificationState(), "notification state");
            }
        }
    }
    emit changed();
}

bool NotificationButtonState::shown() const {
    return _repository && _repository->supportsNotifications();
}

std::optional<qint64> NotificationButtonState::unread() const {
    return _repository ? _repository->notificationUnreadCount() : std::nullopt;
}

QString NotificationButtonState::badgeText() const {
    return notificationBadgeText(unread().value_or(0));
}

QString NotificationButtonState::tooltip() const {
    const auto count = unread();
    // An unknown count gives the bare title, while a known zero reads "站内通知 · 0 条未读".
    if (!count) {
        return QStringLiteral("站内通知");
    }
    return QStringLiteral("站内通知 · ") + QString::number(*count) + QStringLiteral(" 条未读");
}

void NotificationButtonState::press() {
    if (_opening || !_shell || _shell->navigator() == nullptr) {
        return;
    }
    const int route = openNotifications(*_shell);
    // Without a route there is no end to wait for, so _opening must stay false or the button would
    // remain locked.
    if (route == 0) {
        return;
    }
    // Set before the callback is registered, so that an end reported at once would still be the
    // last to write the flag.
    _opening = true;
    emit changed();
    whenRouteEnds(_shell->navigator(), route, this, [this] {
        _opening = false;
        emit changed();
    });
}

}  // namespace corvena::ui

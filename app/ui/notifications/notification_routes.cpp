/*
 * Builds the page states of the two notification screens and pushes each with its QML view onto
 * the shell's navigator. The inbox is given hooks, assembled in openNotifications, and the helpers
 * behind them turn its requests into calls on the shell. The service list is given the shell
 * itself and asks to be closed through a signal. The lambdas hold QPointers to the shell, the
 * navigator and the pages, since a call can come after one of them is gone.
 */
#include "ui/notifications/notification_routes.h"

#include <QTimeZone>

#include "core/base/errors.h"
#include "core/repository/social_repository.h"
#include "ui/app_root.h"
#include "ui/groups/group_admissions_opener.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/route_names.h"
#include "ui/notifications/notifications_page_state.h"
#include "ui/notifications/service_notifications_state.h"
#include "ui/plaza/post_services.h"
#include "ui/profile/profile_pages.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

namespace {

const QString kNotificationsRoute = QStringLiteral("notifications");
const QString kServiceRoute = QStringLiteral("service-notifications");

// Throws when the shell is gone instead of returning, so that
// NotificationsPageState::openNotification counts the open as failed and neither marks the
// notification read nor closes the inbox.
QCoro::Task<void> openChatThrough(QPointer<AppShellState> shell, QString chatId,
                                  std::optional<QString> messageId) {
    if (!shell) {
        throw StateException(AppShellState::kAccountSwitched);
    }
    auto opening = shell->openChatById(std::move(chatId), std::move(messageId));
    co_await std::move(opening);
}

QCoro::Task<void> openPostThrough(QPointer<AppShellState> shell, model::FeedPost post) {
    if (!shell || shell->postActions() == nullptr || shell->repository() == nullptr) {
        co_return;
    }
    // Used before the co_await only: the shell may be gone once the wait ends.
    const auto& open = shell->postActions()->steps().openPostDetail;
    if (!open) {
        co_return;
    }
    auto opening = open(*shell->repository(), std::move(post), {});
    co_await std::move(opening);
}

// Prefers the shell's notice object and falls back to its notice signal; without a shell the text
// is dropped.
void noticeThrough(const QPointer<AppShellState>& shell, const QString& text) {
    if (!shell) {
        return;
    }
    if (shell->notices() != nullptr) {
        shell->notices()->show(text);
    } else {
        emit shell->notice(text);
    }
}

}  // namespace

QCoro::Task<void> openPublicProfile(QPointer<AppShellState> shell, QString userId) {
    if (!shell || shell->profiles() == nullptr) {
        co_return;
    }
    auto opening = shell->profiles()->openPublicProfile(std::move(userId));
    co_await std::move(opening);
}

int openNotifications(AppShellState& shell) {
    repository::SocialRepository* repository = shell.repository();
    Navigator* navigator = shell.navigator();
    // returnToExistingRoute stands last, so an open inbox is looked for only once the other checks
    // pass. Bringing it back also answers 0, so 0 does not mean that no inbox is showing.
    if (repository == nullptr || navigator == nullptr || !repository->supportsNotifications() ||
        returnToExistingRoute(navigator, kNotificationsRoute)) {
        return 0;
    }
    const QPointer<AppShellState> owner(&shell);
    const QPointer<Navigator> stack(navigator);
    // The hooks are moved into the page's constructor before the page exists, so the close hook
    // captures this shared slot, which is filled right after construction. The QPointer in it
    // turns null with the page, and a late close then does nothing.
    auto page = std::make_shared<QPointer<NotificationsPageState>>();
    NotificationsPageHooks hooks;
    hooks.openChat = [owner](QString chatId, std::optional<QString> messageId) {
        return openChatThrough(owner, std::move(chatId), std::move(messageId));
    };
    hooks.openPublicProfile = [owner](QString userId) { return openPublicProfile(owner, std::move(userId)); };
    hooks.openPostInteractions = [owner](model::FeedPost post) {
        return openPostThrough(owner, std::move(post));
    };
    hooks.notice = [owner](const QString& text) { noticeThrough(owner, text); };
    hooks.openGroupAdmissions = [owner] {
        if (owner) {
            openGroupAdmissions(owner->repository(), owner->navigator(), QString(), QString(),
                                admissionServices(owner.data()));
        }
    };
    hooks.close = [stack, page] {
        if (stack && *page) {
            stack->close(*page);
        }
    };
    auto* state =
        new NotificationsPageState(repository, shell.clock(), QTimeZone::systemTimeZone(), std::move(hooks));
    *page = state;
    const int route = navigator->push(
        kNotificationsRoute, AppRoot::viewUrl(QStringLiteral("notifications/NotificationsPage.qml")), state);
    // Touches the page after push has returned, so push has to leave the state alive.
    state->start();
    return route;
}

int openServiceNotifications(AppShellState& shell) {
    Navigator* navigator = shell.navigator();
    if (navigator == nullptr || shell.repository() == nullptr ||
        returnToExistingRoute(navigator, kServiceRoute)) {
        return 0;
    }
    const QPointer<Navigator> stack(navigator);
    auto* state = new ServiceNotificationsState(&shell);
    const QPointer<ServiceNotificationsState> page(state);
    // The state is both sender and context, so the connection ends with it. It already exists
    // here, so its pointer can be captured directly, without the inbox's shared slot.
    QObject::connect(state, &ServiceNotificationsState::closeRequested, state, [stack, page] {
        if (stack && page) {
            stack->close(page);
        }
    });
    return navigator->push(
        kServiceRoute, AppRoot::viewUrl(QStringLiteral("notifications/ServiceNotificationsPage.qml")), state);
}

}  // namespace corvena::ui

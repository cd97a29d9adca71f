/*
 * Opens the scan page and connects it to the rest of the app. It fills a ScanFriendServices with
 * callbacks, hands that to the page's state object, pushes the page and starts the state last. The
 * callbacks that need the shell or the notices hold guarded pointers, because they run later, when
 * either may be gone; they then do nothing.
 */
#include "ui/me/scan_friend_opener.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "core/repository/social_repository.h"
#include "ui/app_root.h"
#include "ui/groups/group_preview_opener.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/me/contact_card_state.h"
#include "ui/me/scan_friend_page_state.h"
#include "ui/plaza/post_services.h"
#include "ui/profile/profile_pages.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

void openScanFriendPage(AppShellState* shell, Navigator* navigator, AppNotice* notices,
                        const links::LinkOrigins& origins, repository::SocialRepository* repository) {
    // Only these two are required. A null shell or notices is accepted and merely leaves the
    // callbacks that need it without effect.
    if (navigator == nullptr || repository == nullptr) {
        return;
    }
    const QPointer<AppShellState> owner(shell);
    const QPointer<AppNotice> notice(notices);
    ScanFriendServices services;
    services.repository = repository;
    services.origins = origins;
    const auto later = [notice](QString text) -> QCoro::Task<void> {
        if (notice) {
            notice->show(text);
        }
        co_return;
    };
    // A group by id or handle, and an invitation: the shell's join dialog,
    // which takes a member into the group's conversation.
    services.openGroupPreview = [owner](QString group) -> QCoro::Task<void> {
        if (owner && owner->repository() != nullptr) {
            // The captured owner belongs to the lambda object, not to the coroutine, so it is read
            // only before the await.
            auto opening = openGroupPreview(owner->previewWindow(), owner->repository(), std::move(group));
            co_await std::move(opening);
        }
    };
    services.openInvitePreview = [owner](QString token) -> QCoro::Task<void> {
        if (owner && owner->repository() != nullptr) {
            auto opening =
                openGroupInvitePreview(owner->previewWindow(), owner->repository(), std::move(token));
            co_await std::move(opening);
        }
    };
    // The pack id is ignored; the notice is the whole response.
    services.showStickerPack = [later](QString) { return later(QStringLiteral("表情包预览即将开放")); };
    services.openProfile = [owner](QString userId) -> QCoro::Task<void> {
        if (owner) {
            auto opening = owner->profiles()->openPublicProfile(std::move(userId));
            co_await std::move(opening);
        }
    };
    services.openPost = [owner](model::FeedPost post) -> QCoro::Task<void> {
        // The step itself is tested before it is called, so a post opens nothing while no step is
        // set.
        if (owner && owner->repository() != nullptr && owner->postActions()->steps().openPostDetail) {
            auto opening =
                owner->postActions()->steps().openPostDetail(*owner->repository(), std::move(post), {});
            co_await std::move(opening);
        }
    };
    // Read on each call, not once when the page opens, so text copied afterwards is seen.
    services.clipboardText = [] { return QGuiApplication::clipboard()->text(); };
    // services is moved away here, so its callbacks must all be set above.
    auto* scanner = new ScanFriendPageState(std::move(services));
    auto* card = new ContactCardState(repository, origins, notices, scanner);
    const QPointer<Navigator> stack(navigator);
    // The route number is kept so that a close request names this page and not whichever one is on
    // top.
    const int route =
        stack->push(QStringLiteral("scan-friend"), AppRoot::viewUrl(QStringLiteral("me/ScanFriendPage.qml")),
                    scanner, QVariantMap{{QStringLiteral("card"), QVariant::fromValue<QObject*>(card)}});
    QObject::connect(scanner, &ScanFriendPageState::closeRequested, stack.data(), [stack, route] {
        if (stack) {
            stack->closeRoute(route);
        }
    });
    // Started last, so a closeRequested emitted during start() already finds its handler.
    scanner->start();
}

}  // namespace corvena::ui

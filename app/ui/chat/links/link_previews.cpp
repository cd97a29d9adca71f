/*
 * Opens what an in-app link names in the preview for its kind. Groups and invitations go to the
 * shell's preview window, people to its panels together with the callbacks from profileWays(). A
 * mention is looked up first, as a person and then as a group. The shell and repository are held
 * weakly and checked again after each lookup. True tells the caller that the link was dealt with
 * here, false that it is left to the caller.
 */
#include "ui/chat/links/link_previews.h"

#include <QPointer>

#include "core/repository/social_repository.h"
#include "ui/groups/group_preview_opener.h"
#include "ui/profile/profile_pages.h"
#include "ui/profile/user_preview_opener.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

using links::SocialLinkKind;

namespace {

// `shell` must not be null. The callbacks hold the profile pages weakly, so one called after the
// pages are gone does nothing.
UserPreviewState::Services profileWays(AppShellState* shell) {
    UserPreviewState::Services services;
    const QPointer<ProfilePages> profiles(shell->profiles());
    services.openProfile = [profiles](QString userId) -> QCoro::Task<void> {
        if (profiles) {
            auto opening = profiles->openPublicProfile(std::move(userId));
            co_await std::move(opening);
        }
    };
    services.openRelationships = [profiles](model::RelationshipList list,
                                            std::optional<QString> userId) -> QCoro::Task<void> {
        if (profiles) {
            auto opening = profiles->openRelationships(list, std::move(userId));
            co_await std::move(opening);
        }
    };
    return services;
}

}  // namespace

QCoro::Task<bool> openLinkPreview(AppShellState* shell, repository::SocialRepository* repository,
                                  links::SocialTextPart link) {
    const QPointer<AppShellState> owner(shell);
    const QPointer<repository::SocialRepository> repo(repository);
    if (!owner || !repo) {
        co_return false;
    }
    const QString target = link.value.value_or(QString());
    switch (link.kind.value_or(SocialLinkKind::external)) {
        case SocialLinkKind::groupInvite: {
            auto opening = openGroupInvitePreview(owner->previewWindow(), repo.data(), target, true);
            co_await std::move(opening);
            co_return true;
        }
        case SocialLinkKind::group: {
            auto opening = openGroupPreview(owner->previewWindow(), repo.data(), target, true);
            co_await std::move(opening);
            co_return true;
        }
        case SocialLinkKind::user: {
            auto opening =
                openUserPreview(owner->panels(), owner.data(), repo.data(), target, profileWays(owner));
            co_await std::move(opening);
            co_return true;
        }
        case SocialLinkKind::mention: {
            // A handle names a person or, failing that, a group.
            std::optional<model::DirectoryUser> user;
            // Shorter handles skip the person lookup and are tried as a group at once.
            if (target.size() >= 3) {
                auto finding = repo->resolveHandle(target);
                user = co_await std::move(finding);
            }
            // True although nothing opened: the shell or repository went away during the lookup,
            // and false would ask the caller to show the link itself.
            if (!owner || !repo) {
                co_return true;
            }
            if (user) {
                auto opening = openUserPreview(owner->panels(), owner.data(), repo.data(), user->id(),
                                               profileWays(owner));
                co_await std::move(opening);
                co_return true;
            }
            // No catch here, so a failed lookup of either sort ends the coroutine and reaches the
            // caller.
            auto finding = repo->groupByHandle(target);
            const model::GroupSummary group = co_await std::move(finding);
            if (owner && repo) {
                // Hands over the group just loaded along with its id.
                auto opening = openGroupPreview(owner->previewWindow(), repo.data(), group.id(), true, group);
                co_await std::move(opening);
            }
            co_return true;
        }
        // Posts, web links and links without a kind end here with nothing opened.
        default:
            co_return false;
    }
}

}  // namespace corvena::ui

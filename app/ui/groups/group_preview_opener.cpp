/*
 * Takes a user from a group reference to either the group's chat or a centred join dialog. One
 * entry point resolves an id or handle, the other an invite token; both then await the same dialog
 * coroutine, which ends when its panel does. The window and the repository may disappear during a
 * lookup, so both are checked again before they are used.
 */
#include "ui/groups/group_preview_opener.h"

#include <QUrl>

#include "core/api/api_exceptions.h"
#include "core/repository/social_repository.h"
#include "ui/kit/floating_action_panel_host.h"

namespace corvena::ui {

namespace {

const QUrl kDialog(QStringLiteral("qrc:/qt/qml/Corvena/Ui/groups/GroupPreviewDialog.qml"));

bool shown(const PreviewWindow& window) {
    return window.context && window.panels;
}

// Looks only in the repository's own group list and skips groups listed without membership. The
// result is a copy, so it stays valid while the caller awaits the chat.
std::optional<model::GroupSummary> memberGroup(const repository::SocialRepository& repository,
                                               const QString& groupId) {
    for (const model::GroupSummary& group : repository.groups()) {
        if (group.id() == groupId && group.isMember()) {
            return group;
        }
    }
    return std::nullopt;
}

}  // namespace

QCoro::Task<void> showGroupJoinDialog(PreviewWindow window, repository::SocialRepository* repository,
                                      GroupJoinTarget target) {
    if (!shown(window) || repository == nullptr) {
        co_return;
    }
    GroupPreviewState::Services services;
    services.openChat = window.openGroupChat;
    // Parented to the panel host, so the state dies with the host at the latest; the guard below
    // notices if that happens during the wait.
    auto* state = new GroupPreviewState(repository, std::move(target), std::move(services), window.panels);
    const QPointer<GroupPreviewState> guard(state);
    const std::shared_ptr<FloatingPanelRequest> request = window.panels->showCentred(
        kDialog, {{QStringLiteral("preview"), QVariant::fromValue(state)}}, kPreviewWidth);
    // The closures hold the request weakly. A strong reference in a connection of the state would
    // keep the request alive, and the expiry test that deletes the state could not succeed.
    const std::weak_ptr<FloatingPanelRequest> weak = request;
    QObject::connect(state, &GroupPreviewState::closeRequested, state, [weak] {
        if (const auto open = weak.lock(); open && !open->finished()) {
            open->close(QVariant());
        }
    });
    // The panel's content binds to the state until it has faded out, which
    // may be after the panel ended: the state goes once another panel
    // replaces this one (or with the host).
    QObject::connect(window.panels.data(), &FloatingActionPanelHost::requestChanged, state, [state, weak] {
        if (weak.expired()) {
            state->deleteLater();
        }
    });
    auto waiting = FloatingActionPanelHost::wait(request);
    co_await std::move(waiting);
    if (guard) {
        guard->close();
    }
}

QCoro::Task<void> openGroupPreview(PreviewWindow window, repository::SocialRepository* repository,
                                   QString idOrHandle, bool openMemberDirectly,
                                   std::optional<model::GroupSummary> resolved) {
    // Becomes null if the repository is destroyed while the lookup is suspended.
    const QPointer<repository::SocialRepository> repo(repository);
    if (!repo) {
        co_return;
    }
    try {
        // A caller that already holds the summary skips the lookup, and idOrHandle is not read.
        if (!resolved) {
            auto loading = repo->previewGroup(idOrHandle);
            resolved = co_await std::move(loading);
        }
        const model::GroupSummary group = *resolved;
        if (!shown(window) || !repo) {
            co_return;
        }
        // Someone who is not a member falls through to the join dialog even when
        // openMemberDirectly is set.
        if (openMemberDirectly && group.isMember() && window.openGroupChat) {
            auto opening = window.openGroupChat(group);
            co_await std::move(opening);
            co_return;
        }
        auto showing = showGroupJoinDialog(window, repo.data(), GroupJoinTarget::fromGroup(group));
        co_await std::move(showing);
    } catch (const api::ApiException& error) {
        // An ApiException shows its own message; other standard exceptions get the fixed text
        // below.
        if (window.context && window.notify) {
            window.notify(error.message());
        }
    } catch (const std::exception&) {
        if (window.context && window.notify) {
            window.notify(QString::fromUtf8(kGroupPreviewFailed));
        }
    }
}

QCoro::Task<void> openGroupInvitePreview(PreviewWindow window, repository::SocialRepository* repository,
                                         QString token, bool openMemberDirectly) {
    const QPointer<repository::SocialRepository> repo(repository);
    if (!repo || !repo->supportsGroupAdmissions()) {
        co_return;
    }
    // Unlike openGroupPreview, nothing is caught here, so a failed lookup reaches whoever awaits
    // this coroutine.
    auto loading = repo->previewGroupInvite(token);
    const model::GroupInvitePreview preview = co_await std::move(loading);
    if (!shown(window) || !repo) {
        co_return;
    }
    if (openMemberDirectly && window.openGroupChat) {
        // Membership is decided by the repository's list, matched on the invite's group id.
        // Without a match the invite dialog opens.
        if (const auto group = memberGroup(*repo, preview.invite().groupId())) {
            auto opening = window.openGroupChat(*group);
            co_await std::move(opening);
            co_return;
        }
    }
    auto showing =
        showGroupJoinDialog(window, repo.data(), GroupJoinTarget::fromInvite(preview, token, repo->groups()));
    co_await std::move(showing);
}

}  // namespace corvena::ui

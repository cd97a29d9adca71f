/*
 * Opens the public profile, profile editor and relationship pages as routes on the shell's
 * navigator. Each opening coroutine reads the current repository from the scope, creates the
 * page's state object, pushes it with its QML view, ties its close request to the navigator and
 * then waits for the route to end. The invokable methods start these coroutines detached, so QML
 * returns at once. window() wraps the same coroutines in callbacks for the page states, which is
 * how one profile page can open the next.
 */
#include "ui/profile/profile_pages.h"

#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "ui/app_root.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/route_end.h"
#include "ui/kit/route_names.h"
#include "ui/plaza/post_services.h"
#include "ui/profile/profile_editor_state.h"
#include "ui/profile/public_profile_state.h"
#include "ui/profile/relationships_state.h"

namespace corvena::ui {

ProfilePages::ProfilePages(ProfilePagesServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    // A null scope is accepted: nothing is connected, and availableChanged is then not raised from
    // here.
    if (_services.scope != nullptr) {
        connect(_services.scope, &repository::SocialScope::repositoryChanged, this,
                &ProfilePages::availableChanged);
    }
}

ProfilePages::~ProfilePages() = default;

repository::SocialRepository* ProfilePages::repository() const {
    // Looked up on each call instead of being stored, so a repository swapped in the scope is used
    // from the next opening on. The result can be null and callers have to check it.
    return repository::SocialScope::maybeRead(_services.scope);
}

bool ProfilePages::available() const {
    const repository::SocialRepository* repo = repository();
    return repo != nullptr && repo->supportsPublicProfiles();
}

ProfileWindow ProfilePages::window() {
    // The page states keep these callbacks, so they capture a guarded pointer instead of this. A
    // callback that runs after this object is gone does nothing.
    const QPointer<ProfilePages> self(this);
    ProfileWindow window;
    window.openProfile = [self](QString user, QString groupId) -> QCoro::Task<void> {
        if (self) {
            auto opening = self->openPublicProfile(std::move(user), std::move(groupId));
            co_await std::move(opening);
        }
    };
    window.openEditor = [self]() -> QCoro::Task<void> {
        if (self) {
            auto opening = self->openProfileEditPage();
            co_await std::move(opening);
        }
    };
    window.openRelationships = [self](model::RelationshipList list,
                                      std::optional<QString> userId) -> QCoro::Task<void> {
        if (self) {
            auto opening = self->openRelationships(list, std::move(userId));
            co_await std::move(opening);
        }
    };
    window.openChat = [self](model::ChatPreview chat) -> QCoro::Task<void> {
        if (self && self->_services.showChat) {
            self->_services.showChat(chat);
        }
        // showChat is a plain call with nothing to await; co_return is what makes this lambda a
        // coroutine, and the task finishes as soon as the chat has been handed over.
        co_return;
    };
    // Left empty when the shell has no report page. PublicProfileState tests this callback to
    // decide whether its user panel gets a report entry.
    if (_services.openReport) {
        window.openReport = _services.openReport;
    }
    window.clipboard = _services.clipboard;
    window.notice = [self](const QString& text) {
        if (self && self->_services.notices) {
            self->_services.notices->show(text);
        }
    };
    window.links = links::SocialLinks(_services.linkOrigins);
    return window;
}

OwnedTask<void> ProfilePages::openPublicProfile(QString userOrHandle, QString groupId) {
    repository::SocialRepository* repo = repository();
    Navigator* navigator = _services.navigator;
    if (repo == nullptr || !repo->supportsPublicProfiles() || navigator == nullptr ||
        userOrHandle.isEmpty()) {
        co_return;
    }
    // The name is built from both the user and the group, and the same name serves the lookup and
    // the push below; if they differed, an open page would not be found again.
    const QString name = route_names::profile(userOrHandle, groupId);
    if (returnToExistingRoute(navigator, name)) {
        // Finishes without waiting for the page it returned to, so a caller must not take
        // completion as a sign that the profile has closed.
        co_return;
    }
    // The constructor already starts loading, so a cached profile can be in place before the view
    // is pushed.
    auto* page = new PublicProfileState(repo, userOrHandle, groupId, window());
    const int route =
        navigator->push(name, AppRoot::viewUrl(QStringLiteral("profile/PublicProfilePage.qml")), page,
                        {{QStringLiteral("pages"), QVariant::fromValue(this)},
                         {QStringLiteral("postServices"), QVariant::fromValue(_services.postServices)}});
    // The navigator may be destroyed while this coroutine waits, so the close handler and the wait
    // both use a guarded pointer.
    const QPointer<Navigator> stack(navigator);
    // The page is also the context object, so the connection ends with it and the captured raw
    // pointer is not used after its deletion.
    connect(page, &PublicProfileState::closeRequested, page, [page, stack] {
        if (stack) {
            stack->close(page);
        }
    });
    auto waiting = routeEnd(stack, route);
    co_await std::move(waiting);
}

OwnedTask<void> ProfilePages::openProfileEditPage() {
    repository::SocialRepository* repo = repository();
    Navigator* navigator = _services.navigator;
    // Editing is a capability of its own: a repository may offer public profiles and still refuse
    // here.
    if (repo == nullptr || !repo->supportsProfileEditing() || navigator == nullptr) {
        co_return;
    }
    auto* page = new ProfileEditorState(repo, Clock::system());
    const int route = navigator->push(QStringLiteral("profile-edit"),
                                      AppRoot::viewUrl(QStringLiteral("profile/ProfileEditPage.qml")), page);
    const QPointer<Navigator> stack(navigator);
    connect(page, &ProfileEditorState::closeRequested, page, [page, stack] {
        if (stack) {
            stack->close(page);
        }
    });
    // The editor's messages go to the window's toast through this object; the connection ends when
    // either side is destroyed.
    connect(page, &ProfileEditorState::notice, this, &ProfilePages::notice);
    auto waiting = routeEnd(stack, route);
    co_await std::move(waiting);
}

OwnedTask<void> ProfilePages::openRelationships(model::RelationshipList list, std::optional<QString> userId) {
    repository::SocialRepository* repo = repository();
    Navigator* navigator = _services.navigator;
    // Lists depend on the same capability as public profiles; there is no separate check for them.
    if (repo == nullptr || !repo->supportsPublicProfiles() || navigator == nullptr) {
        co_return;
    }
    // An empty userId stands for the account's own lists, as openOwnRelationships() passes it.
    auto* page = new RelationshipsState(repo, list, std::move(userId), window());
    const int route =
        navigator->push(QStringLiteral("relationships"),
                        AppRoot::viewUrl(QStringLiteral("profile/RelationshipsPage.qml")), page);
    const QPointer<Navigator> stack(navigator);
    connect(page, &RelationshipsState::closeRequested, page, [page, stack] {
        if (stack) {
            stack->close(page);
        }
    });
    auto waiting = routeEnd(stack, route);
    co_await std::move(waiting);
}

void ProfilePages::openProfile(const QString& userOrHandle, const QString& groupId) {
    // The coroutine lasts as long as the page is open, so it is detached and the caller carries on
    // immediately.
    detachQuietly(this, openPublicProfile(userOrHandle, groupId), "public profile");
}

void ProfilePages::openOwnProfile() {
    const repository::SocialRepository* repo = repository();
    // Without an account id there is no profile to open and the call is ignored.
    if (repo != nullptr && repo->accountId()) {
        openProfile(*repo->accountId());
    }
}

void ProfilePages::openEditor() {
    detachQuietly(this, openProfileEditPage(), "profile editor");
}

void ProfilePages::openOwnRelationships(int list) {
    // The index comes from QML as a plain int; values such as -1 or 4 are dropped before listAt()
    // sees them.
    if (list < 0 || list > 3) {
        return;
    }
    detachQuietly(this, openRelationships(RelationshipsState::listAt(list), std::nullopt), "relationships");
}

void ProfilePages::notice(const QString& text) {
    if (_services.notices != nullptr) {
        _services.notices->show(text);
    }
}

}  // namespace corvena::ui

/*
 * Serves a fixed profile to the preview dialog and leads on from it. Each way on checks that the
 * dialog is still open and the service is set, copies what the call needs, closes, and only then
 * starts the service's task.
 */
#include "ui/profile/user_preview_state.h"

#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"
#include "ui/kit/user_avatar_state.h"

namespace corvena::ui {

UserPreviewState::UserPreviewState(repository::SocialRepository* repository, model::PublicUserProfile profile,
                                   Services services, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _profile(std::move(profile)),
      _services(std::move(services)) {}

QObject* UserPreviewState::repositoryObject() const {
    return _repository.data();
}

QString UserPreviewState::name() const {
    return displayUserName(_repository.data(), _profile.id(), _profile.displayName());
}

QString UserPreviewState::handleLine() const {
    return QStringLiteral("@") + _profile.handle();
}

QString UserPreviewState::bio() const {
    return _profile.bio().trimmed();
}

void UserPreviewState::close() {
    // The flag never turns true again, so closeRequested goes out at most once and later ways on
    // do nothing.
    if (_open) {
        _open = false;
        emit closeRequested();
    }
}

void UserPreviewState::openProfile() {
    if (!_open || !_services.openProfile) {
        return;
    }
    const auto open = _services.openProfile;
    const QString id = _profile.id();
    close();
    // The parent is the task's context where there is one, because this state may be deleted soon
    // after closing.
    detachQuietly(parent() != nullptr ? parent() : this, open(id), "user preview profile");
}

void UserPreviewState::openFollowers() {
    // A hidden list leaves the dialog open and starts nothing.
    if (!_profile.followersHidden()) {
        openList(model::RelationshipList::followers);
    }
}

void UserPreviewState::openFollowing() {
    if (!_profile.followingHidden()) {
        openList(model::RelationshipList::following);
    }
}

void UserPreviewState::openList(model::RelationshipList list) {
    if (!_open || !_services.openRelationships) {
        return;
    }
    const auto open = _services.openRelationships;
    // The own profile passes no id, which the service reads as the account's own lists.
    const std::optional<QString> userId = _profile.isSelf() ? std::nullopt : std::optional(_profile.id());
    close();
    detachQuietly(parent() != nullptr ? parent() : this, open(list, userId), "user preview list");
}

}  // namespace corvena::ui

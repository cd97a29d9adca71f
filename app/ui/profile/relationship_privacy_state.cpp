/*
 * Reads the two list-hiding flags through the API client and saves changes to them, keeping the
 * values last read or accepted. Construction and reload() start a read. Each setter starts a save,
 * which sends both flags together, and an accepted save also re-reads the account's own profile
 * through the repository. The loading, saving and error fields decide whether a setter does
 * anything.
 */
#include "ui/profile/relationship_privacy_state.h"

#include "core/api/api_client.h"
#include "core/repository/social_repository.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

RelationshipPrivacyState::RelationshipPrivacyState(std::shared_ptr<api::RuvexApiClient> client,
                                                   repository::SocialRepository* repository, QObject* parent)
    : QObject(parent), _client(std::move(client)), _repository(repository) {
    detach(load());
}

void RelationshipPrivacyState::detach(QCoro::Task<void> task) {
    detachQuietly(this, std::move(task), "relationship privacy");
}

void RelationshipPrivacyState::reload() {
    detach(load());
}

// The call takes both flags, so the untouched one goes along with its held value: with followers
// hidden and following shown, setHideFollowing(true) saves (true, true).
void RelationshipPrivacyState::setHideFollowers(bool hide) {
    if (switchesEnabled() && hide != _hideFollowers) {
        detach(save(hide, _hideFollowing));
    }
}

void RelationshipPrivacyState::setHideFollowing(bool hide) {
    if (switchesEnabled() && hide != _hideFollowing) {
        detach(save(_hideFollowers, hide));
    }
}

OwnedTask<void> RelationshipPrivacyState::load() {
    // The object may be destroyed during the await, so members are touched afterwards only if self
    // is still set. The shared client copy keeps the client alive meanwhile.
    const QPointer<RelationshipPrivacyState> self(this);
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    _loading = true;
    _error.reset();
    emit changed();
    if (!client) {
        _loading = false;
        _error = QString::fromUtf8(kLoadFailed);
        emit changed();
        co_return;
    }
    try {
        auto reading = client->relationshipPrivacy();
        const json::Json answer = co_await std::move(reading);
        if (self) {
            // Anything but a real true counts as shown.
            const auto flag = [&answer](const char* key) {
                // The tests run left to right, so the key is looked up only where it exists and
                // get<bool> sees only a boolean. The string "true" gives false.
                return answer.is_object() && answer.contains(key) && answer[key].is_boolean() &&
                       answer[key].get<bool>();
            };
            _hideFollowers = flag("hideFollowers");
            _hideFollowing = flag("hideFollowing");
        }
    } catch (...) {
        if (self) {
            _error = QString::fromUtf8(kLoadFailed);
        }
    }
    if (self) {
        _loading = false;
        emit changed();
    }
}

OwnedTask<void> RelationshipPrivacyState::save(bool hideFollowers, bool hideFollowing) {
    if (_saving || !_client) {
        co_return;
    }
    const QPointer<RelationshipPrivacyState> self(this);
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    _saving = true;
    _error.reset();
    emit changed();
    try {
        auto saving = client->updateRelationshipPrivacy(hideFollowers, hideFollowing);
        co_await std::move(saving);
        if (self) {
            _hideFollowers = hideFollowers;
            _hideFollowing = hideFollowing;
            // Detached, so saving ends without waiting for this read, and its failure is not shown
            // as a failed save.
            detach(refreshOwnProfile());
        }
    } catch (...) {
        if (self) {
            _error = QString::fromUtf8(kSaveFailed);
        }
    }
    if (self) {
        _saving = false;
        emit changed();
    }
}

OwnedTask<void> RelationshipPrivacyState::refreshOwnProfile() {
    const QPointer<repository::SocialRepository> repo = _repository;
    if (!repo || !repo->accountId()) {
        co_return;
    }
    // The repository's copy of the own page carries the old flags; reading it
    // again replaces them for every page that opens it next.
    const QString own = *repo->accountId();
    auto reading = repo->publicProfile(own);
    co_await std::move(reading);
}

}  // namespace corvena::ui

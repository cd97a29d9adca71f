// Public profiles: another user's page, checked against what was asked for,
// and the account's own page merged into the own profile.
#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/model/identifiers.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

// Reads a user's page from the server, accepts it only if it belongs to the account asked for, and
// remembers its avatar and contents. The account's own page is also merged into the held profile,
// which is then saved and announced. The privacy epoch and the own profile's generation are taken
// before the request, so the answer can be compared with what changed during the wait.
QCoro::Task<model::PublicUserProfile> ApiSocialRepository::publicProfile(QString userIdOrHandle,
                                                                         std::optional<QString> groupId) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const qint64 epoch = _privacyEpoch;
    const quint64 ownGeneration = _ownProfileGeneration;
    const auto client = _client;
    auto loading = client->publicProfile(userIdOrHandle, std::move(groupId));
    model::PublicUserProfile profile = co_await std::move(loading);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    _requirePrivacyEpoch(epoch);
    const QString asked = userIdOrHandle.trimmed();
    const QString handle = model::normalizedHandle(asked);
    // The caller may pass an id or a handle, so one match is enough; the id is compared without
    // regard to case.
    const bool sameAccount =
        profile.id().compare(asked, Qt::CaseInsensitive) == 0 || profile.handle().toLower() == handle;
    if (!sameAccount || profile.isSelf() != (profile.id() == _user.id())) {
        throw api::ApiException(502, QStringLiteral("个人主页响应的账号不匹配"));
    }
    _rememberUserAvatar(profile.id(), profile.avatarUrl(), true);
    _cachePublicProfile(profile);
    // A page read before a realtime profile update is older than what it brought.
    if (profile.isSelf() && ownGeneration == _ownProfileGeneration) {
        _mergeOwnPublicProfile(profile);
    }
    co_return profile;
}

void ApiSocialRepository::_mergeOwnPublicProfile(const model::PublicUserProfile& profile) {
    // Only a page without images and with equal name and bio stops here; one with an image address
    // goes on even if nothing differs.
    if (!profile.backgroundUrl() && !profile.avatarUrl() && profile.bio() == _profileUser.bio() &&
        profile.displayName() == _profileUser.displayName()) {
        return;
    }
    const auto avatar = _normalizedAvatarUrl(profile.avatarUrl());
    // Name and bio come from the page even when empty, while a missing image address keeps the
    // held one.
    _profileUser = api::ApiUser(api::ApiUser::Fields{
        .id = _profileUser.id(),
        .handle = _profileUser.handle(),
        .displayName = profile.displayName(),
        .paid = _profileUser.paid(),
        .bio = profile.bio(),
        .avatarUrl = avatar ? avatar : _normalizedAvatarUrl(_profileUser.avatarUrl()),
        .backgroundUrl = profile.backgroundUrl() ? profile.backgroundUrl() : _profileUser.backgroundUrl(),
        // The page does not carry it; what the account answered last stays.
        .handleNextChangeAt = _profileUser.handleNextChangeAt(),
    });
    notifyAvatarChanged();
    _saveProfile();
    notifyRepo();
}

}  // namespace corvena::repository::server

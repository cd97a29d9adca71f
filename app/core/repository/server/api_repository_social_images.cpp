// Post, profile and group pictures and the users' avatars of the signed-in
// account: verified bytes from memory, the account's disk caches or the
// server; and the short-lived cache of other users' public profiles.
#include "core/api/api_client.h"
#include "core/media/media_cache.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/social_images.h"

namespace corvena::repository::server {

// Hands SocialImages its surroundings as functions, so it needs no knowledge of the repository.
// Several of them capture this, so the object must not be used after the repository is gone. The
// client and both caches must exist before this runs, and the image methods below need its result.
void ApiSocialRepository::_buildSocialImageParts() {
    SocialImageAccess access;
    access.requireActive = [this] { _requireActive(); };
    // The epoch is read before a load and compared after it, so bytes fetched under old privacy
    // settings can be refused.
    access.privacyEpoch = [this] { return _privacyEpoch; };
    access.requirePrivacyEpoch = [this](qint64 before) { _requirePrivacyEpoch(before); };
    // The client stays alive for the download that holds it.
    access.download = [client = _client](QString url, bool traceAvatar) {
        return client->socialImageBytes(std::move(url), traceAvatar);
    };
    access.poster = [client = _client](QString url) { return client->cosPosterBytes(std::move(url)); };
    access.storagePicture = [client = _client](QString url) {
        return client->cosPictureBytes(std::move(url));
    };
    // Asked at each use instead of copied once, so a later change of the rules takes effect
    // without a rebuild.
    access.hostRules = [this] { return mediaHostRules(); };
    access.clock = _options.clock;
    // The time limits of loads run on Qt timers, apart from the repository's own.
    access.timers = api::TimerSource::qt();
    _socialImages = std::make_unique<SocialImages>(*_mediaCache, *_avatarCache, std::move(access));
}

SocialImages& ApiSocialRepository::socialImages() const {
    return *_socialImages;
}

// The guard sits inside the coroutine, so a disposed repository shows up as an exception when the
// task is awaited, not at the call.
QCoro::Task<QByteArray> ApiSocialRepository::socialImageBytes(QString url) {
    _requireActive();
    auto loading = _socialImages->socialImageBytes(std::move(url));
    co_return co_await std::move(loading);
}

// Answers at once from what is held and does not throw after disposal: a view still drawing then
// simply gets no picture.
std::optional<QByteArray> ApiSocialRepository::cachedSocialImageBytes(const QString& url) const {
    if (_disposed) {
        return std::nullopt;
    }
    return _socialImages->cachedSocialImageBytes(url);
}

QCoro::Task<void> ApiSocialRepository::discardSocialImage(QString url) {
    _requireActive();
    auto discarding = _socialImages->discardSocialImage(std::move(url));
    co_await std::move(discarding);
}

QCoro::Task<QByteArray> ApiSocialRepository::avatarImageBytes(QString url) {
    _requireActive();
    auto loading = _socialImages->avatarImageBytes(std::move(url));
    co_return co_await std::move(loading);
}

// Same contract as the social image lookup, so nullopt can mean either disposed or not held.
std::optional<QByteArray> ApiSocialRepository::cachedAvatarImageBytes(const QString& url) const {
    if (_disposed) {
        return std::nullopt;
    }
    return _socialImages->cachedAvatarImageBytes(url);
}

QCoro::Task<void> ApiSocialRepository::discardAvatarImage(QString url) {
    _requireActive();
    auto discarding = _socialImages->discardAvatarImage(std::move(url));
    co_await std::move(discarding);
}

QCoro::Task<void> ApiSocialRepository::clearAvatarCache() {
    _requireActive();
    auto clearing = _socialImages->clearAvatarCache();
    co_await std::move(clearing);
}

// --- Public profiles of other users ----------------------------------------------------------

std::optional<model::PublicUserProfile> ApiSocialRepository::cachedPublicProfile(
    const QString& userId) const {
    // Trimmed before the search, so " 42 " finds the profile with id 42, and an id of blanks alone
    // finds nothing.
    const QString id = userId.trimmed();
    if (id.isEmpty()) {
        return std::nullopt;
    }
    const auto found = std::find_if(_publicProfiles.begin(), _publicProfiles.end(),
                                    [&id](const auto& entry) { return entry.second.id() == id; });
    if (found == _publicProfiles.end()) {
        return std::nullopt;
    }
    // Age counts in whole seconds and an entry exactly at the limit is still served. A stale one
    // is erased during this lookup, so even this const method changes the list.
    if (found->first.secsTo(_options.clock->now()) > kPublicProfileFreshness.count()) {
        _publicProfiles.erase(found);
        return std::nullopt;
    }
    return found->second;
}

// Removing the old entry before appending keeps one entry per user and the list ordered by time of
// storing. With A, B, C held, storing A again gives B, C, A, so the size limit drops B first.
void ApiSocialRepository::_cachePublicProfile(const model::PublicUserProfile& profile) {
    std::erase_if(_publicProfiles,
                  [&profile](const auto& entry) { return entry.second.id() == profile.id(); });
    _publicProfiles.emplace_back(_options.clock->now(), profile);
    while (_publicProfiles.size() > kPublicProfileEntries) {
        _publicProfiles.pop_front();
    }
}

// Memory is emptied before this returns, so no lookup right afterwards can show a picture or
// profile from before the change. The files are cleared by detached tasks that the caller does not
// wait for.
void ApiSocialRepository::_forgetSocialImagesAfterPrivacyChange() {
    _socialImages->forgetSocialMemory();
    _publicProfiles.clear();
    _detached.run(_mediaCache->removeGroup(QString::fromLatin1(SocialImages::kSocialGroup)),
                  QStringLiteral("social image files"));
    // The lambda captures nothing on purpose: it is a temporary that dies while its coroutine may
    // still be suspended, and captures would die with it. Parameters are kept in the coroutine
    // frame. The images are passed by reference, so life is tested before they are touched.
    _detached.run(
        [](SocialImages& images, std::weak_ptr<int> life) -> QCoro::Task<void> {
            if (life.expired()) {
                co_return;
            }
            try {
                auto clearing = images.clearAvatarCache();
                co_await std::move(clearing);
            } catch (...) {
                // a privacy change never fails on its avatars
            }
        }(*_socialImages, _life),
        QStringLiteral("avatar cache"));
}

}  // namespace corvena::repository::server

#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/media/avatar_diagnostics.h"
#include "core/media/byte_memory.h"
#include "core/model/cos_media_url.h"

namespace corvena::media {
class MediaCache;
}

namespace corvena::repository::server {

// What the social images need of the repository and its client.
struct SocialImageAccess {
    // Throws the disposal error once the repository is gone.
    std::function<void()> requireActive;
    std::function<qint64()> privacyEpoch;
    // Throws ApiException 409 when the epoch moved since `before`.
    std::function<void(qint64 before)> requirePrivacyEpoch;
    // The client's verified image download (the service's image route).
    std::function<QCoro::Task<QByteArray>(QString url, bool traceAvatar)> download;
    // The client's storage poster ("...-poster.jpg").
    std::function<QCoro::Task<QByteArray>(QString url)> poster;
    // Any other picture in object storage, through the client's storage connection.
    std::function<QCoro::Task<QByteArray>(QString url)> storagePicture;
    std::function<model::MediaHostRules()> hostRules;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<api::TimerSource> timers;
};

// The pictures of posts, profiles and groups and the users' avatars, from
// memory, the account's disk caches or the server. Social images live in
// the media cache group "social"; avatars in their own cache, each record
// carrying the SHA-256 of its image, so a damaged file is dropped and
// fetched again. One load per key runs at a time and later callers join
// it; a load that crossed a privacy change stores nothing and fails with
// 409; a load that started before clearAvatarCache stores nothing. UI
// thread only.
class SocialImages {
public:
    static constexpr std::int64_t kSocialMemoryBytes = 33554432;  // 32 MiB
    static constexpr std::int64_t kAvatarMemoryBytes = 16777216;  // 16 MiB
    static constexpr int kAvatarMemoryEntries = 256;
    static constexpr std::int64_t kAvatarDiskBytes = 10485760;  // 10 MiB
    static constexpr std::chrono::seconds kInviteLifetime{300};
    static constexpr std::chrono::seconds kInviteLimit{15};
    static constexpr std::chrono::seconds kAvatarLimit{18};
    static constexpr std::chrono::seconds kAvatarDiskLimit{3};
    static constexpr const char* kSocialGroup = "social";
    static constexpr const char* kAvatarGroup = "avatars";

    SocialImages(media::MediaCache& mediaCache, media::MediaCache& avatarCache, SocialImageAccess access,
                 media::AvatarDiagnostics diagnostics = media::AvatarDiagnostics());
    ~SocialImages();
    SocialImages(const SocialImages&) = delete;
    SocialImages& operator=(const SocialImages&) = delete;

    QString key(const QString& url) const;

    QCoro::Task<QByteArray> socialImageBytes(QString url);
    std::optional<QByteArray> cachedSocialImageBytes(const QString& url) const;
    QCoro::Task<void> discardSocialImage(QString url);
    void rememberSocialImage(const QString& url, const QByteArray& bytes);

    QCoro::Task<QByteArray> avatarImageBytes(QString url);
    std::optional<QByteArray> cachedAvatarImageBytes(const QString& url);
    QCoro::Task<void> discardAvatarImage(QString url);
    QCoro::Task<void> clearAvatarCache();
    void rememberAvatar(const QString& key, const QByteArray& bytes);

    // The clears of the storage page and of a privacy change: the social
    // images in memory, their expiries and their loads.
    void forgetSocialMemory();
    // Ends once every social image load that runs now has ended.
    QCoro::Task<void> socialLoadsSettled();
    std::int64_t socialMemoryBytes() const { return _socialMemory.totalBytes(); }
    qint64 avatarGeneration() const { return _avatarGeneration; }

private:
    using Flight = std::shared_ptr<api::AsyncResult<QByteArray>>;

    bool isSignedLink(const QString& url) const;
    // The bytes of an address from the server: storage addresses through the
    // storage client, everything else through the service's image route.
    QCoro::Task<QByteArray> fetch(const QString& url, bool traceAvatar);
    QCoro::Task<QByteArray> loadSocialImage(QString url, QString key);
    QCoro::Task<QByteArray> loadInviteImage(QString url);
    QCoro::Task<QByteArray> loadAvatar(QString url, QString key);
    // Starts `load` as the key's flight, ended early by `limit` when given.
    Flight startFlight(std::map<QString, Flight>& flights, const QString& key, QCoro::Task<QByteArray> load,
                       std::optional<std::chrono::milliseconds> limit);

    media::MediaCache& _mediaCache;
    media::MediaCache& _avatarCache;
    SocialImageAccess _access;
    media::AvatarDiagnostics _diagnostics;
    media::ByteMemory _socialMemory{kSocialMemoryBytes, kSocialMemoryBytes};
    std::map<QString, QDateTime> _expiries;  // signed link -> end of its memory entry
    std::map<QString, Flight> _socialLoads;
    media::ByteMemory _avatarMemory{kAvatarMemoryBytes, kAvatarMemoryBytes, kAvatarMemoryEntries};
    std::map<QString, Flight> _avatarLoads;
    qint64 _avatarGeneration = 0;
    // Loads that outlive this object leave its maps alone.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server

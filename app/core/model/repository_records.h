#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/iso_time.h"
#include "core/model/chat_models.h"
#include "core/model/social_models.h"
#include "core/release/windows_release.h"

namespace corvena::api {
class UploadControl;
}

// Services of the signed-in repository that views only pass around; the
// signed-out repository has none of them.
namespace corvena::media {
class ForwardQueue;
class AttachmentUploadQueue;
class PostPublishQueue;
class PostPublication;
}  // namespace corvena::media

namespace corvena::repository {

using media::PostPublication;

// What the footer of a paged list shows.
struct PaginationStatus {
    bool hasMore = false;
    bool loading = false;
    std::optional<QString> error;

    bool operator==(const PaginationStatus&) const = default;
};

// One page of a paged read.
template <typename T>
struct ProfilePage {
    std::vector<T> items;
    std::optional<QString> nextCursor;
};

using DirectoryPage = ProfilePage<model::DirectoryUser>;

// The last pin or unpin of one of my posts.
struct PostPinChange {
    QString userId;
    QString postId;
    bool pinned = false;

    bool operator==(const PostPinChange&) const = default;
};

// One pinned message of a chat; unpinnedAt is absent while it is pinned.
struct GroupPinnedMessage {
    QString id;
    model::Message message;
    IsoTime pinnedAt;
    std::optional<IsoTime> unpinnedAt;
};

struct GroupExpansionOption {
    std::int64_t costCoins = 0;
    std::int64_t size = 0;

    bool operator==(const GroupExpansionOption&) const = default;
};

struct CommentLikeState {
    bool liked = false;
    std::int64_t likesCount = 0;

    bool operator==(const CommentLikeState&) const = default;
};

// A progress report of a post publication.
struct PostPublishProgress {
    QString stage;  // "complete" once the post is out
    int mediaIndex = 0;
    int mediaCount = 0;
    std::int64_t uploadedBytes = 0;
    std::int64_t totalBytes = 0;

    bool operator==(const PostPublishProgress&) const = default;
};

struct PublishPostOptions {
    std::function<void(const PostPublishProgress&)> onProgress;
    api::UploadControl* control = nullptr;
    // Awaited with the uploaded media ids, in draft order, right before the post is sent.
    std::function<QCoro::Task<void>(QStringList mediaIds)> beforePublish;
    std::optional<QString> requestKey;
};

// The optional fields of a group profile edit; an absent one stays as it is.
struct GroupProfileOptions {
    std::optional<QString> handle;
    std::optional<QString> visibility;
    std::optional<bool> joinRequiresApproval;
    std::optional<bool> restrictMemberDirectMessages;
    std::optional<bool> restrictMemberProfiles;
};

// The named arguments of a send through the outbox of pending texts.
struct PendingTextOptions {
    // A pending id or a presented identity to send again.
    std::optional<QString> localId;
    // Called once the entry is stored, before the network send.
    std::function<void()> onPersisted;
    std::optional<model::Message> reply;
    std::optional<model::Json> sticker;
};

using release::WindowsRelease;

// A file the desktop video player can open.
struct VideoPlaybackSource {
    QString path;
    QMap<QString, QString> headers;

    bool operator==(const VideoPlaybackSource&) const = default;
};

struct MediaCacheStats {
    std::int64_t totalBytes = 0;
    std::int64_t fileCount = 0;

    bool operator==(const MediaCacheStats&) const = default;
};

enum class StorageCategory { videos, images, files, other };

// One row of the storage page.
struct StorageCacheItem {
    QString key;  // "disk:", the group folder, ":", the file name
    QString group;
    QString fileName;
    QString name;
    std::int64_t size = 0;
    StorageCategory category = StorageCategory::other;
    std::optional<QDateTime> modified;
    std::optional<QString> path;
    bool native = false;

    bool operator==(const StorageCacheItem&) const = default;
};

// A link preview as it was last fetched.
struct LinkPreviewSnapshot {
    QString title;
    QString body;
    QString label;
    std::optional<QString> avatar;
    QString targetId;
    IsoTime fetchedAt;

    // Less than 15 minutes old.
    bool isFresh(const Clock& clock) const {
        const qint64 ageMicros = clock.now().toMSecsSinceEpoch() * 1000 - fetchedAt.utcMicros();
        return ageMicros < qint64{15} * 60 * 1000 * 1000;
    }

    bool operator==(const LinkPreviewSnapshot&) const = default;
};

}  // namespace corvena::repository

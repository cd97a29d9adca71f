// The storage page's side of the repository: the account's cached files by
// category, their totals, deleting chosen files and clearing everything
// that can be fetched again. Durable groups (drafts, queues), the avatar
// cache, preferences and message history are never touched.
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/media/attachment_downloads.h"
#include "core/media/attachment_thumbnails.h"
#include "core/media/flight_settling.h"
#include "core/media/local_preview_cache.h"
#include "core/media/media_cache.h"
#include "core/media/playable_videos.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/social_images.h"
#include "core/repository/server/sticker_state.h"

namespace corvena::repository::server {

namespace {

using media::MediaCache;

// What a recognised cache row takes from its message: the attachment's own name and its category.
// Size, group and file name stay as the cache reported them.
struct KnownFile {
    QString name;
    StorageCategory category;
};

// The video test comes first, so an attachment that answers isVideo() is a video whatever its kind
// says. Stickers count as images, and a kind that matches neither test ends up under files.
StorageCategory categoryOf(const model::MessageAttachment& attachment) {
    if (attachment.isVideo()) {
        return StorageCategory::videos;
    }
    if (attachment.kind() == u"image" || attachment.kind() == u"sticker") {
        return StorageCategory::images;
    }
    return StorageCategory::files;
}

// A row of a known attachment: its own name and category; the preview path
// only for an image.
StorageCacheItem describe(StorageCacheItem row, const QString& name, StorageCategory category) {
    row.name = name;
    row.category = category;
    if (category != StorageCategory::images) {
        row.path.reset();
    }
    return row;
}

}  // namespace

// Both clearing members call this after waiting for the running loads. Emptied earlier, these
// stores could be filled again by a load that was still on its way.
void ApiSocialRepository::_emptyMediaMemory() {
    _attachmentDownloads->clear();
    _attachmentThumbnails->clear();
    _socialImages->forgetSocialMemory();
    videoCacheProgress().setValue({});
}

QCoro::Task<void> ApiSocialRepository::_mediaLoadsSettled() {
    // Every load whose bytes would land in a cache being emptied; each list is
    // taken now, before the first wait.
    auto videos = _playableVideos->loadsSettled();
    auto attachments = _attachmentDownloads->loadsSettled();
    auto thumbnails = _attachmentThumbnails->loadsSettled();
    auto social = _socialImages->socialLoadsSettled();
    // The waits follow one another, but the loads behind them are already running, so the order
    // here doesn't decide which load ends first.
    co_await std::move(videos);
    co_await std::move(attachments);
    co_await std::move(thumbnails);
    co_await std::move(social);
}

// Joins two sources: the rows the media cache lists from storage, and a lookup built from the
// messages loaded now. A row whose chat or message isn't loaded finds no match and keeps the name
// and category the cache gave it.
QCoro::Task<std::vector<StorageCacheItem>> ApiSocialRepository::storageCacheItems() {
    _requireActive();
    auto listing = _mediaCache->storageItems();
    std::vector<StorageCacheItem> rows = co_await std::move(listing);
    // Asked again because the repository may have been disposed while the listing ran, and the
    // code below reads the collections.
    _requireActive();

    // The files of the attachments the loaded messages show, by "group:file".
    std::map<QString, KnownFile> known;
    for (const QString& chatId : _collections->state()._knownChats) {
        const QString group = MediaCache::nameHash(chatId);
        for (const model::Message& message : messagesFor(chatId)) {
            for (const model::MessageAttachment& attachment : message.mediaAttachments()) {
                const KnownFile file{attachment.name(), categoryOf(attachment)};
                // The key repeats how the cache names things: chat c1 with attachment a1 gives
                // nameHash(c1), a colon, then nameHash(a1). An attachment met twice in one chat
                // writes the same key, and the later entry stays.
                known[group + u':' + MediaCache::nameHash(attachment.id())] = file;
                if (attachment.isVideo()) {
                    // One video can lie in the cache under three names: its id, its playable key
                    // plus an extension chosen by content type, and its h264 key plus .mp4. The
                    // three keys lead to the same name and category.
                    const QString extension =
                        media::VideoPlaybackPaths::extensionFor(attachment.contentType());
                    known[group + u':' +
                          MediaCache::nameHash(media::PlayableVideos::playableKey(attachment)) + extension] =
                        file;
                    known[group + u':' + MediaCache::nameHash(media::PlayableVideos::h264Key(attachment)) +
                          QStringLiteral(".mp4")] = file;
                }
            }
        }
    }
    for (StorageCacheItem& row : rows) {
        if (const auto found = known.find(row.group + u':' + row.fileName); found != known.end()) {
            row = describe(row, found->second.name, found->second.category);
        }
    }
    // Largest first. Rows of equal size keep the cache's order, so sizes 5, 9, 5 become 9, then
    // the first 5, then the second.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StorageCacheItem& a, const StorageCacheItem& b) { return a.size > b.size; });
    co_return rows;
}

// Waits for running loads, removes the chosen rows, then empties the media memory and tells
// listeners. The result is the figure removeStorageItems() answered with.
QCoro::Task<std::int64_t> ApiSocialRepository::clearStorageCacheItems(std::vector<StorageCacheItem> items) {
    _requireActive();
    // The flag is shared with clearRecreatableCache(), so one clearing runs at a time. The refusal
    // comes before any state changes and leaves the running one's flags alone.
    if (_storageClearing) {
        throw StateException(kStorageClearing);
    }
    _storageClearing = true;
    _playableVideos->setClearing(true);
    const std::weak_ptr<int> life = _life;
    std::int64_t removed = 0;
    // Kept instead of thrown at once, so that the memory is emptied and both flags are released
    // before the caller hears of the failure.
    std::exception_ptr failure;
    try {
        // Only a mobile host lists rows of its own video cache; the desktop has none.
        std::erase_if(items, [](const StorageCacheItem& row) { return row.native; });
        auto settling = _mediaLoadsSettled();
        co_await std::move(settling);
        if (life.expired()) {
            throw StateException(guard_text::kDisposed);
        }
        auto removing = _mediaCache->removeStorageItems(std::move(items));
        removed = co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to come before any member is read: once _life has expired the object is gone, and so are
    // _disposed and the flags below.
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Also runs after a failed removal, since some files may be gone by then and the memory could
    // still refer to them.
    if (!_disposed) {
        _emptyMediaMemory();
        notifyRepo();
    }
    _storageClearing = false;
    _playableVideos->setClearing(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return removed;
}

QCoro::Task<MediaCacheStats> ApiSocialRepository::cacheStats() {
    _requireActive();
    auto counting = _mediaCache->stats();
    co_return co_await std::move(counting);
}

// Unlike the removal of chosen rows, this one empties the memory before the files and also drops
// sticker bytes and link previews, so it waits for sticker loads as well.
QCoro::Task<void> ApiSocialRepository::clearRecreatableCache() {
    _requireActive();
    if (_storageClearing) {
        throw StateException(kStorageClearing);
    }
    _storageClearing = true;
    _playableVideos->setClearing(true);
    const std::weak_ptr<int> life = _life;
    std::exception_ptr failure;
    try {
        auto stickers = media::flightsSettled(media::runningFlights(stickerState().loads));
        auto settling = _mediaLoadsSettled();
        co_await std::move(stickers);
        co_await std::move(settling);
        // A disposal during the waits stops the clearing here, before the memory or the files are
        // touched.
        if (life.expired() || _disposed) {
            throw StateException(guard_text::kDisposed);
        }
        _emptyMediaMemory();
        stickerState().clearBytes();
        linkPreviews().clear();
        auto clearing = _mediaCache->clearAllRecreatable();
        co_await std::move(clearing);
        // Waits for the cache's write chain too, so success is reported after the writes queued
        // there.
        auto writing = _mediaCache->writeChain();
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Listeners are told on success; a failure reaches the caller through the rethrow below, after
    // the flags are released.
    if (!failure) {
        notifyRepo();
    }
    _storageClearing = false;
    _playableVideos->setClearing(false);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace corvena::repository::server

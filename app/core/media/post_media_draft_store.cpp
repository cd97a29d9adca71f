/*
 * Turns a list of attachment drafts into a JSON index in the preferences, and back again. A write
 * waits its turn on the serial queue, validates the drafts, hashes or stores their media, sets the
 * index and then deletes media that no live index names. Because the index is set after the media,
 * a failure on the way leaves the earlier index and its media usable. A read lets the pending
 * writes end, then loads row by row and compares the media with the recorded digests. Each
 * operation holds the shared state and tests the owner again after suspending.
 */
#include "core/media/post_media_draft_store.h"

#include <QRegularExpression>
#include <QSet>
#include <stdexcept>

#include "core/api/media/media_digest.h"
#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/media/media_cache.h"
#include "core/media/media_helpers.h"
#include "core/storage/preferences_store.h"

namespace corvena::media {

using json::Json;
using repository::AttachmentDraft;

namespace {

// The nine and the 30MB repeat kMaxDrafts and kMaxImagesTotal (31457280 = 30 * 1024 * 1024), so
// text and constants must change together.
const char* const kTooMany = "动态草稿最多九张图片，总大小不超过30MB";
const char* const kVideoAlone = "视频须单独发布";
const char* const kBadCover = "视频封面位置无效";
const char* const kBadMedia = "媒体草稿文件无效或超过大小上限";
const char* const kBadOriginal = "媒体原片引用无效";
const char* const kIndexUnsaved = "无法保存草稿索引，请重试";
const char* const kIndexBroken = "媒体草稿索引损坏，请保留草稿后重试";
const char* const kRowBroken = "媒体草稿索引损坏";
const char* const kOriginalBroken = "原始媒体草稿索引损坏";
const char* const kBadKind = "草稿媒体类型无效";
const char* const kMissingKey = "草稿媒体索引缺失";
const char* const kMissingMedia = "草稿媒体或原片缺失，原草稿未覆盖";
const char* const kBadVideoRow = "视频草稿索引无效";
const char* const kVideoChanged = "视频草稿已变化，请重新选择";
// Thrown only during clean-up, where writeNow swallows it, so no caller of write() sees this text.
const char* const kRelatedBroken = "关联草稿索引无效，延后清理";

QString group() {
    return QString::fromLatin1(PostMediaDraftStore::kGroup);
}

// Decides whether a stored key can be compared with content: readRow checks a digest only for keys
// of 64 lowercase hex digits.
bool isDigest(const QString& text) {
    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    return digest.match(text).hasMatch();
}

// An empty guard means there is nothing to check; calling an empty std::function would itself
// throw.
void check(const PostMediaDraftStore::Guard& guard) {
    if (guard) {
        guard();
    }
}

// Work that resumes after its owner is gone touches nothing of it.
void requireOwner(const std::weak_ptr<int>& owner) {
    // State holds plain references to the preferences and the cache, so keeping State alive does
    // not keep those two alive. This token is the only sign that they still exist.
    if (owner.expired()) {
        throw StateException(MediaCache::kDraftSaveExpired);
    }
}

bool isMediaKind(const QString& kind) {
    return kind == u"image" || kind == u"video";
}

// Sizes are inclusive: an image of 10485760 bytes passes and one of 10485761 throws. An unknown
// kind is measured against the video limit but fails on its kind anyway. Images must carry their
// bytes, so one with a path is refused.
void checkMedia(const AttachmentDraft& draft) {
    const std::int64_t size = draft.size();
    const std::int64_t limit =
        draft.kind == u"image" ? PostMediaDraftStore::kMaxImageBytes : PostMediaDraftStore::kMaxVideoBytes;
    if (!isMediaKind(draft.kind) || size <= 0 || size > limit || (draft.kind == u"image" && draft.path)) {
        throw std::invalid_argument(kBadMedia);
    }
}

// Missing and null both mean "not set", while a value of another type means a damaged row: 1.5 or
// "7" throws.
std::optional<std::int64_t> integerOf(const Json& row, const char* name) {
    const auto found = row.find(name);
    if (found == row.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_number_integer()) {
        throw StateException(kRowBroken);
    }
    return found->get<std::int64_t>();
}

// An empty string counts as set, so a caller's value_or default does not replace it.
std::optional<QString> textOf(const Json& row, const char* name) {
    const auto found = row.find(name);
    if (found == row.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw StateException(kRowBroken);
    }
    return QString::fromStdString(found->get<std::string>());
}

// The objects of an index: its rows and the rows nested under their "original".
void collectRows(const Json& rows, std::vector<const Json*>& into) {
    for (const Json& row : rows) {
        if (!row.is_object()) {
            continue;
        }
        // The pointers lead into `rows`, so the caller must keep that value alive and unchanged
        // while using them.
        into.push_back(&row);
        const auto original = row.find("original");
        // One level is enough, because validate refuses an original that has an original of its
        // own.
        if (original != row.end() && original->is_object()) {
            into.push_back(&*original);
        }
    }
}

}  // namespace

// The state sits behind a shared pointer so that a queued or suspended operation can outlive the
// store object. Without a chain passed in, the store makes its own, and its writes are then
// ordered only among themselves.
PostMediaDraftStore::PostMediaDraftStore(PreferencesStore& preferences, MediaCache& mediaCache,
                                         QString indexKey, RelatedKeys relatedKeys, std::weak_ptr<int> owner,
                                         std::shared_ptr<SerialQueue> writes)
    : _state(std::make_shared<State>(State{preferences, mediaCache, std::move(indexKey),
                                           std::move(relatedKeys), std::move(owner),
                                           writes ? std::move(writes) : std::make_shared<SerialQueue>()})) {}

// Runs before a write touches anything and again after a read. Only the drafts themselves count
// towards the image total, not their originals: three images of 10485760 bytes reach exactly
// 31457280 and pass, and one more byte of image is too much.
void PostMediaDraftStore::validate(const Drafts& drafts) {
    std::int64_t images = 0;
    for (const AttachmentDraft& draft : drafts) {
        if (draft.kind == u"image") {
            images += draft.size();
        }
    }
    if (drafts.size() > static_cast<std::size_t>(kMaxDrafts) || images > kMaxImagesTotal) {
        throw std::invalid_argument(kTooMany);
    }
    if (drafts.size() > 1) {
        for (const AttachmentDraft& draft : drafts) {
            if (draft.kind == u"video") {
                throw std::invalid_argument(kVideoAlone);
            }
        }
    }
    for (const AttachmentDraft& draft : drafts) {
        // A cover position is optional, but it needs a video and must lie from 0 to 3599999
        // inclusive, one millisecond short of an hour.
        if (draft.videoCoverMs &&
            (draft.kind != u"video" || *draft.videoCoverMs < 0 || *draft.videoCoverMs > kMaxCoverMs)) {
            throw std::invalid_argument(kBadCover);
        }
        checkMedia(draft);
        if (draft.original) {
            checkMedia(*draft.original);
            // Originals go one level deep and share the draft's kind. collectRows and readRow both
            // rely on this.
            if (draft.original->original || draft.original->kind != draft.kind) {
                throw std::invalid_argument(kBadOriginal);
            }
        }
    }
}

// --- Writing ---------------------------------------------------------------------------------

QCoro::Task<void> PostMediaDraftStore::write(Drafts drafts, Guard guard) {
    const std::shared_ptr<State> state = _state;
    // The lambda is a plain function that hands its captures to writeNow by value, so the
    // coroutine frame owns its copies and does not depend on the lambda staying alive.
    auto writing = state->writes->run([state, drafts = std::move(drafts), guard = std::move(guard)]() {
        return writeNow(state, drafts, guard);
    });
    co_await std::move(writing);
}

QCoro::Task<void> PostMediaDraftStore::writeNow(std::shared_ptr<State> state, Drafts drafts, Guard guard) {
    // Tested here and not when the write was requested, since the job may have waited behind
    // others while the owner went away.
    requireOwner(state->owner);
    check(guard);
    validate(drafts);
    const std::string indexKey = state->indexKey.toStdString();
    // Fetched before the index is replaced; cleanUp needs it to find the video files that the new
    // rows no longer name.
    const std::optional<std::string> earlier = state->preferences.getString(indexKey);
    Json rows = Json::array();
    for (const AttachmentDraft& draft : drafts) {
        auto building = rowOf(state, draft, guard);
        Json row = co_await std::move(building);
        if (draft.original) {
            auto nesting = rowOf(state, *draft.original, guard);
            row["original"] = co_await std::move(nesting);
        }
        check(guard);
        rows.push_back(std::move(row));
    }
    // An empty list never enters the loop, so these checks are its last before "[]" is saved. No
    // suspension lies between them and the set.
    check(guard);
    requireOwner(state->owner);
    // Throwing here also skips the clean-up, which would otherwise delete media that the still
    // valid earlier index names.
    if (!state->preferences.set(indexKey, rows.dump())) {
        throw StateException(kIndexUnsaved);
    }
    // The new index is already saved, so a failing clean-up must not make the write look failed.
    try {
        auto cleaning = cleanUp(state, rows, earlier);
        co_await std::move(cleaning);
    } catch (...) {
        // The next successful write of any store repeats the clean-up.
    }
}

QCoro::Task<Json> PostMediaDraftStore::rowOf(std::shared_ptr<State> state, AttachmentDraft draft,
                                             Guard guard) {
    check(guard);
    Json row = {{"name", draft.name.toStdString()}, {"kind", draft.kind.toStdString()}};
    // Unset numbers are left out of the row, and integerOf reads a missing field back as unset.
    if (draft.durationSeconds) {
        row["durationSeconds"] = *draft.durationSeconds;
    }
    if (draft.videoCoverMs) {
        row["videoCoverMs"] = *draft.videoCoverMs;
    }
    if (draft.path) {
        // A video stays where it is on disk; the row records its path, size and digest so that
        // readRow can notice a changed file.
        const std::int64_t size = draft.size();
        auto hashing = api::attachmentFileDigest(*draft.path, size);
        const QString digest = co_await std::move(hashing);
        requireOwner(state->owner);
        row["path"] = draft.path->toStdString();
        row["byteSize"] = size;
        row["key"] = digest.toStdString();
    } else {
        const QByteArray bytes = draft.bytes.value_or(QByteArray());
        // The digest is the cache key, so it must be known before the bytes are stored. Drafts
        // with equal bytes share one entry.
        auto hashing = mediaDigestHex(bytes);
        const QString digest = co_await std::move(hashing);
        requireOwner(state->owner);
        auto storing = state->cache.put(group(), digest, bytes, true);
        co_await std::move(storing);
        requireOwner(state->owner);
        row["key"] = digest.toStdString();
    }
    check(guard);
    co_return row;
}

QCoro::Task<void> PostMediaDraftStore::cleanUp(std::shared_ptr<State> owned, Json rows,
                                               std::optional<std::string> earlier) {
    const State& state = *owned;
    // `rows` is a by-value parameter and lives in the coroutine frame, so the pointers gathered in
    // `live` stay valid throughout.
    std::vector<const Json*> live;
    collectRows(rows, live);
    std::vector<Json> related;
    if (state.relatedKeys) {
        for (const QString& key : state.relatedKeys()) {
            // This draft's new state is already in `live` through `rows`.
            if (key == state.indexKey) {
                continue;
            }
            const auto text = state.preferences.getString(key.toStdString());
            if (!text) {
                continue;
            }
            const auto parsed = json::tryParse(*text);
            // An unreadable index may name media still in use. Throwing here, before anything is
            // deleted, keeps all of it.
            if (!parsed || !parsed->is_array()) {
                throw StateException(kRelatedBroken);
            }
            related.push_back(*parsed);
        }
    }
    // Collected from `related`, which lasts until the function ends; `parsed` is gone after each
    // pass, and pointers into it would dangle.
    for (const Json& index : related) {
        collectRows(index, live);
    }
    QSet<QString> livePaths;
    QSet<QString> liveKeys;
    for (const Json* row : live) {
        const auto path = row->find("path");
        if (path != row->end() && path->is_string()) {
            livePaths.insert(QString::fromStdString(path->get<std::string>()));
            // The key of a row with a path is a file digest, not a cache entry, so it stays out of
            // liveKeys.
            continue;
        }
        const auto key = row->find("key");
        if (key != row->end() && key->is_string()) {
            liveKeys.insert(QString::fromStdString(key->get<std::string>()));
        }
    }
    // Files are removed only if the earlier index named them and no live row does. If it named
    // a.mp4 with original b.mp4 and the new rows name only b.mp4, a.mp4 goes and b.mp4 stays. An
    // earlier index that cannot be parsed removes no file.
    if (earlier) {
        if (const auto parsed = json::tryParse(*earlier); parsed && parsed->is_array()) {
            std::vector<const Json*> gone;
            collectRows(*parsed, gone);
            for (const Json* row : gone) {
                const auto path = row->find("path");
                if (path != row->end() && path->is_string()) {
                    const QString file = QString::fromStdString(path->get<std::string>());
                    if (!livePaths.contains(file)) {
                        AttachmentFiles::removeAttachmentFile(file);
                    }
                }
            }
        }
    }
    requireOwner(state.owner);
    // The cache group is the same for every store, which is why liveKeys must also hold the keys
    // of the related indexes.
    auto retaining = state.cache.retainKeys(group(), liveKeys);
    co_await std::move(retaining);
}

// --- Reading ---------------------------------------------------------------------------------

QCoro::Task<PostMediaDraftStore::Drafts> PostMediaDraftStore::read(Guard guard) {
    // Copied before the first suspension, so the rest of the read does not need this store to
    // exist.
    const std::shared_ptr<State> state = _state;
    co_await writeChain();
    auto reading = readNow(state, std::move(guard));
    co_return co_await std::move(reading);
}

QCoro::Task<void> PostMediaDraftStore::writeChain() {
    // An empty job takes its place behind the writes already queued, so its end shows that they
    // have ended.
    auto waiting = _state->writes->run([]() -> QCoro::Task<void> { co_return; });
    co_await std::move(waiting);
}

QCoro::Task<PostMediaDraftStore::Drafts> PostMediaDraftStore::readNow(std::shared_ptr<State> state,
                                                                      Guard guard) {
    requireOwner(state->owner);
    check(guard);
    const auto text = state->preferences.getString(state->indexKey.toStdString());
    // No index simply means no drafts, whereas an index that is present but damaged throws.
    if (!text) {
        co_return Drafts{};
    }
    const Json rows = json::parse(*text, kIndexBroken);
    if (!rows.is_array() || rows.size() > static_cast<std::size_t>(kMaxDrafts)) {
        throw StateException(kIndexBroken);
    }
    Drafts drafts;
    for (const Json& row : rows) {
        if (!row.is_object()) {
            throw StateException(kRowBroken);
        }
        auto reading = readRow(state, row, false);
        drafts.push_back(co_await std::move(reading));
        check(guard);
    }
    // Rows that load one by one can still break a rule together, such as a video next to an image.
    validate(drafts);
    co_return drafts;
}

QCoro::Task<AttachmentDraft> PostMediaDraftStore::readRow(std::shared_ptr<State> state, Json row,
                                                          bool nested) {
    std::shared_ptr<const AttachmentDraft> original;
    const auto originalRow = row.find("original");
    if (originalRow != row.end() && !originalRow->is_null()) {
        // `nested` is true only for the recursive call below, which stops an original from having
        // its own.
        if (!originalRow->is_object() || nested) {
            throw StateException(kOriginalBroken);
        }
        auto reading = readRow(state, *originalRow, true);
        original = std::make_shared<const AttachmentDraft>(co_await std::move(reading));
    }
    const auto pathValue = row.find("path");
    const bool hasPath = pathValue != row.end() && !pathValue->is_null();
    const std::optional<QString> path =
        hasPath && pathValue->is_string()
            ? std::optional(QString::fromStdString(pathValue->get<std::string>()))
            : std::nullopt;
    const auto kindValue = row.find("kind");
    // A row without a kind is a video if it has a path and an image if not. A kind that is present
    // but not a string, null included, becomes empty and is refused below.
    QString kind = hasPath ? QStringLiteral("video") : QStringLiteral("image");
    if (kindValue != row.end()) {
        kind = kindValue->is_string() ? QString::fromStdString(kindValue->get<std::string>()) : QString();
    }
    if (!isMediaKind(kind) || (original && original->kind != kind)) {
        throw StateException(kBadKind);
    }
    AttachmentDraft draft;
    draft.kind = kind;
    draft.name = textOf(row, "name")
                     .value_or(kind == u"video" ? QStringLiteral("video.mp4") : QStringLiteral("image"));
    draft.durationSeconds = integerOf(row, "durationSeconds");
    draft.videoCoverMs = integerOf(row, "videoCoverMs");
    const std::optional<QString> key = textOf(row, "key");
    draft.original = original;
    if (!path) {
        if (!key) {
            throw StateException(kMissingKey);
        }
        auto loading = state->cache.get(group(), *key);
        const std::optional<QByteArray> bytes = co_await std::move(loading);
        requireOwner(state->owner);
        // An empty cache entry counts as missing, like one whose bytes no longer match their
        // digest.
        bool usable = bytes && !bytes->isEmpty();
        if (usable && isDigest(*key)) {
            auto checking = api::mediaDigestMatches(*bytes, *key);
            usable = co_await std::move(checking);
            requireOwner(state->owner);
        }
        if (!usable) {
            throw StateException(kMissingMedia);
        }
        draft.bytes = *bytes;
        co_return draft;
    }
    const auto byteSize = row.find("byteSize");
    if (kind != u"video" || byteSize == row.end() || !byteSize->is_number_integer()) {
        throw StateException(kBadVideoRow);
    }
    const std::int64_t size = byteSize->get<std::int64_t>();
    auto hashing = api::attachmentFileDigest(*path, size);
    const QString digest = co_await std::move(hashing);
    requireOwner(state->owner);
    // A row without a key skips this comparison; otherwise a file whose content differs from what
    // was saved is refused.
    if (key && isDigest(*key) && *key != digest) {
        throw StateException(kVideoChanged);
    }
    draft.path = path;
    draft.byteSize = size;
    co_return draft;
}

}  // namespace corvena::media

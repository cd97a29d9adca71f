// Local copies of the videos the user posted from this device, so that the
// own post plays from disk here instead of from the network. The index maps
// an uploaded media id to the copy's SHA-256, size and content type (at most
// 40 entries, oldest first); the copies lie in the media cache group
// "post-video-source" under their SHA-256, one file per content.
#include <QRegularExpression>
#include <QSet>
#include <cmath>

#include "core/api/guards/repository_guards.h"
#include "core/api/media/media_digest.h"
#include "core/api/records/social_image_record.h"
#include "core/base/errors.h"
#include "core/media/media_cache.h"
#include "core/model/cos_media_url.h"
#include "core/repository/server/api_social_repository.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

const QString kVideoGroup = QStringLiteral("post-video-source");
constexpr int kMaxLocalVideos = 40;
// 1024 * 1024 * 1024 bytes. readLocalVideo accepts exactly this size and refuses one byte more.
constexpr std::int64_t kMaxVideoBytes = 1073741824;

// The SHA-256 serves twice: as the key of the file in the cache group and as the checksum its
// content is tested against. toJson writes the form that readLocalVideo reads back.
struct LocalVideo {
    QString sha256;
    std::int64_t byteSize = 0;
    QString mime;

    Json toJson() const {
        return Json{{"sha256", sha256.toStdString()}, {"byteSize", byteSize}, {"mime", mime.toStdString()}};
    }
};

// A stored source, or none for anything that does not read as one.
std::optional<LocalVideo> readLocalVideo(const Json& value) {
    // Lowercase digits alone match, so a digest in capitals is refused. Being static, the pattern
    // is compiled once.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto sha = value.find("sha256");
    const auto size = value.find("byteSize");
    const auto mime = value.find("mime");
    // Each iterator is compared with end() before its type is asked for, because an end iterator
    // must not be dereferenced.
    if (sha == value.end() || !sha->is_string() || size == value.end() || !size->is_number() ||
        mime == value.end() || !mime->is_string()) {
        return std::nullopt;
    }
    // Read as a double so that integers and fractions both pass the range test before the cast:
    // 1.5 is stored as 1, while 0, negative and non-finite values are refused. Testing first keeps
    // the conversion to int64 within range.
    const double bytes = size->get<double>();
    const QString hash = QString::fromStdString(sha->get<std::string>());
    const QString type = QString::fromStdString(mime->get<std::string>());
    if (!digest.match(hash).hasMatch() || !std::isfinite(bytes) || bytes < 1 ||
        bytes > static_cast<double>(kMaxVideoBytes) || !type.startsWith(u"video/")) {
        return std::nullopt;
    }
    return LocalVideo{hash, static_cast<std::int64_t>(bytes), type};
}

}  // namespace

QString ApiSocialRepository::_localPostVideosKey() const {
    return QStringLiteral("corvena_local_post_video_sources_v2:") + _namespace;
}

// Goes by the ending alone, in any case: "Clip.MOV" gives video/quicktime, and a name without a
// known ending counts as MP4. All results start with "video/", as readLocalVideo demands.
QString ApiSocialRepository::_videoMimeForName(const QString& name) {
    const QString lower = name.toLower();
    if (lower.endsWith(u".webm")) {
        return QStringLiteral("video/webm");
    }
    if (lower.endsWith(u".mov") || lower.endsWith(u".m4v")) {
        return QStringLiteral("video/quicktime");
    }
    return QStringLiteral("video/mp4");
}

// Applies one change to the stored index: read, mutate, save, then rebuild the copy in memory. The
// whole sequence runs as one job of _localVideoIndexWrites, and a mutation that throws leaves the
// stored index as it was.
QCoro::Task<void> ApiSocialRepository::_writeLocalVideoIndex(
    std::function<QCoro::Task<void>(Json&)> mutation) {
    const std::weak_ptr<int> life = _life;
    auto writing = _localVideoIndexWrites.run([this, life, mutation]() -> QCoro::Task<void> {
        try {
            if (life.expired()) {
                throw StateException(guard_text::kDisposed);
            }
            const std::string key = _localPostVideosKey().toStdString();
            // A missing index, broken JSON or a value that is no object all start as an empty
            // index, so damage is replaced at the next save instead of blocking it.
            Json index = Json::object();
            if (const auto stored = _preferences.getString(key)) {
                if (auto parsed = json::tryParse(*stored); parsed && parsed->is_object()) {
                    index = std::move(*parsed);
                }
            }
            auto mutating = mutation(index);
            co_await std::move(mutating);
            // The mutation may have waited on the cache, so life is checked again before the
            // preferences are touched.
            if (life.expired()) {
                throw StateException(guard_text::kDisposed);
            }
            if (!_preferences.set(key, index.dump())) {
                throw StateException("本地视频索引未能保存");
            }
            // Rebuilt after the save succeeded, so memory does not run ahead of the preferences.
            // Entries that readLocalVideo refuses are left out here.
            _localPostVideos.clear();
            for (const auto& [mediaId, value] : index.items()) {
                if (const auto source = readLocalVideo(value)) {
                    _localPostVideos.insert_or_assign(QString::fromStdString(mediaId), source->toJson());
                }
            }
        } catch (...) {
            if (!life.expired()) {
                _mediaCache->diagnostics().count(QStringLiteral("video.localIndexWriteFailure"));
            }
            // Counted and still passed on, so the caller decides whether a failed index matters.
            throw;
        }
    });
    co_await std::move(writing);
}

// Hashes the file, copies it into the cache, then enters it in the index. The copy comes first, so
// the index is not told of a file that was not stored. Drafts that are no video or have no file
// path are ignored.
QCoro::Task<void> ApiSocialRepository::_rememberLocalPostVideo(QString mediaId, AttachmentDraft draft) {
    if (draft.kind != u"video" || !draft.path) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    const std::int64_t size = draft.size();
    auto hashing = api::attachmentFileDigest(*draft.path, size);
    const QString sha256 = co_await std::move(hashing);
    if (life.expired()) {
        co_return;
    }
    const LocalVideo source{sha256, size, _videoMimeForName(draft.name)};
    auto copying = _mediaCache->copyFile(kVideoGroup, sha256, *draft.path, size);
    const std::optional<QString> copied = co_await std::move(copying);
    // A copy that was not made ends the work without an error; the video then simply has no local
    // source.
    if (life.expired() || !copied) {
        co_return;
    }
    auto writing = _writeLocalVideoIndex([this, life, mediaId, source](Json& index) -> QCoro::Task<void> {
        Json kept = Json::object();
        for (const auto& [id, value] : index.items()) {
            const auto existing = readLocalVideo(value);
            // Entries that do not read, and below those whose file has left the cache, are not
            // carried over, so each new video also tidies the index.
            if (!existing) {
                continue;
            }
            auto looking =
                _mediaCache->pathFor(kVideoGroup, existing->sha256, existing->byteSize, std::nullopt, false);
            const std::optional<QString> path = co_await std::move(looking);
            if (life.expired()) {
                throw StateException(guard_text::kDisposed);
            }
            if (path) {
                kept[id] = value;
            }
        }
        // An id posted before is replaced, not counted twice: 40 entries including this id stay
        // 40.
        kept.erase(mediaId.toStdString());
        kept[mediaId.toStdString()] = source.toJson();
        // Runs after the new entry is in: 40 others plus this one make 41, so one is taken from
        // the front and the loop stops at 40.
        while (kept.size() > static_cast<std::size_t>(kMaxLocalVideos)) {
            kept.erase(kept.begin());
        }
        // Collected after the trimming, so files of dropped entries are not on the list of files
        // to keep. The set holds contents, not ids: two ids with the same SHA-256 ask for one
        // file, which stays while either entry does.
        QSet<QString> files;
        for (const auto& [id, value] : kept.items()) {
            if (const auto entry = readLocalVideo(value)) {
                files.insert(entry->sha256);
            }
        }
        auto retaining = _mediaCache->retainKeys(kVideoGroup, files);
        co_await std::move(retaining);
        // The old index is replaced at the very end. If the cache calls above throw,
        // _writeLocalVideoIndex saves nothing.
        index = std::move(kept);
    });
    co_await std::move(writing);
}

// Removes one id from the index, and its file too when no other entry shares the content. An
// unknown id changes nothing, though the index is still written back.
QCoro::Task<void> ApiSocialRepository::_forgetLocalPostVideo(QString mediaId) {
    auto writing = _writeLocalVideoIndex([this, mediaId](Json& index) -> QCoro::Task<void> {
        const std::string id = mediaId.toStdString();
        const auto found = index.find(id);
        if (found == index.end()) {
            co_return;
        }
        const auto removed = readLocalVideo(*found);
        index.erase(id);
        // An entry that does not read names no file that could be removed; dropping it from the
        // index is all there is to do.
        if (!removed) {
            co_return;
        }
        // If ids A and B share a digest, forgetting A keeps the file for B, and forgetting B
        // afterwards removes it.
        for (const auto& [other, value] : index.items()) {
            if (const auto entry = readLocalVideo(value); entry && entry->sha256 == removed->sha256) {
                co_return;
            }
        }
        auto removing = _mediaCache->remove(kVideoGroup, removed->sha256);
        co_await std::move(removing);
    });
    co_await std::move(writing);
}

// Finds the entry for a media id, in memory first and then in the preferences, and returns it if
// the cached file still matches its digest. A copy that fails the test is forgotten, so the next
// call finds no entry for it.
QCoro::Task<std::optional<Json>> ApiSocialRepository::_localPostVideoSource(QString mediaId) {
    const std::weak_ptr<int> life = _life;
    // An empty job that takes its place among the index writes, so the lookup below does not run
    // ahead of a change queued before it.
    auto waiting = _localVideoIndexWrites.run([]() -> QCoro::Task<void> { co_return; });
    co_await std::move(waiting);
    if (life.expired()) {
        co_return std::nullopt;
    }
    std::optional<LocalVideo> source;
    if (const auto found = _localPostVideos.find(mediaId); found != _localPostVideos.end()) {
        source = readLocalVideo(found->second);
    } else {
        const auto stored = _preferences.getString(_localPostVideosKey().toStdString());
        const auto parsed = stored ? json::tryParse(*stored) : std::nullopt;
        if (!parsed || !parsed->is_object()) {
            co_return std::nullopt;
        }
        const auto entry = parsed->find(mediaId.toStdString());
        if (entry != parsed->end()) {
            source = readLocalVideo(*entry);
        }
        // Remembered so that the next lookup for this id does not parse the whole index again.
        if (source) {
            _localPostVideos.insert_or_assign(mediaId, source->toJson());
        }
    }
    if (!source) {
        co_return std::nullopt;
    }
    auto looking = _mediaCache->pathFor(kVideoGroup, source->sha256, source->byteSize);
    const std::optional<QString> path = co_await std::move(looking);
    bool intact = false;
    if (!life.expired() && path) {
        // The digest is passed twice on purpose: first as the key of the file, last as the
        // checksum expected of its content.
        auto checking =
            _mediaCache->matchesSha256(kVideoGroup, source->sha256, source->byteSize, source->sha256);
        intact = co_await std::move(checking);
    }
    if (life.expired()) {
        co_return std::nullopt;
    }
    if (intact) {
        co_return source->toJson();
    }
    // Missing or altered: the index forgets it.
    try {
        // The answer is "no local source" whether or not the forgetting works, and
        // _writeLocalVideoIndex has already counted its failure, so the exception ends here.
        auto forgetting = _forgetLocalPostVideo(mediaId);
        co_await std::move(forgetting);
    } catch (...) {
    }
    co_return std::nullopt;
}

// Adds the file's path to the source that _localPostVideoSource has verified. Images and videos
// without an intact copy give no value, and so does a repository disposed during the wait.
QCoro::Task<std::optional<Json>> ApiSocialRepository::postVideoLocalSource(model::SocialImage image) {
    if (!image.isVideo()) {
        co_return std::nullopt;
    }
    _requireActive();
    const std::weak_ptr<int> life = _life;
    auto reading = _localPostVideoSource(image.id);
    const std::optional<Json> source = co_await std::move(reading);
    if (!source || life.expired()) {
        co_return std::nullopt;
    }
    const QString sha256 = QString::fromStdString(source->at("sha256").get<std::string>());
    const std::int64_t size = source->at("byteSize").get<std::int64_t>();
    // The source carries no path, so it is asked for once more; the file may also have left the
    // cache since the check.
    auto looking = _mediaCache->pathFor(kVideoGroup, sha256, size);
    const std::optional<QString> path = co_await std::move(looking);
    if (!path || life.expired()) {
        co_return std::nullopt;
    }
    co_return Json{{"path", path->toStdString()},
                   {"sha256", sha256.toStdString()},
                   {"size", size},
                   {"mime", source->at("mime")}};
}

// Returns the image unchanged when it has no download URL or its URL is still fresh by the
// repository's clock; otherwise it is read anew from the server's manifest.
QCoro::Task<model::SocialImage> ApiSocialRepository::refreshPostVideo(model::SocialImage image) {
    _requireActive();
    const model::MediaHostRules hosts = mediaHostRules();
    if (image.downloadUrl.isEmpty() || model::isFreshCosMediaUrl(image.downloadUrl, hosts, *_options.clock)) {
        co_return image;
    }
    // Taken before the request and compared after it, so an answer that was asked for under an
    // earlier privacy epoch is not returned under the current one. The life check must come first,
    // since the comparison reads a member.
    const qint64 epoch = _privacyEpoch;
    const auto client = _client;
    const std::weak_ptr<int> life = _life;
    auto asking = client->socialMediaManifest(image.id);
    const Json manifest = co_await std::move(asking);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    const model::SocialImage refreshed = api::readSocialImage(manifest, hosts);
    _requirePrivacyEpoch(epoch);
    co_return refreshed;
}

}  // namespace corvena::repository::server

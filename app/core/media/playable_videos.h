#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/async_result.h"
#include "core/api/media/video_stream_download.h"
#include "core/media/image_address.h"
#include "core/model/message_parts.h"

namespace corvena::repository {
class VideoCacheProgress;
}

namespace corvena::media {

class MediaCache;

// Hands the video player a complete local file whose name ends in the
// extension of its content type: a file that already does is used as it is,
// any other gets a verified sibling copy "<path>.<sha256><ext>". Requests for
// the same file and parameters share one preparation. UI thread only.
class VideoPlaybackPaths {
public:
    static constexpr const char* kIncomplete = "Incomplete video cache";
    static constexpr const char* kChanged = "Video changed during copy";

    // ".mov" for "video/quicktime", ".webm" for "video/webm", else ".mp4"
    // (compared in lower case, before any ";").
    static QString extensionFor(const QString& contentType);

    VideoPlaybackPaths() = default;
    // Fails the waiters of preparations still running.
    ~VideoPlaybackPaths();
    VideoPlaybackPaths(const VideoPlaybackPaths&) = delete;
    VideoPlaybackPaths& operator=(const VideoPlaybackPaths&) = delete;

    // An http(s) address comes back unchanged; "file://" addresses become paths.
    QCoro::Task<QString> ensure(QString pathOrUrl, QString contentType, std::int64_t byteSize,
                                std::optional<QString> sha256Hex = std::nullopt);

private:
    using Job = std::shared_ptr<api::AsyncResult<QString>>;
    QCoro::Task<void> run(QString key, QString path, QString contentType, std::int64_t byteSize,
                          std::optional<QString> sha256Hex, Job job);
    static QCoro::Task<QString> prepare(QString path, QString contentType, std::int64_t byteSize,
                                        std::optional<QString> sha256Hex);

    std::map<QString, Job> _jobs;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

// What the video side needs of the repository that owns it.
struct VideoAccess {
    // Throw the repository's guard failures.
    std::function<void(const QString& chatId)> requireMember;
    std::function<qint64()> privacyEpoch;
    std::function<qint64(const QString& chatId)> accessRevision;
    // The server's descriptions of an attachment (as the server stores it).
    std::function<QCoro::Task<api::Json>(model::MessageAttachment)> downloadInfo;
    std::function<QCoro::Task<api::Json>(model::MessageAttachment)> playback;
    // A GET straight into a file, with its checks.
    std::function<QCoro::Task<void>(api::VideoStreamDownload, api::TransferProgress)> stream;
    // The verified bytes of a plain attachment.
    std::function<QCoro::Task<QByteArray>(model::MessageAttachment)> downloadAttachment;
    // Who may see the token; asked each time, the API origin may move.
    std::function<MediaRequestPolicy()> requestPolicy;
    std::function<model::MediaHostRules()> hostRules;
    std::function<QString()> accessToken;
    // Starts a frame grab of the file unless the attachment has a thumbnail in memory.
    std::function<void(const model::MessageAttachment&, const QString& path)> thumbnailFromFile;
    // Encrypted attachments (none: refused as not available): the opened
    // plaintext file of one in the media cache, and a verified container
    // opened into a new private file that the caller moves or deletes.
    std::function<QCoro::Task<QString>(model::MessageAttachment)> sealedFile;
    std::function<QCoro::Task<QString>(QString containerPath, model::MessageAttachment)> openSealed;
};

// The playable copies of the account's chat videos in the media cache: one
// download per video shared by every caller, verified while it streams and
// moved into the chat's cache group under a name with the right extension;
// background caching of received videos (two at a time, twenty waiting);
// recovery from a failed playback through the server's H.264 variant or a
// fresh download; and the caching progress of every video (0 to 1, throttled
// to one update per 100 ms). Every step that waits is followed by the access
// check: privacy epoch, membership and the chat's access revision. UI thread
// only; disposing it drops the waiting background jobs, and destroying it
// fails the waiters of downloads still running.
class PlayableVideos {
public:
    static constexpr std::int64_t kMaximumVideo = 1073741824;  // 1 GiB
    static constexpr int kRunningJobs = 2;
    static constexpr int kWaitingJobs = 20;
    static constexpr std::chrono::milliseconds kProgressGap{100};
    static constexpr const char* kAccessChanged = "会话权限已变化";
    static constexpr const char* kPrivacyChanged = "访问权限已变化，请重新加载";
    static constexpr const char* kIdentityMismatch = "视频下载身份不匹配";
    static constexpr const char* kNoTempFolder = "无法创建视频缓存目录";
    static constexpr const char* kStoreFailed = "视频缓存保存失败，请检查储存空间后重试";
    static constexpr const char* kRawStoreFailed = "视频无法保存到本地，请检查储存空间后重试";
    static constexpr const char* kNoSealedTempFolder = "无法创建加密视频缓存目录";
    static constexpr const char* kSealedStoreFailed = "加密视频缓存保存失败，请检查储存空间后重试";

    PlayableVideos(MediaCache& cache, VideoAccess access, repository::VideoCacheProgress& progress);
    ~PlayableVideos();
    PlayableVideos(const PlayableVideos&) = delete;
    PlayableVideos& operator=(const PlayableVideos&) = delete;

    static QString playableKey(const model::MessageAttachment& attachment);
    static QString h264Key(const model::MessageAttachment& attachment);
    // The chat id, the attachment id and the lower-case SHA-256, joined by colons.
    static QString flightKey(const model::MessageAttachment& attachment);

    // The path the player opens: a video's playable copy, else the verified
    // attachment file under a name with the right extension.
    QCoro::Task<QString> playbackLocation(model::MessageAttachment attachment);
    // The cached playable file, else its download (promoting a waiting background job).
    QCoro::Task<QString> resolvePlayablePath(model::MessageAttachment attachment);
    // After the player failed: the H.264 variant of an intact plain copy, else
    // everything thrown away and downloaded again; none for a non-video.
    QCoro::Task<std::optional<QString>> recover(model::MessageAttachment attachment);
    // Background caching of a received video; ends when its job ends (or at once).
    QCoro::Task<void> cacheIncoming(model::MessageAttachment attachment);
    // One playable download per video; `promote` takes a waiting background
    // job of the same video out of the queue and completes it with this one.
    QCoro::Task<QString> ensurePlayable(model::MessageAttachment attachment, bool promote = false);
    // The playable copy, or for a plain video its non-empty H.264 variant; never fails.
    QCoro::Task<std::optional<QString>> cachedPlayablePath(model::MessageAttachment attachment);
    // A local file to take a frame from: the playable copy, else the raw copy.
    QCoro::Task<std::optional<QString>> cachedVideoFile(model::MessageAttachment attachment);
    // The server's H.264 re-encoding cached beside the video; none when the
    // server has none or it could not be fetched; 401, 403, 404 and 410 pass on.
    QCoro::Task<std::optional<QString>> downloadH264Variant(model::MessageAttachment attachment);
    // Deletes the playable copies (all three extensions) and the H.264 variant.
    QCoro::Task<void> removePlayable(model::MessageAttachment attachment);

    // Publishes a fraction (clamped to 0..1) or, with none, removes the entry.
    void setProgress(const model::MessageAttachment& attachment, std::optional<double> fraction);
    // While set (a cache clear runs) no background job is queued.
    void setClearing(bool clearing) { _clearing = clearing; }
    int runningJobs() const { return _running; }
    // Ends when every playable download and every background job running now
    // (not those still waiting for a slot) has ended, however it ended.
    QCoro::Task<void> loadsSettled() const;
    int waitingJobs() const { return static_cast<int>(_queue.size()); }
    VideoPlaybackPaths& playbackPaths() { return _paths; }
    // Completes every waiting background job without running it; nothing new starts.
    void dispose();

private:
    struct Guard {
        QString chatId;
        qint64 epoch = 0;
        qint64 revision = 0;
    };
    struct Waiting {
        model::MessageAttachment attachment;
        std::shared_ptr<api::AsyncResult<bool>> completion;
        QString key;
    };
    using Flight = std::shared_ptr<api::AsyncResult<QString>>;

    Guard capture(const QString& chatId) const;
    // Throws when the life ended or access moved since `guard`.
    void check(const Guard& guard, const std::weak_ptr<int>& life) const;
    QCoro::Task<QString> job(model::MessageAttachment attachment);
    QCoro::Task<void> runFlight(model::MessageAttachment attachment, Flight flight,
                                std::shared_ptr<api::AsyncResult<bool>> promoted);
    QCoro::Task<QString> downloadPlain(model::MessageAttachment attachment, Guard guard);
    // The container (cached or downloaded), opened and moved into the playable copy.
    QCoro::Task<QString> downloadSealed(model::MessageAttachment attachment, Guard guard);
    QCoro::Task<void> runBackground(Waiting waiting);
    void drain();
    // The server's download target of the attachment, checked against it.
    QCoro::Task<api::VideoStreamDownload> downloadTarget(model::MessageAttachment attachment);
    void thumbnailFrom(const model::MessageAttachment& attachment, const QString& path);

    MediaCache& _cache;
    VideoAccess _access;
    repository::VideoCacheProgress& _progress;
    VideoPlaybackPaths _paths;
    std::map<QString, Flight> _flights;
    std::deque<Waiting> _queue;
    std::map<QString, std::shared_ptr<api::AsyncResult<bool>>> _jobs;  // queued or running
    int _running = 0;
    bool _clearing = false;
    bool _disposed = false;
    std::map<QString, std::chrono::steady_clock::time_point> _progressTimes;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::media

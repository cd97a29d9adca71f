#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "embedding/binary_messenger.h"
#include "embedding/method_channel.h"
#include "host/media_backend.h"

namespace corvena::host {

struct CompressRequest;

// The channel "ruvex/video-edit": looks into local videos ("inspect"),
// grabs frames ("frame") and exports trimmed, cropped, turned and smaller
// copies ("compress", one at a time, cancelled by "cancel"), reporting
// "compressionProgress" while an export runs. Media work runs on a worker
// thread (inspect and frame, in order) and an export thread; replies and
// progress calls are made on the thread that created the editor. Every call
// is answered exactly once: calls still open when the editor goes are
// answered "shutting_down".
class WindowsVideoEditor {
public:
    static constexpr const char* kChannelName = "ruvex/video-edit";

    // `messenger` may be null (no channel). Exports are written into
    // `stagingFolder`; videos are read and written through `media`.
    WindowsVideoEditor(embedding::BinaryMessenger* messenger, QString stagingFolder,
                       media::MediaBackend& media);
    ~WindowsVideoEditor();
    WindowsVideoEditor(const WindowsVideoEditor&) = delete;
    WindowsVideoEditor& operator=(const WindowsVideoEditor&) = delete;

    void HandleMethodCall(const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result);

    // The attachment staging folder of this user: where the app stages its
    // own attachments too.
    static QString defaultStagingFolder();

private:
    class PendingReply;
    using SharedReply = std::shared_ptr<PendingReply>;
    using Task = std::function<void()>;

    SharedReply share(std::unique_ptr<embedding::MethodResult> result);
    void enqueueJob(Task job);
    void startExport(CompressRequest request, SharedReply reply);

    void RunInspect(const QString& path, bool wantThumbnail, std::int64_t positionMs, std::int32_t maxEdge,
                    const SharedReply& reply);
    void RunFrame(const QString& path, std::int64_t positionMs, std::int32_t maxEdge,
                  const SharedReply& reply);
    void RunCompress(const CompressRequest& request, const SharedReply& reply);
    void ReportCompressionProgress(std::int32_t percent);

    void postSuccess(const SharedReply& reply, embedding::EncodableValue value);
    void postError(const SharedReply& reply, const char* code, const char* message);
    void PostToPlatformThread(Task task);
    void DrainDispatchQueue();
    void WorkerLoop();

    QString _stagingFolder;
    media::MediaBackend& _media;
    std::unique_ptr<embedding::MethodChannel> _channel;
    // Lives on the creating thread; tasks reach that thread through it.
    std::unique_ptr<QObject> _dispatcher;
    std::atomic<bool> _shuttingDown{false};
    std::atomic<bool> _cancelRequested{false};
    std::atomic<bool> _exportRunning{false};

    std::mutex _dispatchMutex;
    std::deque<Task> _dispatchQueue;

    std::mutex _jobMutex;
    std::condition_variable _jobCondition;
    std::deque<Task> _jobQueue;
    std::thread _worker;

    std::mutex _exportMutex;
    std::thread _exportThread;

    // Calls taken and maybe not answered yet (creating thread only).
    std::vector<std::weak_ptr<PendingReply>> _openReplies;
};

}  // namespace corvena::host

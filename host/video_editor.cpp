/*
 * Answers video calls from a method channel without blocking the thread they arrive on. "inspect"
 * and "frame" are queued for one worker thread, "compress" gets a thread of its own, and "cancel"
 * sets a flag that the export polls. The reply travels with its job; when the job is done, a task
 * goes into `_dispatchQueue`, and `_dispatcher` runs it on the editor's thread, where replies and
 * progress enter the channel. `_shuttingDown` stops these stages, after which the destructor joins
 * both threads and answers the calls still open.
 */
#include "host/video_editor.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>

#include "embedding/local_data_folder.h"
#include "host/video_edit_arguments.h"
#include "host/video_export.h"
#include "host/video_frame_access.h"

namespace corvena::host {

using embedding::EncodableMap;
using embedding::EncodableValue;
using embedding::MethodCall;
using embedding::MethodResult;

// One call's answer, shared by the tasks that carry the call between threads
// and answered on the editor's thread only.
class WindowsVideoEditor::PendingReply {
public:
    explicit PendingReply(std::unique_ptr<MethodResult> result) : _result(std::move(result)) {}

    bool answered() const { return _result->answered(); }
    void success(const EncodableValue& value) { _result->success(value); }
    void error(const char* code, const char* message) { _result->error(code, message); }

private:
    std::unique_ptr<MethodResult> _result;
};

namespace {

constexpr std::int64_t kMinEdge = 64;
constexpr std::int64_t kMaxEdge = 1280;

std::int32_t edgeArgument(const EncodableValue& arguments, std::int64_t fallback) {
    // Clamped as a 64-bit value before it is narrowed, so a huge number cannot wrap around: 5000
    // gives 1280 and 0 gives 64.
    return static_cast<std::int32_t>(
        std::clamp(GetInt64Argument(arguments, "maxEdge", fallback), kMinEdge, kMaxEdge));
}

}  // namespace

WindowsVideoEditor::WindowsVideoEditor(embedding::BinaryMessenger* messenger, QString stagingFolder,
                                       media::MediaBackend& media)
    : _stagingFolder(std::move(stagingFolder)), _media(media), _dispatcher(std::make_unique<QObject>()) {
    // Without a messenger there is no channel; the later uses of `_channel` check for that.
    if (messenger != nullptr) {
        _channel = std::make_unique<embedding::MethodChannel>(*messenger, kChannelName);
        _channel->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            HandleMethodCall(call, std::move(result));
        });
    }
    // Started last, once the channel is set up.
    _worker = std::thread([this] { WorkerLoop(); });
}

WindowsVideoEditor::~WindowsVideoEditor() {
    // Set before the joins: a running export sees either flag through its stop hook, and tasks
    // posted from now on are dropped.
    _shuttingDown = true;
    _cancelRequested = true;
    // Held here so that dropping the queued tasks below does not let the
    // calls go unanswered.
    std::vector<SharedReply> open;
    for (const auto& weak : _openReplies) {
        if (SharedReply reply = weak.lock()) {
            open.push_back(std::move(reply));
        }
    }
    if (_channel) {
        // The handler captures `this`, so it is detached before the state it uses is taken apart.
        _channel->setMethodCallHandler({});
    }
    {
        // Taking the mutex after setting the flag also closes the gap between the worker's check
        // and its wait: the worker either sees the flag or is already waiting when the
        // notification comes.
        const std::lock_guard lock(_jobMutex);
        _jobQueue.clear();
    }
    _jobCondition.notify_all();
    if (_worker.joinable()) {
        _worker.join();
    }
    {
        // `RunCompress` does not take this mutex, so joining while holding it cannot deadlock.
        const std::lock_guard lock(_exportMutex);
        if (_exportThread.joinable()) {
            _exportThread.join();
        }
    }
    // Both threads have ended, so nothing can use the dispatcher any more. Deleting it also
    // discards its queued `DrainDispatchQueue` calls, which would otherwise run on a destroyed
    // editor.
    _dispatcher.reset();
    {
        const std::lock_guard lock(_dispatchMutex);
        _dispatchQueue.clear();
    }
    // This includes calls whose job had finished but whose answer was still waiting in the
    // dispatch queue. It has to happen before the channel goes.
    for (const SharedReply& reply : open) {
        if (!reply->answered()) {
            reply->error("shutting_down", "Video editor is shutting down");
        }
    }
    _channel.reset();
}

QString WindowsVideoEditor::defaultStagingFolder() {
    const QString data = embedding::localDataFolder();
    // An unknown data folder gives an empty string, not "/attachment-staging" at the file system's
    // root.
    return data.isEmpty() ? QString() : data + QStringLiteral("/attachment-staging");
}

// Keeps a weak pointer to the reply, so the destructor can find open calls while the tasks remain
// the owners. Expired entries are removed on each call, which keeps the list from growing with the
// number of past calls.
WindowsVideoEditor::SharedReply WindowsVideoEditor::share(std::unique_ptr<MethodResult> result) {
    auto reply = std::make_shared<PendingReply>(std::move(result));
    std::erase_if(_openReplies, [](const std::weak_ptr<PendingReply>& weak) { return weak.expired(); });
    _openReplies.push_back(reply);
    return reply;
}

void WindowsVideoEditor::HandleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // Handled before the argument check because it needs no arguments. It succeeds at once,
    // whether or not an export runs; a cancelled export still answers its own call.
    if (call.method == "cancel") {
        _cancelRequested = true;
        result->success();
        return;
    }
    const EncodableValue& arguments = call.arguments;
    if (!arguments.is<EncodableMap>()) {
        result->error("bad_arguments", "Missing video edit arguments");
        return;
    }
    const bool known = call.method == "inspect" || call.method == "frame" || call.method == "compress";
    if (!known) {
        result->notImplemented();
        return;
    }
    const QString path = PathFromArgument(GetStringArgument(arguments, "path"));
    // Also reached when the key is missing, the text is not valid UTF-8 or the URI names no local
    // file.
    if (path.isEmpty()) {
        result->error("invalid_path", "Video path is empty");
        return;
    }
    if (call.method == "inspect") {
        // Naming either key asks for a picture, even with a null value; the defaults 0 and 480
        // then apply.
        const bool wantThumbnail = HasArgument(arguments, "positionMs") || HasArgument(arguments, "maxEdge");
        const std::int64_t position = GetInt64Argument(arguments, "positionMs", 0);
        const std::int32_t maxEdge = edgeArgument(arguments, 480);
        // The job runs after this call has returned, so it holds copies of the values and no
        // reference to `arguments`.
        enqueueJob([this, path, wantThumbnail, position, maxEdge, reply = share(std::move(result))] {
            RunInspect(path, wantThumbnail, position, maxEdge, reply);
        });
        return;
    }
    if (call.method == "frame") {
        const std::int64_t position = GetInt64Argument(arguments, "positionMs", 0);
        const std::int32_t maxEdge = edgeArgument(arguments, 360);
        enqueueJob([this, path, position, maxEdge, reply = share(std::move(result))] {
            RunFrame(path, position, maxEdge, reply);
        });
        return;
    }
    // "compress": one export at a time.
    if (_exportRunning.exchange(true)) {
        result->error("busy", "Another video export is already running");
        return;
    }
    // Reset only after the flag has been won, so a refused call cannot undo a cancel meant for the
    // running export.
    _cancelRequested = false;
    CompressRequest request;
    request.path = path;
    request.startMs = GetInt64Argument(arguments, "startMs", 0);
    request.endMs = GetInt64Argument(arguments, "endMs", 0);
    request.removeAudio = GetBoolArgument(arguments, "removeAudio", false);
    request.rotationDegrees =
        NormalizeRotation(static_cast<std::int32_t>(GetInt64Argument(arguments, "rotationDegrees", 0)));
    request.aspectRatio = GetPositiveDoubleArgument(arguments, "aspectRatio");
    startExport(std::move(request), share(std::move(result)));
}

void WindowsVideoEditor::enqueueJob(Task job) {
    {
        const std::lock_guard lock(_jobMutex);
        _jobQueue.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken worker does not have to wait for it.
    _jobCondition.notify_one();
}

void WindowsVideoEditor::startExport(CompressRequest request, SharedReply reply) {
    const std::lock_guard lock(_exportMutex);
    // The previous export has cleared its flag and is only returning.
    if (_exportThread.joinable()) {
        // Assigning to a thread object that is still joinable would terminate the program.
        _exportThread.join();
    }
    try {
        _exportThread =
            std::thread([this, request = std::move(request), reply] { RunCompress(request, reply); });
    } catch (const std::system_error&) {
        // `RunCompress` will not run, so its flag is cleared here. The lambda took a copy of
        // `reply`, which leaves this one usable, and the answer can be given directly because this
        // is the editor's thread.
        _exportRunning = false;
        reply->error("export_failed", "Unable to start video export");
    }
}

void WindowsVideoEditor::WorkerLoop() {
    while (true) {
        Task job;
        {
            std::unique_lock lock(_jobMutex);
            // The condition covers spurious wake-ups and jobs queued before the wait began. On
            // shutdown the loop ends even if jobs are left.
            _jobCondition.wait(lock, [this] { return _shuttingDown || !_jobQueue.empty(); });
            if (_shuttingDown) {
                return;
            }
            job = std::move(_jobQueue.front());
            _jobQueue.pop_front();
        }
        // Runs without the mutex, so new calls can be queued during a long job. The flag is read
        // again because shutdown may have begun since the check above.
        if (!_shuttingDown) {
            job();
        }
    }
}

void WindowsVideoEditor::RunInspect(const QString& path, bool wantThumbnail, std::int64_t positionMs,
                                    std::int32_t maxEdge, const SharedReply& reply) {
    const std::optional<std::int64_t> byteSize = CheckSourceFile(path);
    if (!byteSize) {
        postError(reply, "invalid_file", "Video file does not exist or is invalid");
        return;
    }
    std::unique_ptr<media::SourceReader> reader;
    VideoProbe probe;
    // Negative results mean failure. The order matters: `ProbeVideo` dereferences the reader,
    // which is there only after a successful open.
    if (OpenSourceReader(_media, path, reader) < 0 || ProbeVideo(*reader, probe) < 0) {
        postError(reply, "inspect_failed", "Unable to inspect video file");
        return;
    }
    QByteArray thumbnail;
    if (wantThumbnail) {
        // The result is ignored on purpose: without a picture the other facts are still worth
        // sending, and the answer just lacks "thumbnail".
        ExtractThumbnail(*reader, probe, positionMs, maxEdge, thumbnail);
    }
    // Released before the answer is posted, so this reader is gone when the caller acts on the
    // file.
    reader.reset();
    EncodableMap answer{
        {"width", static_cast<std::int32_t>(probe.displayWidth)},
        {"height", static_cast<std::int32_t>(probe.displayHeight)},
        {"durationMs", probe.durationMs},
        {"hasAudio", probe.hasAudio},
        {"byteSize", *byteSize},
    };
    if (!thumbnail.isEmpty()) {
        answer.emplace("thumbnail", embedding::ByteList(thumbnail.begin(), thumbnail.end()));
    }
    postSuccess(reply, std::move(answer));
}

void WindowsVideoEditor::RunFrame(const QString& path, std::int64_t positionMs, std::int32_t maxEdge,
                                  const SharedReply& reply) {
    if (!CheckSourceFile(path)) {
        postError(reply, "invalid_file", "Video file does not exist or is invalid");
        return;
    }
    std::unique_ptr<media::SourceReader> reader;
    VideoProbe probe;
    QByteArray thumbnail;
    // Unlike in `RunInspect`, the picture is the whole answer here, so failing to make one fails
    // the call.
    if (OpenSourceReader(_media, path, reader) < 0 || ProbeVideo(*reader, probe) < 0 ||
        !ExtractThumbnail(*reader, probe, positionMs, maxEdge, thumbnail) || thumbnail.isEmpty()) {
        postError(reply, "frame_failed", "Unable to extract video frame");
        return;
    }
    reader.reset();
    postSuccess(reply, EncodableMap{{"thumbnail", embedding::ByteList(thumbnail.begin(), thumbnail.end())}});
}

void WindowsVideoEditor::RunCompress(const CompressRequest& request, const SharedReply& reply) {
    // The stop hook joins cancel and shutdown, so the destructor can end an export the same way a
    // "cancel" call does.
    VideoExport exporter(request, _stagingFolder,
                         VideoExport::Hooks{
                             .stopRequested = [this] { return _cancelRequested || _shuttingDown; },
                             .progress = [this](std::int32_t percent) { ReportCompressionProgress(percent); },
                         },
                         _media);
    const ExportOutcome outcome = exporter.run();
    if (const auto* done = std::get_if<ExportedVideo>(&outcome)) {
        postSuccess(reply, EncodableMap{
                               {"path", done->path.toStdString()},
                               {"byteSize", done->byteSize},
                               {"compressed", true},
                               {"durationMs", done->durationMs},
                               {"extension", "mp4"},
                           });
    } else {
        const auto& failed = std::get<ExportFailure>(outcome);
        postError(reply, failed.code.c_str(), failed.message.c_str());
    }
    // Cleared after the answer is posted. From here a new export may start, and `startExport`
    // joins this thread first.
    _exportRunning = false;
}

void WindowsVideoEditor::ReportCompressionProgress(std::int32_t percent) {
    const std::int32_t value = std::clamp(percent, 0, 100);
    PostToPlatformThread([this, value] {
        // Checked when the task runs, since shutdown may have begun after it was posted.
        if (!_shuttingDown && _channel) {
            _channel->invokeMethod("compressionProgress", EncodableMap{{"percent", value}});
        }
    });
}

void WindowsVideoEditor::postSuccess(const SharedReply& reply, EncodableValue value) {
    PostToPlatformThread([reply, value = std::move(value)] { reply->success(value); });
}

void WindowsVideoEditor::postError(const SharedReply& reply, const char* code, const char* message) {
    // The texts are copied into the task: `RunCompress` passes pointers into a local outcome that
    // is gone by the time the task runs.
    PostToPlatformThread([reply, code = std::string(code), message = std::string(message)] {
        reply->error(code.c_str(), message.c_str());
    });
}

void WindowsVideoEditor::PostToPlatformThread(Task task) {
    // A dropped task does not lose its call, because the destructor answers replies that are still
    // open.
    if (_shuttingDown || !_dispatcher) {
        return;
    }
    {
        const std::lock_guard lock(_dispatchMutex);
        _dispatchQueue.push_back(std::move(task));
    }
    // A queued call runs in the event loop of the thread the dispatcher belongs to, which is the
    // one that built the editor. One call is queued per task, but the first may drain several
    // tasks; the later ones then find an empty queue.
    QMetaObject::invokeMethod(
        _dispatcher.get(), [this] { DrainDispatchQueue(); }, Qt::QueuedConnection);
}

void WindowsVideoEditor::DrainDispatchQueue() {
    std::deque<Task> tasks;
    {
        const std::lock_guard lock(_dispatchMutex);
        // Swapped out so that the tasks run without the mutex, and other threads can go on posting
        // meanwhile. Tasks keep the order in which they were posted.
        tasks.swap(_dispatchQueue);
    }
    for (Task& task : tasks) {
        if (!_shuttingDown) {
            task();
        }
    }
}

}  // namespace corvena::host

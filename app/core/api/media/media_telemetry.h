#pragma once

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/api/http_client.h"
#include "core/api/media/media_transfers.h"
#include "core/api/media/telemetry_queues.h"
#include "core/api/media/upload_control.h"
#include "core/base/json_reader.h"

namespace corvena::api {

using Json = json::Json;

// A queue of telemetry events sent in batches: at most 50 of the oldest per
// batch, once 20 are waiting or 30 s after the first; a batch that was not
// fully accepted stays and is offered again 30 s later. Held in memory.
class MediaEventQueue {
public:
    using Send = std::function<QCoro::Task<>(Json events)>;

    static constexpr std::size_t flushAt = 20;
    static constexpr std::size_t batchLimit = 50;
    static constexpr std::chrono::milliseconds flushDelay{30000};

    MediaEventQueue();
    ~MediaEventQueue();
    MediaEventQueue(const MediaEventQueue&) = delete;
    MediaEventQueue& operator=(const MediaEventQueue&) = delete;

    // `send` completes normally only when the server took the whole batch.
    void enqueue(Json event, Send send);
    // Later enqueues do nothing; the pending flush is cancelled.
    void dispose();
    std::size_t pending() const;

private:
    struct State;
    static void arm(const std::shared_ptr<State>& state);
    static QCoro::Task<> flush(std::shared_ptr<State> state);

    std::shared_ptr<State> _state;
};

// One CDN probe as its reporters describe it.
struct CdnProbeReport {
    std::int64_t bytes = 0;
    std::int64_t elapsedMs = 0;
    std::optional<QString> errorCode;
    QString mediaKind;  // "video", "audio", "image" or "other"
    std::optional<QString> nodeIp;
    std::optional<int> statusCode;
    bool success = false;
    std::optional<QString> carrier;
    std::optional<QString> mediaId;
    std::optional<QString> playbackSessionId;
    std::optional<QString> region;
};

// How one step of an upload is timed. Only enabled steps are reported.
struct MediaMeasure {
    bool enabled = false;
    QString phase;
    QString kind;
    std::int64_t byteSize = 0;
    std::optional<QString> operationId;
};

// The client's two media telemetry feeds: CDN probes of storage and CDN
// fetches, and the timings of upload phases. Both are dropped while the
// client is closed or signed out; recording never fails and never waits.
class MediaTelemetry : public virtual MediaTransfers {
public:
    // The phases a media-operation event may name.
    static const QStringList mediaOperationPhases;

    void recordCdnProbe(CdnProbeReport probe);
    void recordMediaOperation(Json event);
    // From now on both feeds keep their events in the account's preferences
    // (CdnTelemetry and the "corvena_media_operation_queue_v1" queue), so
    // what was not sent yet goes out after a restart. The store must outlive
    // the client or its close(); `timers` for tests.
    void configureTelemetryStore(PreferencesStore& preferences, std::shared_ptr<TimerSource> timers = {});
    // Stops the stored queues (on close); their events stay stored.
    void disposeTelemetryStore();
    // The preferences namespace of this client's queues: the SHA-256 of the
    // storage origin, ":" and the access token.
    QString telemetryNamespace() const;
    // A probe of an exchange with a media host, with the serving node's
    // address, region and carrier from the answer's headers.
    void _recordCdnProbe(QString mediaKind, std::int64_t elapsedMs, bool success,
                         std::optional<int> statusCode, std::int64_t bytes, std::optional<QString> errorCode,
                         std::optional<HeaderList> headers = std::nullopt);

    // The probe event of a report ("observedAt" and "eventId" stamped now).
    Json cdnProbeJson(const CdnProbeReport& probe) const;
    std::size_t pendingCdnProbes() const { return _cdnQueue ? _cdnQueue->pending() : 0; }
    std::size_t pendingMediaOperations() const { return _operationQueue ? _operationQueue->pending() : 0; }

protected:
    MediaTelemetry();
    ~MediaTelemetry() override;

    // Runs the operation; when measured, reports its phase, outcome
    // ("success", "failed", "cancelled") and time once it ended. An HTTP
    // answer outside 2xx counts as failed.
    template <typename T>
    QCoro::Task<T> _measured(MediaMeasure measure, std::function<QCoro::Task<T>()> operation);

private:
    bool recording() const;
    void reportTiming(const MediaMeasure& measure, const char* outcome, qint64 elapsedMs);

    std::unique_ptr<MediaEventQueue> _cdnQueue;
    std::unique_ptr<MediaEventQueue> _operationQueue;
    PreferencesStore* _telemetryStore = nullptr;
    std::shared_ptr<TimerSource> _telemetryTimers;
    std::unique_ptr<CdnTelemetry> _storedCdn;
    std::unique_ptr<PlaybackTelemetry> _storedOperations;
    // One flush at a time and one chain of stored-array writes per kind.
    std::shared_ptr<TelemetryFamily> _cdnFamily = std::make_shared<TelemetryFamily>();
    std::shared_ptr<TelemetryFamily> _eventFamily = std::make_shared<TelemetryFamily>();
};

template <typename T>
QCoro::Task<T> MediaTelemetry::_measured(MediaMeasure measure, std::function<QCoro::Task<T>()> operation) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    const char* outcome = "success";
    try {
        auto running = operation();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
            reportTiming(measure, outcome, stopwatch.elapsed());
            co_return;
        } else {
            T result = co_await std::move(running);
            if constexpr (std::is_same_v<T, HttpResponse>) {
                if (result.statusCode < 200 || result.statusCode > 299) {
                    outcome = "failed";
                }
            }
            reportTiming(measure, outcome, stopwatch.elapsed());
            co_return result;
        }
    } catch (const UploadCancelledException&) {
        reportTiming(measure, "cancelled", stopwatch.elapsed());
        throw;
    } catch (...) {
        reportTiming(measure, "failed", stopwatch.elapsed());
        throw;
    }
}

}  // namespace corvena::api

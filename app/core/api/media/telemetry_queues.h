#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/base/json_reader.h"
#include "core/base/serial_queue.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::api {

// What the queues of one kind share: the chain every read-modify-write of
// their stored arrays runs on, and the one flush of the kind that may run.
struct TelemetryFamily {
    SerialQueue chain;
    bool flushing = false;
};

// A durable queue of telemetry events in the preferences store, sent in
// batches of at most 50 of the oldest through the caller's send callback:
// at once when 20 or more are stored, else 30 s after the first. Events
// older than 6 days and those beyond the kind's maximum are dropped; the
// first enqueue of an instance prunes the stored queues of other
// namespaces to the 7 newest. A batch leaves the store only once the server
// accepted all of it. Never fails its caller. UI thread only.
class StoredTelemetryQueue {
public:
    using Json = json::Json;
    using Send = std::function<QCoro::Task<>(Json events)>;

    static constexpr std::size_t kFlushAt = 20;
    static constexpr std::size_t kBatchLimit = 50;
    static constexpr std::chrono::milliseconds kFlushDelay{30000};
    static constexpr qint64 kMaxAgeSeconds = 518400;  // 6 days
    static constexpr int kOtherNamespacesKept = 7;

    struct Spec {
        std::string key;     // the own stored array
        std::string prefix;  // every key of this kind begins with it
        std::optional<std::string> legacyKey;
        std::size_t maxEvents = 300;
        // CDN rules: an event without "eventId" is known by its whole text,
        // a busy flush does nothing, and the timer is armed after every
        // flush while a send callback is known (so it flushes every 30 s).
        bool cdn = false;
    };

    StoredTelemetryQueue(Spec spec, PreferencesStore& preferences, std::shared_ptr<TelemetryFamily> family,
                         std::shared_ptr<const Clock> clock, std::shared_ptr<TimerSource> timers);
    virtual ~StoredTelemetryQueue();
    StoredTelemetryQueue(const StoredTelemetryQueue&) = delete;
    StoredTelemetryQueue& operator=(const StoredTelemetryQueue&) = delete;

    QCoro::Task<> enqueue(Json event, Send send);
    QCoro::Task<> flush(Send send);
    // Stops enqueues, flushes and the timer; stored events wait for the
    // next instance of the same key.
    void dispose();

    const std::string& key() const;
    bool timerArmed() const;

private:
    struct State;
    static QCoro::Task<> enqueueIn(std::shared_ptr<State> state, Json event, Send send);
    static QCoro::Task<> flushIn(std::shared_ptr<State> state, Send send);
    static void arm(const std::shared_ptr<State>& state);

    std::shared_ptr<State> _state;
};

// CDN download probes: "corvena_cdn_probe_queue_v2:" and the namespace, at most 200.
class CdnTelemetry : public StoredTelemetryQueue {
public:
    static constexpr const char* kPrefix = "corvena_cdn_probe_queue_v2:";
    static constexpr const char* kLegacyKey = "corvena_cdn_probe_queue_v1";
    static constexpr std::size_t kMaxEvents = 200;

    CdnTelemetry(const QString& ns, PreferencesStore& preferences, std::shared_ptr<TelemetryFamily> family,
                 std::shared_ptr<const Clock> clock, std::shared_ptr<TimerSource> timers);
};

// Any other event objects (media-operation timings, splash events): the
// prefix, ":" and the namespace, at most 300.
class PlaybackTelemetry : public StoredTelemetryQueue {
public:
    static constexpr const char* kDefaultPrefix = "corvena_post_video_playback_queue_v1";
    static constexpr std::size_t kMaxEvents = 300;

    PlaybackTelemetry(const QString& ns, PreferencesStore& preferences,
                      std::shared_ptr<TelemetryFamily> family, std::shared_ptr<const Clock> clock,
                      std::shared_ptr<TimerSource> timers,
                      const QString& prefix = QString::fromLatin1(kDefaultPrefix));
};

}  // namespace corvena::api

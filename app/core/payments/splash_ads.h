#pragma once

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/base/json_reader.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
class PlaybackTelemetry;
struct TelemetryFamily;
}  // namespace corvena::api
namespace corvena::embedding {
class BinaryMessenger;
}

namespace corvena::payments {

// The splash advertisement of the app's start. Only a host with a splash
// ad SDK opens an attempt (beginAttempt) and feeds its stages; on the
// desktop host none is ever opened, so play is complete at once and no stage
// is reported. Each stage is reported once per attempt, none after a
// terminal one. UI thread only.
class SplashAdsController {
public:
    using Json = json::Json;
    using EventCallback = std::function<void(const Json& event)>;

    static constexpr const char* kChannel = "ruvex/splash-ads";
    static constexpr qint64 kMaxElapsedMs = 600000;

    SplashAdsController(EventCallback onEvent, std::shared_ptr<const Clock> clock,
                        embedding::BinaryMessenger* messenger = nullptr);
    ~SplashAdsController();
    SplashAdsController(const SplashAdsController&) = delete;
    SplashAdsController& operator=(const SplashAdsController&) = delete;

    // Every call answers the same completion.
    QCoro::Task<void> play();
    void dispose();

    // The host's step: an attempt with its id, timed from now.
    void beginAttempt(QString attemptId);
    void event(const QString& stage, const QString& reason = {}, const QString& sdkCode = {});
    // The app left the foreground while the splash ran unseen: nothing to do here.
    void leftForeground() {}

    bool adVisible() const { return _adVisible; }
    bool disposed() const { return _disposed; }

    // Letters, digits, "_", ".", ":" and "-" only; at most 64 of them.
    static QString cleanSdkCode(const QString& code);

private:
    EventCallback _onEvent;
    std::shared_ptr<const Clock> _clock;
    embedding::BinaryMessenger* _messenger;
    std::chrono::milliseconds _started{0};
    std::set<QString> _reported;
    std::optional<QString> _attemptId;
    int _sequence = 0;
    bool _terminal = false;
    std::shared_ptr<api::AsyncResult<bool>> _played;
    bool _adVisible = false;
    bool _disposed = false;
};

struct SplashTelemetryServices {
    QString origin;
    QString token;
    PreferencesStore* preferences = nullptr;
    // A client for the origin and token; closed after each batch.
    std::function<std::shared_ptr<api::RuvexApiClient>(const QString& origin, const QString& token)>
        createClient;
    // The installed version as "name+code"; none when the host cannot say.
    std::function<QCoro::Task<QString>()> loadVersion;
    std::shared_ptr<const Clock> clock = Clock::system();
    std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
};

// Stamps each splash event with the app version and an event id, keeps it
// in a stored queue named by the origin and token, and sends the queue in
// batches. A batch leaves the queue only when the server stored all of it;
// 401 and 403 end the telemetry for this run and drop its stored queue.
class SplashAdTelemetry {
public:
    using Json = json::Json;

    static constexpr const char* kPrefix = "corvena_splash_queue_v1";
    static constexpr std::chrono::milliseconds kVersionLimit{500};
    static constexpr std::chrono::milliseconds kFlushDelay{3000};

    explicit SplashAdTelemetry(SplashTelemetryServices services);
    ~SplashAdTelemetry();
    SplashAdTelemetry(const SplashAdTelemetry&) = delete;
    SplashAdTelemetry& operator=(const SplashAdTelemetry&) = delete;

    // Queues the event; the caller does not wait, and nothing fails it.
    void record(const Json& event);
    QCoro::Task<void> send(Json events);
    // "corvena_splash_queue_v1:" and the SHA-256 of origin, ":" and token.
    std::string storedKey() const;
    bool ended() const { return _ended; }

private:
    QCoro::Task<void> recordIn(Json event);

    SplashTelemetryServices _services;
    std::shared_ptr<api::TelemetryFamily> _family;
    std::unique_ptr<api::PlaybackTelemetry> _queue;
    std::shared_ptr<api::AsyncResult<QString>> _version;
    std::unique_ptr<api::TimerHandle> _versionLimit;
    std::unique_ptr<api::TimerHandle> _flushTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _ended = false;
};

}  // namespace corvena::payments

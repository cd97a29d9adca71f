/*
 * Turns CDN probes and upload phase timings into JSON events and posts them to the server in
 * batches. An event is stamped when it is recorded, then goes to a stored queue if a preferences
 * store is configured and to an in-memory MediaEventQueue otherwise; both routes end in sendBatch.
 * The in-memory queue shares its State with any flush under way, and the flushing flag in it keeps
 * two batches from overlapping. Events leave that queue only after their batch was accepted whole,
 * so sendBatch must throw on anything less.
 */
#include "core/api/media/media_telemetry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QTimer>
#include <deque>

#include "core/api/api_client.h"
#include "core/api/api_origins.h"
#include "core/api/client_metadata.h"
#include "core/api/records/client_records.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"

namespace corvena::api {

namespace {

Q_LOGGING_CATEGORY(lcMediaTelemetry, "corvena.api.telemetry")

constexpr qint64 kProbeElapsedCap = 600000;
// In milliseconds: six hours here, ten minutes for the probe cap above. Longer times are lowered
// to the cap, not dropped.
constexpr qint64 kOperationElapsedCap = 21600000;

// An unset value becomes an explicit JSON null, so the key stays in the event.
Json textOrNull(const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json();
}

// HTTP header names are case-insensitive, hence the comparison. The first match wins; no headers
// at all and no such header both give nothing.
std::optional<QString> headerText(const std::optional<HeaderList>& headers, const QByteArray& name) {
    if (!headers) {
        return std::nullopt;
    }
    for (const auto& [key, value] : *headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return QString::fromUtf8(value);
        }
    }
    return std::nullopt;
}

std::string nowIso(const Clock& clock) {
    return IsoTime::fromDateTime(clock.now().toUTC()).toIsoUtc();
}

// A batch counts as delivered only when the server kept every event.
void requireWholeBatch(const Json& answer, std::size_t sent, const char* failure) {
    // For 20 events sent, an `accepted` of 19, of 20.0 or none at all fails, as does a `persisted`
    // that is not true. The exception is what makes the queue keep the batch.
    const auto accepted = answer.find("accepted");
    if (answer.value("persisted", Json()) != true || accepted == answer.end() ||
        !accepted->is_number_integer() || accepted->get<std::int64_t>() != static_cast<std::int64_t>(sent)) {
        throw StateException(failure);
    }
}

// One batch to the server: delivered only when every event was kept.
QCoro::Task<> sendBatch(std::weak_ptr<RuvexApiClient> weak, QString path, bool reportOutcome,
                        const char* failure, Json events) {
    // The queue holds the client only weakly, so waiting events do not keep it alive. Once locked,
    // it stays alive until the answer has been checked.
    const auto client = weak.lock();
    if (!client) {
        throw StateException("API client is closed");
    }
    // Counted before the events are moved into the body, since `events` can no longer be relied on
    // afterwards.
    const std::size_t count = events.size();
    RequestOptions options;
    options.body = Json{{"events", std::move(events)}};
    options.reportTransportOutcome = reportOutcome;
    auto sending = client->_request(QStringLiteral("POST"), std::move(path), std::move(options));
    const Json answer = co_await std::move(sending);
    requireWholeBatch(answer, count, failure);
}

}  // namespace

// --- The batching queue ---------------------------------------------------------

struct MediaEventQueue::State {
    // Oldest first. New events join at the back even while a batch is out, so the first `count`
    // entries are still the ones that were sent when flush erases them.
    std::deque<Json> events;
    // The sender given with the latest event; it serves the whole batch, older events included.
    MediaEventQueue::Send send;
    QTimer timer;
    bool flushing = false;
    bool disposed = false;
};

MediaEventQueue::MediaEventQueue() : _state(std::make_shared<State>()) {
    _state->timer.setSingleShot(true);
    _state->timer.setTimerType(Qt::PreciseTimer);
    // The timer lives inside the State, so a shared pointer captured in its own handler would form
    // a cycle and the State would never be freed.
    std::weak_ptr<State> weak = _state;
    QObject::connect(&_state->timer, &QTimer::timeout, &_state->timer, [weak] {
        if (const auto state = weak.lock()) {
            flush(state);  // runs on by itself; failures stay inside
        }
    });
}

MediaEventQueue::~MediaEventQueue() {
    dispose();
}

void MediaEventQueue::enqueue(Json event, Send send) {
    if (_state->disposed) {
        return;
    }
    _state->events.push_back(std::move(event));
    // Replaced before the flush below, which does nothing without a sender.
    _state->send = std::move(send);
    // At the 20th event the wait is cut short. If a batch is already out, this flush returns at
    // once and the running one looks at the queue again when it ends.
    if (_state->events.size() >= flushAt) {
        _state->timer.stop();
        flush(_state);
    } else {
        arm(_state);
    }
}

// Safe to call again. A batch already out runs to its end on its own copy of the sender, but
// neither a further flush nor the timer starts after it.
void MediaEventQueue::dispose() {
    _state->disposed = true;
    _state->timer.stop();
    _state->send = nullptr;
}

std::size_t MediaEventQueue::pending() const {
    return _state->events.size();
}

// An active timer is left alone, so a steady trickle of events cannot push the flush back: the
// delay runs from the first one. While a batch is out nothing is armed; flush does that itself at
// the end.
void MediaEventQueue::arm(const std::shared_ptr<State>& state) {
    if (!state->disposed && !state->flushing && !state->events.empty() && !state->timer.isActive()) {
        state->timer.start(flushDelay);
    }
}

// Takes the shared pointer by value so that the State outlives the queue if that is destroyed
// during the wait for the server.
QCoro::Task<> MediaEventQueue::flush(std::shared_ptr<State> state) {
    if (state->flushing || state->disposed || state->events.empty() || !state->send) {
        co_return;
    }
    // Set before the first suspension, so that a flush started in the meantime returns at the top
    // instead of sending the same events twice.
    state->flushing = true;
    const std::size_t count = std::min(batchLimit, state->events.size());
    Json batch = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        // Copied, not moved: the originals must still be whole if the batch fails.
        batch.push_back(state->events[i]);
    }
    bool delivered = false;
    try {
        // A local copy, because enqueue may replace the shared sender and dispose may clear it
        // while this one is still running.
        const Send send = state->send;
        auto sending = send(std::move(batch));
        co_await std::move(sending);
        delivered = true;
    } catch (const std::exception& failure) {
        qCDebug(lcMediaTelemetry) << "telemetry batch kept for later:" << failure.what();
    } catch (...) {
        qCDebug(lcMediaTelemetry) << "telemetry batch kept for later";
    }
    // Must be cleared before the calls below, as both flush and arm do nothing while it is set.
    state->flushing = false;
    if (delivered) {
        // With 75 waiting, 50 go out and the 25 left are at least 20, so the next batch follows at
        // once. With 60, the 10 left wait for the timer.
        state->events.erase(state->events.begin(),
                            state->events.begin() + static_cast<std::ptrdiff_t>(count));
        if (state->events.size() >= flushAt) {
            flush(state);
            co_return;
        }
    }
    // Reached after a failure too, so kept events get another try after the delay.
    arm(state);
}

// --- The client's feeds -----------------------------------------------------------

const QStringList MediaTelemetry::mediaOperationPhases = {
    QStringLiteral("selection"),
    QStringLiteral("image_export"),
    QStringLiteral("video_export"),
    QStringLiteral("preflight"),
    QStringLiteral("hash"),
    QStringLiteral("transfer"),
    QStringLiteral("retry_wait"),
    QStringLiteral("processing_wait"),
    QStringLiteral("publish_request"),
};

MediaTelemetry::MediaTelemetry() = default;
MediaTelemetry::~MediaTelemetry() = default;

// Needs an open client and a non-empty access token. Both feeds ask this first, so nothing is
// queued while signed out.
bool MediaTelemetry::recording() const {
    const RuvexApiClient& client = _client();
    return !client.isClosed() && client.accessToken && !client.accessToken->isEmpty();
}

Json MediaTelemetry::cdnProbeJson(const CdnProbeReport& probe) const {
    const Clock& clock = _transferClock();
    // Milliseconds scaled to microseconds: a clock at 1700000000000 ms gives an id starting
    // "1700000000000000-". The random part tells apart probes of the same millisecond. Being
    // stamped here and not on sending, the id stays the same when a batch is repeated.
    const qint64 micros = clock.now().toMSecsSinceEpoch() * 1000;
    const QString eventId =
        QString::number(micros) + QLatin1Char('-') + QString::number(secureRandomUint32());
    Json json = Json::object();
    json["mediaKind"] = probe.mediaKind.toStdString();
    json["elapsedMs"] = std::clamp<std::int64_t>(probe.elapsedMs, 0, kProbeElapsedCap);
    json["observedAt"] = nowIso(clock);
    json["eventId"] = eventId.toStdString();
    json["success"] = probe.success;
    // Only 100 to 599 passes as an HTTP status; 0 or 600 is sent as null.
    json["statusCode"] = probe.statusCode && *probe.statusCode >= 100 && *probe.statusCode <= 599
                             ? Json(*probe.statusCode)
                             : Json();
    json["bytes"] = probe.bytes;
    json["nodeIp"] = textOrNull(probe.nodeIp);
    json["region"] = textOrNull(probe.region);
    json["carrier"] = textOrNull(probe.carrier);
    json["clientVersion"] = kAppVersion;
    json["errorCode"] = textOrNull(probe.errorCode);
    // Unlike the fields above, the two ids are left out entirely when unset, not sent as null.
    if (probe.mediaId) {
        json["mediaId"] = probe.mediaId->toStdString();
    }
    if (probe.playbackSessionId) {
        json["playbackSessionId"] = probe.playbackSessionId->toStdString();
    }
    return json;
}

// Hashing keeps the access token itself out of the preferences keys. A different token or origin
// gives a different namespace, so queues of different sign-ins stay apart.
QString MediaTelemetry::telemetryNamespace() const {
    const RuvexApiClient& client = _client();
    const QString text = apiStorageOrigin(client.baseUri(), client.config()) + QLatin1Char(':') +
                         client.accessToken.value_or(QString());
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void MediaTelemetry::configureTelemetryStore(PreferencesStore& preferences,
                                             std::shared_ptr<TimerSource> timers) {
    // Existing stored queues refer to the previous store and must go before the pointer changes.
    // Events already in the in-memory queues are not moved over; they go out from there.
    disposeTelemetryStore();
    _telemetryStore = &preferences;
    _telemetryTimers = std::move(timers);
}

void MediaTelemetry::disposeTelemetryStore() {
    if (_storedCdn) {
        _storedCdn->dispose();
    }
    if (_storedOperations) {
        _storedOperations->dispose();
    }
    _storedCdn.reset();
    _storedOperations.reset();
    // With the pointer cleared, later events go to the in-memory queues as long as the client is
    // still recording.
    _telemetryStore = nullptr;
}

void MediaTelemetry::recordCdnProbe(CdnProbeReport probe) {
    if (!recording()) {
        return;
    }
    if (_telemetryStore) {
        if (!_storedCdn) {
            // Made on the first probe, because the namespace needs the access token. The queue
            // keeps that namespace until the store is configured anew or disposed of.
            _storedCdn = std::make_unique<CdnTelemetry>(telemetryNamespace(), *_telemetryStore, _cdnFamily,
                                                        _sharedTransferClock(), _telemetryTimers);
        }
        const std::weak_ptr<RuvexApiClient> weak = _client().shared_from_this();
        _storedCdn->enqueue(cdnProbeJson(probe), [weak](Json events) {
            return sendBatch(weak, QStringLiteral("/v1/telemetry/cdn/batch"), true, "CDN 探针未完整接收",
                             std::move(events));
        });
        return;
    }
    if (!_cdnQueue) {
        _cdnQueue = std::make_unique<MediaEventQueue>();
    }
    const std::weak_ptr<RuvexApiClient> weak = _client().shared_from_this();
    _cdnQueue->enqueue(cdnProbeJson(probe), [weak](Json events) {
        return sendBatch(weak, QStringLiteral("/v1/telemetry/cdn/batch"), true, "CDN 探针未完整接收",
                         std::move(events));
    });
}

void MediaTelemetry::recordMediaOperation(Json event) {
    if (!recording() || !event.is_object()) {
        return;
    }
    // An event without a known phase is dropped silently; the caller gets no sign of it.
    const auto phase = event.find("phase");
    if (phase == event.end() || !phase->is_string() ||
        !mediaOperationPhases.contains(QString::fromStdString(phase->get<std::string>()))) {
        return;
    }
    // Checked on each call, so the enqueue at the end always finds a queue when no store is
    // configured, even after a store was disposed of.
    if (!_operationQueue && !_telemetryStore) {
        _operationQueue = std::make_unique<MediaEventQueue>();
    }
    // Overwrites whatever the caller put under these three keys.
    event["eventId"] = createIdempotencyKey(QStringLiteral("mediaop"), _transferClock()).toStdString();
    event["observedAt"] = nowIso(_transferClock());
    event["clientVersion"] = kAppVersion;
    const std::weak_ptr<RuvexApiClient> weak = _client().shared_from_this();
    // Its own outcome is not the connection's: it is kept out of onTransportOutcome.
    const auto send = [weak](Json events) {
        return sendBatch(weak, QStringLiteral("/v1/telemetry/media-operation/batch"), false,
                         "媒体阶段观测未完整接收", std::move(events));
    };
    if (_telemetryStore) {
        if (!_storedOperations) {
            _storedOperations = std::make_unique<PlaybackTelemetry>(
                telemetryNamespace(), *_telemetryStore, _eventFamily, _sharedTransferClock(),
                _telemetryTimers, QStringLiteral("corvena_media_operation_queue_v1"));
        }
        _storedOperations->enqueue(std::move(event), send);
        return;
    }
    _operationQueue->enqueue(std::move(event), send);
}

void MediaTelemetry::_recordCdnProbe(QString mediaKind, std::int64_t elapsedMs, bool success,
                                     std::optional<int> statusCode, std::int64_t bytes,
                                     std::optional<QString> errorCode, std::optional<HeaderList> headers) {
    CdnProbeReport probe;
    probe.mediaKind = std::move(mediaKind);
    probe.elapsedMs = elapsedMs;
    probe.success = success;
    probe.statusCode = statusCode;
    probe.bytes = bytes;
    probe.errorCode = std::move(errorCode);
    probe.nodeIp = headerText(headers, "x-corvena-cdn-node-ip");
    probe.region = headerText(headers, "x-corvena-cdn-region");
    probe.carrier = headerText(headers, "x-corvena-cdn-carrier");
    recordCdnProbe(std::move(probe));
}

void MediaTelemetry::reportTiming(const MediaMeasure& measure, const char* outcome, qint64 elapsedMs) {
    if (!measure.enabled) {
        return;
    }
    // On success _measured calls this inside its own try block. An exception escaping from here
    // would make a finished operation look failed and lose its result, so it is only logged.
    try {
        Json event = Json::object();
        event["phase"] = measure.phase.toStdString();
        event["kind"] = measure.kind.toStdString();
        event["outcome"] = outcome;
        event["elapsedMs"] = std::clamp<qint64>(elapsedMs, 0, kOperationElapsedCap);
        event["operationId"] = textOrNull(measure.operationId);
        event["byteSize"] = measure.byteSize;
        recordMediaOperation(std::move(event));
    } catch (const std::exception& failure) {
        qCDebug(lcMediaTelemetry) << "media timing not recorded:" << failure.what();
    }
}

}  // namespace corvena::api

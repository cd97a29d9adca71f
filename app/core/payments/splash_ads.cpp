/*
 * Turns the stages of a splash advertisement into JSON records and carries them to the server.
 * SplashAdsController filters and numbers the stages of an attempt and hands each record to its
 * callback; SplashAdTelemetry takes records of that shape, completes them, stores them in its
 * queue and sends them in batches. Nothing is reported before beginAttempt has set an id. The
 * telemetry works in coroutines that can resume after the object is gone, so they hold a weak
 * reference to _alive and test it before touching members again.
 */
#include "core/payments/splash_ads.h"

#include <QDebug>
#include <QRegularExpression>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/media/telemetry_queues.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/storage/preferences_store.h"
#include "embedding/binary_messenger.h"

namespace corvena::payments {

namespace {

// After one of these stages, event drops whatever else arrives until beginAttempt opens the next
// attempt.
bool isTerminal(const QString& stage) {
    static const std::set<QString> terminal = {QStringLiteral("disabled"), QStringLiteral("failed"),
                                               QStringLiteral("timeout"), QStringLiteral("cancelled"),
                                               QStringLiteral("closed")};
    return terminal.contains(stage);
}

}  // namespace

SplashAdsController::SplashAdsController(EventCallback onEvent, std::shared_ptr<const Clock> clock,
                                         embedding::BinaryMessenger* messenger)
    : _onEvent(std::move(onEvent)), _clock(std::move(clock)), _messenger(messenger) {}

SplashAdsController::~SplashAdsController() {
    dispose();
}

QCoro::Task<void> SplashAdsController::play() {
    if (!_played) {
        // No splash runs on this host: the start goes on at once.
        _played = std::make_shared<api::AsyncResult<bool>>();
        _played->setValue(true);
    }
    // Callers share the one result in _played, so a second play does not start anything again.
    auto waiting = api::AsyncResult<bool>::wait(_played);
    co_await waiting;
}

void SplashAdsController::dispose() {
    if (std::exchange(_disposed, true)) {
        return;
    }
    if (_played && !_played->isDecided()) {
        // Lowered for the length of the report, so a callback that asks disposed() while taking
        // the "cancelled" record still gets false.
        _disposed = false;
        event(QStringLiteral("cancelled"), QStringLiteral("disposed"));
        _disposed = true;
    }
    _adVisible = false;
    if (_played) {
        _played->setValue(false);
    }
    // An empty handler takes the controller off the channel; the messenger is a plain pointer and
    // has to outlive the controller.
    if (_messenger != nullptr) {
        _messenger->setMessageHandler(kChannel, {});
    }
}

void SplashAdsController::beginAttempt(QString attemptId) {
    _attemptId = std::move(attemptId);
    _started = _clock->elapsed();
    // Forgetting the reported stages lets the new attempt report them again. _sequence is
    // deliberately not reset here: it runs on across attempts, so its numbers stay distinct within
    // one controller.
    _reported.clear();
    _terminal = false;
}

QString SplashAdsController::cleanSdkCode(const QString& code) {
    static const QRegularExpression outside(QStringLiteral("[^a-zA-Z0-9_.:\\-]"));
    QString cleaned = code;
    // Removal comes before the cut, so the 64 counts only characters that are kept: "err 12/a"
    // becomes "err12a".
    cleaned.remove(outside);
    return cleaned.left(64);
}

void SplashAdsController::event(const QString& stage, const QString& reason, const QString& sdkCode) {
    if (!_attemptId || _terminal || _reported.contains(stage)) {
        return;
    }
    // The stage is marked and the visibility updated before the callback is looked at, so
    // adVisible() is right even when nobody listens.
    _reported.insert(stage);
    if (stage == u"presenting" || stage == u"shown") {
        _adVisible = true;
    }
    if (isTerminal(stage)) {
        _terminal = true;
        _adVisible = false;
    }
    const QString code = cleanSdkCode(sdkCode);
    if (!_onEvent) {
        return;
    }
    // Held between 0 and kMaxElapsedMs: a stage seen after 720000 ms is reported as 600000.
    const qint64 elapsed = std::clamp<qint64>((_clock->elapsed() - _started).count(), 0, kMaxElapsedMs);
    Json record = Json::object();
    record["attemptId"] = _attemptId->toStdString();
    // Only a record that is really built takes a number, starting at 0; repeated or late stages
    // returned earlier and leave no gap.
    record["sequence"] = _sequence++;
    record["stage"] = stage.toStdString();
    record["platform"] = "android";
    record["elapsedMs"] = elapsed;
    record["observedAt"] = _clock->now().toUTC().toString(Qt::ISODateWithMs).toStdString();
    record["reason"] = reason.toStdString();
    record["sdkCode"] = code.toStdString();
    // A throwing callback must not break the ad flow. The stage stays marked as reported, so it is
    // not offered again.
    try {
        _onEvent(record);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Corvena splash: the event was not taken:" << e.what();
    }
}

SplashAdTelemetry::SplashAdTelemetry(SplashTelemetryServices services)
    : _services(std::move(services)),
      _family(std::make_shared<api::TelemetryFamily>()),
      _version(std::make_shared<api::AsyncResult<QString>>()) {
    if (_services.preferences == nullptr || !_services.createClient || !_services.timers) {
        throw StateException("the splash telemetry needs preferences, a client factory and timers");
    }
    // Hashing keeps the token itself out of the preferences key, while another origin or token
    // still gets a queue of its own.
    const QString hash = crypto::sha256Hex((_services.origin + u':' + _services.token).toUtf8()).toLower();
    _queue = std::make_unique<api::PlaybackTelemetry>(hash, *_services.preferences, _family, _services.clock,
                                                      _services.timers, QString::fromLatin1(kPrefix));
    auto version = _version;
    // The limit and the loader race to decide the same result, so a slow loader costs the first
    // events at most kVersionLimit and they then go out with an empty version.
    _versionLimit =
        _services.timers->start(kVersionLimit, false, [version] { version->setValue(QString()); });
    if (_services.loadVersion) {
        // The lambda captures nothing and takes copies as parameters, because those live in the
        // coroutine's frame while the lambda object is gone after this statement. Sharing the
        // result also lets a load finish after the telemetry has ended.
        [](std::function<QCoro::Task<QString>()> load,
           std::shared_ptr<api::AsyncResult<QString>> into) -> QCoro::Task<void> {
            try {
                auto loading = load();
                into->setValue(co_await std::move(loading));
            } catch (const std::exception&) {
                into->setValue(QString());
            }
        }(_services.loadVersion, version);
    } else {
        version->setValue(QString());
    }
}

SplashAdTelemetry::~SplashAdTelemetry() {
    *_alive = false;
    _flushTimer.reset();
    _versionLimit.reset();
    _version->setValue(QString());
    _queue->dispose();
}

std::string SplashAdTelemetry::storedKey() const {
    return _queue->key();
}

void SplashAdTelemetry::record(const Json& event) {
    if (_ended) {
        return;
    }
    // The event is copied into the coroutine, as the caller's reference may be gone by the time
    // the version is known.
    [](SplashAdTelemetry* self, std::weak_ptr<bool> alive, Json copy) -> QCoro::Task<void> {
        try {
            auto recording = self->recordIn(std::move(copy));
            co_await std::move(recording);
        } catch (const std::exception& e) {
            if (!alive.expired()) {
                qDebug().noquote() << "Corvena splash: not queued:" << e.what();
            }
        }
    }(this, _alive, event);
}

QCoro::Task<void> SplashAdTelemetry::recordIn(Json event) {
    const std::weak_ptr<bool> alive = _alive;
    auto version = _version;
    auto waiting = api::AsyncResult<QString>::wait(version);
    const QString clientVersion = co_await waiting;
    // The wait for the version may have outlasted the telemetry or seen it ended, so both are
    // tested before _queue is used.
    if (alive.expired() || _ended || !event.is_object()) {
        co_return;
    }
    event["clientVersion"] = clientVersion.toStdString();
    const auto sequence = event.find("sequence");
    // Attempt "a1" with sequence 0 gives "a1:0"; an attempt id that is missing or not a string
    // leaves the front empty, ":0".
    event["eventId"] =
        (event.contains("attemptId") && event["attemptId"].is_string() ? event["attemptId"].get<std::string>()
                                                                       : std::string()) +
        ":" + (sequence != event.end() ? sequence->dump() : std::string());
    auto sender = [this, alive](Json events) -> QCoro::Task<> {
        // Throws instead of returning, so that a batch is not taken for delivered when there is
        // nothing left to send it.
        if (alive.expired()) {
            throw StateException("the splash telemetry is gone");
        }
        auto sending = send(std::move(events));
        co_await std::move(sending);
    };
    auto queueing = _queue->enqueue(std::move(event), sender);
    co_await std::move(queueing);
    // A running timer is left alone: events at 0 s and 2 s both go with the flush at 3 s, and a
    // steady stream cannot push it back.
    if (alive.expired() || _ended || _flushTimer) {
        co_return;
    }
    _flushTimer = _services.timers->start(kFlushDelay, false, [this, alive, sender] {
        if (alive.expired()) {
            return;
        }
        auto timer = std::move(_flushTimer);  // clears itself before the flush
        if (!_ended) {
            _queue->flush(sender);
        }
    });
}

QCoro::Task<void> SplashAdTelemetry::send(Json events) {
    const std::weak_ptr<bool> alive = _alive;
    // Taken now, because the events are moved into the request below and the reply is compared
    // with this number.
    const std::size_t count = events.is_array() ? events.size() : 0;
    auto client = _services.createClient(_services.origin, _services.token);
    std::exception_ptr failure;
    try {
        auto reporting = client->reportSplashEvents(std::move(events));
        const Json reply = co_await std::move(reporting);
        const auto persisted = reply.find("persisted");
        const auto accepted = reply.find("accepted");
        // For three events, "persisted" must be true and "accepted" the integer 3; anything else
        // fails the batch, including a partial 2.
        if (persisted == reply.end() || *persisted != true || accepted == reply.end() ||
            !accepted->is_number_integer() || accepted->get<long long>() != static_cast<long long>(count)) {
            throw StateException("开屏监控未完整接收");
        }
    } catch (const api::ApiException& e) {
        failure = std::current_exception();
        // The server refuses this token, so later records are dropped. The alive test comes first,
        // since the wait may have outlived the members changed here.
        if ((e.statusCode() == 401 || e.statusCode() == 403) && !alive.expired()) {
            _ended = true;
            _flushTimer.reset();
            _queue->dispose();
            (void)_services.preferences->remove(storedKey());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is held back until here so that the client is closed on success and failure
    // alike, then passed on to the queue's sender.
    client->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace corvena::payments

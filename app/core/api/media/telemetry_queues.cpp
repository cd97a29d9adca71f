/*
 * Keeps telemetry events as a JSON array in the preferences store and sends them in batches, so
 * they outlast a failed send. An enqueued event is appended to its queue's array; a large enough
 * count flushes at once, otherwise a timer does it later. A flush reads a batch, sends it and only
 * then removes it. Appends, reads and removals run through the chain of a family that queues may
 * share, along with its flag allowing one flush at a time. The coroutines work on a shared state
 * rather than the queue object, so they must check for disposal after waiting.
 */
#include "core/api/media/telemetry_queues.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <algorithm>
#include <set>
#include <vector>

#include "core/base/iso_time.h"
#include "core/storage/preferences_store.h"

namespace corvena::api {

namespace {

Q_LOGGING_CATEGORY(lcTelemetryQueue, "corvena.api.telemetry")

using Json = json::Json;

// Gives no value for a non-object, a missing or non-string time, or text that does not parse;
// pruning and appending both treat such an event as expired.
std::optional<qint64> observedMicros(const Json& event) {
    if (!event.is_object()) {
        return std::nullopt;
    }
    const auto observed = event.find("observedAt");
    if (observed == event.end() || !observed->is_string()) {
        return std::nullopt;
    }
    const auto parsed = IsoTime::parse(observed->get<std::string>());
    return parsed ? std::optional(parsed->utcMicros()) : std::nullopt;
}

// A missing or non-array value reads as empty, so the next append replaces a malformed one.
Json storedArray(const PreferencesStore& preferences, const std::string& key) {
    const auto stored = preferences.value(key);
    return stored && stored->is_array() ? *stored : Json::array();
}

}  // namespace

// Coroutines share ownership of this, so it can outlive the queue; the store is only referenced
// and is not kept alive by it. The constructor fills the first five members by position, so their
// order matters.
struct StoredTelemetryQueue::State {
    Spec spec;
    PreferencesStore& preferences;
    std::shared_ptr<TelemetryFamily> family;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<TimerSource> timers;
    Send send;
    std::unique_ptr<TimerHandle> timer;
    bool cleaned = false;
    bool disposed = false;
    bool pending = false;  // events may wait (event-object queues)

    qint64 oldestKeptMicros() const {
        // Milliseconds minus the age limit, then scaled to microseconds: at 5,000,000 ms with a
        // limit of, say, 3600 s, the result is 1,400,000,000.
        return (clock->now().toMSecsSinceEpoch() - kMaxAgeSeconds * 1000) * 1000;
    }

    std::optional<std::string> identity(const Json& event) const {
        if (event.is_object()) {
            const auto id = event.find("eventId");
            if (id != event.end() && id->is_string()) {
                return id->get<std::string>();
            }
        }
        // Without an id, the whole serialized event serves as its identity, so equal events count
        // as one.
        if (spec.cdn) {
            return event.dump();
        }
        return std::nullopt;
    }

    // The first enqueue's pruning of the stored queues of this kind.
    void prune() {
        if (spec.legacyKey) {
            (void)preferences.remove(*spec.legacyKey);
        }
        const qint64 oldest = oldestKeptMicros();
        std::vector<std::pair<qint64, std::string>> others;
        for (const std::string& key : preferences.keysWithPrefix(spec.prefix)) {
            std::optional<qint64> newest;
            for (const Json& event : storedArray(preferences, key)) {
                if (const auto micros = observedMicros(event); micros && (!newest || *micros > *newest)) {
                    newest = micros;
                }
            }
            // The newest event decides for the whole array: one recent event keeps it, while none
            // with a readable time removes it. The own key can expire too, but never takes up one
            // of the places for others.
            if (!newest || *newest < oldest) {
                (void)preferences.remove(key);
            } else if (key != spec.key) {
                others.emplace_back(*newest, key);
            }
        }
        // Newest first, so the loop below removes the stalest: if two are kept, times 50, 90 and
        // 70 sort to 90, 70, 50 and the last one goes.
        std::sort(others.begin(), others.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = kOtherNamespacesKept; i < others.size(); ++i) {
            (void)preferences.remove(others[i].second);
        }
        // Set last, so a prune that throws is repeated by the next append.
        cleaned = true;
    }

    // Appends the event to the own array; answers how many are stored.
    std::size_t append(Json event) {
        if (!cleaned) {
            prune();
        }
        const qint64 oldest = oldestKeptMicros();
        std::vector<Json> kept;
        // The array is a copy, so moving events out of it leaves the store untouched until the
        // write below.
        for (Json& stored : storedArray(preferences, spec.key)) {
            const auto micros = observedMicros(stored);
            if (micros && *micros >= oldest) {
                kept.push_back(std::move(stored));
            }
        }
        kept.push_back(std::move(event));
        // Drops from the front, the earliest appended: 103 events with a maximum of 100 lose the
        // first three. The check also keeps the unsigned subtraction from wrapping.
        if (kept.size() > spec.maxEvents) {
            kept.erase(kept.begin(),
                       kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - spec.maxEvents));
        }
        Json array = Json::array();
        for (Json& item : kept) {
            array.push_back(std::move(item));
        }
        if (!preferences.set(spec.key, array)) {
            throw std::runtime_error("telemetry queue not stored");
        }
        return kept.size();
    }

    // Copies without removing, so a failed send loses nothing. Entries that are not objects are
    // skipped and do not count towards the limit.
    Json firstBatch() const {
        Json batch = Json::array();
        for (const Json& event : storedArray(preferences, spec.key)) {
            if (batch.size() >= kBatchLimit) {
                break;
            }
            if (event.is_object()) {
                batch.push_back(event);
            }
        }
        return batch;
    }

    // Removes the sent events; true when some remain.
    bool removeSent(const Json& batch) {
        // Read afresh, because appends during the send may have added events or trimmed the front.
        // Matching by identity copes with both: if A and B were sent and C arrived meanwhile, only
        // C is written back.
        const auto stored = preferences.value(spec.key);
        if (!stored) {
            return false;
        }
        std::set<std::string> sent;
        for (const Json& event : batch) {
            if (const auto id = identity(event)) {
                sent.insert(*id);
            }
        }
        Json rest = Json::array();
        if (stored->is_array()) {
            for (const Json& event : *stored) {
                const auto id = identity(event);
                if (!id || !sent.contains(*id)) {
                    rest.push_back(event);
                }
            }
        }
        const bool written = rest.empty() ? preferences.remove(spec.key) : preferences.set(spec.key, rest);
        if (!written) {
            throw std::runtime_error("telemetry queue not stored");
        }
        return !rest.empty();
    }
};

StoredTelemetryQueue::StoredTelemetryQueue(Spec spec, PreferencesStore& preferences,
                                           std::shared_ptr<TelemetryFamily> family,
                                           std::shared_ptr<const Clock> clock,
                                           std::shared_ptr<TimerSource> timers)
    : _state(std::make_shared<State>(State{std::move(spec), preferences, std::move(family), std::move(clock),
                                           timers ? std::move(timers) : TimerSource::qt()})) {}

// Releasing the pointer would not be enough, since a running coroutine may still hold the state.
StoredTelemetryQueue::~StoredTelemetryQueue() {
    dispose();
}

const std::string& StoredTelemetryQueue::key() const {
    return _state->spec.key;
}

bool StoredTelemetryQueue::timerArmed() const {
    return _state->timer != nullptr;
}

void StoredTelemetryQueue::dispose() {
    _state->disposed = true;
    _state->timer.reset();
    _state->send = nullptr;
}

// Hands over the shared state instead of this, so the coroutine does not depend on the queue
// object's lifetime.
QCoro::Task<> StoredTelemetryQueue::enqueue(Json event, Send send) {
    return enqueueIn(_state, std::move(event), std::move(send));
}

QCoro::Task<> StoredTelemetryQueue::flush(Send send) {
    return flushIn(_state, std::move(send));
}

void StoredTelemetryQueue::arm(const std::shared_ptr<State>& state) {
    // A running timer is left alone, so a steady flow of events cannot keep postponing the flush.
    if (state->disposed || state->timer) {
        return;
    }
    // The state owns the timer, so a strong capture here could form a cycle that keeps both alive.
    const std::weak_ptr<State> weak = state;
    state->timer = state->timers->start(kFlushDelay, false, [weak] {
        const auto held = weak.lock();
        if (!held) {
            return;
        }
        // Cleared before flushing, as arm does nothing while a timer is set and the flush may need
        // to arm the next one.
        held->timer.reset();
        if (held->send) {
            flushIn(held, held->send);  // runs on by itself; never fails
        }
    });
}

QCoro::Task<> StoredTelemetryQueue::enqueueIn(std::shared_ptr<State> state, Json event, Send send) {
    if (state->disposed) {
        co_return;
    }
    // Remembered for flushes started by the timer, which have no caller to supply it.
    state->send = send;
    state->pending = true;
    try {
        auto appending = state->family->chain.run([state, event]() mutable -> QCoro::Task<std::size_t> {
            co_return state->append(std::move(event));
        });
        const std::size_t stored = co_await std::move(appending);
        // The queue may have been disposed during the wait.
        if (state->disposed) {
            co_return;
        }
        if (stored >= kFlushAt) {
            auto flushing = flushIn(state, std::move(send));
            co_await std::move(flushing);
        } else {
            arm(state);
        }
    } catch (const std::exception& failure) {
        qCDebug(lcTelemetryQueue) << "telemetry event lost:" << failure.what();
    } catch (...) {
        qCDebug(lcTelemetryQueue) << "telemetry event lost";
    }
}

QCoro::Task<> StoredTelemetryQueue::flushIn(std::shared_ptr<State> state, Send send) {
    TelemetryFamily& family = *state->family;
    // Another queue of the family may be the one flushing. An event-object queue with waiting
    // events then tries again by timer.
    if (family.flushing || state->disposed) {
        if (!state->spec.cdn && !state->disposed && state->pending) {
            arm(state);
        }
        co_return;
    }
    // Set before the first wait so that a flush starting meanwhile sees it; every way out from
    // here must clear it.
    family.flushing = true;
    try {
        auto reading = family.chain.run([state]() -> QCoro::Task<Json> { co_return state->firstBatch(); });
        const Json batch = co_await std::move(reading);
        if (batch.empty()) {
            family.flushing = false;
            if (!state->spec.cdn) {
                state->pending = false;
                co_return;
            }
        } else {
            // Sending comes before removal: if it throws, the batch stays stored. If the removal
            // fails instead, the same events can be sent again.
            auto sending = send(batch);
            co_await std::move(sending);
            // The store may be gone with its owner once the queue was disposed.
            if (!state->disposed) {
                auto removing = family.chain.run(
                    [state, batch]() -> QCoro::Task<bool> { co_return state->removeSent(batch); });
                const bool remaining = co_await std::move(removing);
                if (!state->spec.cdn) {
                    state->pending = remaining;
                }
            }
        }
    } catch (const std::exception& failure) {
        qCDebug(lcTelemetryQueue) << "telemetry batch kept for later:" << failure.what();
    } catch (...) {
        qCDebug(lcTelemetryQueue) << "telemetry batch kept for later";
    }
    family.flushing = false;
    if (state->disposed) {
        co_return;
    }
    // A cdn queue arms again whenever it has a send function, even with nothing left; the other
    // kind only while events wait. With 120 stored and a batch limit of, say, 50, the 70 remaining
    // leave pending set and the timer takes the next 50. After a failure this is also the retry.
    if (state->spec.cdn ? static_cast<bool>(state->send) : state->pending) {
        arm(state);
    }
}

CdnTelemetry::CdnTelemetry(const QString& ns, PreferencesStore& preferences,
                           std::shared_ptr<TelemetryFamily> family, std::shared_ptr<const Clock> clock,
                           std::shared_ptr<TimerSource> timers)
    : StoredTelemetryQueue(Spec{.key = std::string(kPrefix) + ns.toStdString(),
                                .prefix = kPrefix,
                                .legacyKey = std::string(kLegacyKey),
                                .maxEvents = kMaxEvents,
                                .cdn = true},
                           preferences, std::move(family), std::move(clock), std::move(timers)) {}

// The colon belongs to the prefix as well as the key, so pruning for "a:" does not reach keys such
// as "ab:x".
PlaybackTelemetry::PlaybackTelemetry(const QString& ns, PreferencesStore& preferences,
                                     std::shared_ptr<TelemetryFamily> family,
                                     std::shared_ptr<const Clock> clock, std::shared_ptr<TimerSource> timers,
                                     const QString& prefix)
    : StoredTelemetryQueue(Spec{.key = (prefix + u':' + ns).toStdString(),
                                .prefix = (prefix + u':').toStdString(),
                                .legacyKey = std::nullopt,
                                .maxEvents = kMaxEvents,
                                .cdn = false},
                           preferences, std::move(family), std::move(clock), std::move(timers)) {}

}  // namespace corvena::api

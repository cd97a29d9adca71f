#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

#include "core/api/api_exceptions.h"
#include "core/api/async_result.h"
#include "core/api/records/client_records.h"
#include "core/base/clock.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::repository::server {

// An answer refused before it touches local state.
[[noreturn]] inline void refuse(int status, const char* text) {
    throw api::ApiException(status, QString::fromUtf8(text));
}

// An answer that does not match what was asked.
[[noreturn]] inline void mismatch(const char* text) {
    refuse(502, text);
}

// Fails once the repository that started the call is gone.
void requireAlive(const std::weak_ptr<int>& life);

// Whether the failure is of type E.
template <typename E>
bool failureIs(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The fixed sentences the guards and the failure mapping show to users.
namespace guard_text {
inline constexpr const char* kDisposed = "Repository is disposed";
inline constexpr const char* kNotMember = "请先加入群组或打开自己的会话";
inline constexpr const char* kReadOnly = "当前会话只读或你已被禁言";
inline constexpr const char* kPrivacyChanged = "访问权限已变化，请重新加载";
inline constexpr const char* kGroupChanged = "群组权限已变化，请重试";
inline constexpr const char* kChatAccessChanged = "会话权限已变化";
inline constexpr const char* kChatAccessChangedRetry = "会话权限已变化，请重试";
inline constexpr const char* kChatMismatch = "会话响应不匹配";
inline constexpr const char* kDurableKeyUnsaved = "无法保存发布恢复信息，请检查设备储存空间后重试";
}  // namespace guard_text

// The sentence shown to users for a failure (first matching kind wins).
QString userFacingError(const std::exception_ptr& failure);

// The failure's text with credentials, sealed envelopes and long opaque runs
// masked, on one line, at most 240 characters (then "..."); `fallback` when
// nothing readable is left.
QString safeMessageErrorText(const std::exception_ptr& failure, const QString& fallback);

// "signature-invalid", "disk", "http-404", "network", ... for the log line.
QString messageFailureCategory(const std::exception_ptr& failure);

// "Corvena chat=<id or invalid-id> phase=... type=... category=... error=...".
QString messageFailureLine(const QString& chatId, const QString& phase, const std::exception_ptr& failure);

// Writes messageFailureLine to the debug log.
void logMessageFailure(const QString& chatId, const QString& phase, const std::exception_ptr& failure);

// Runs the task without waiting for it; a failure is logged with `what`,
// never lost and never thrown.
void runDetached(QCoro::Task<void> task, QString what);

// The tasks one owner starts without waiting. Each failure is logged as by
// runDetached. The owner counts them at dispose and can wait until none runs;
// the tasks keep their own life checks, since nothing can stop them midway.
// The count outlives the owner, so a late task never reaches back into it.
class DetachedTasks {
public:
    void run(QCoro::Task<void> task, QString what);
    int running() const { return _state->running; }
    // Ends once no task runs (at once when none does); safe to await after
    // this object is gone.
    QCoro::Task<void> idle() const;

private:
    struct State {
        int running = 0;
        std::shared_ptr<api::AsyncResult<bool>> idle;
    };
    static QCoro::Task<void> track(std::shared_ptr<State> state, QCoro::Task<void> task, QString what);
    static QCoro::Task<void> waitIdle(std::shared_ptr<State> state);

    std::shared_ptr<State> _state = std::make_shared<State>();
};

// One running mutation per key, each with an idempotency key that survives
// retries: it is dropped only after success or a client error (400 to 499),
// so a repeated attempt after a transport failure sends the same key.
class MutationRunner {
public:
    using NewKey = std::function<QString()>;

    // `newKey` makes a fresh idempotency key; `notify` runs after every
    // attempt, successful or not.
    MutationRunner(NewKey newKey, std::function<void()> notify)
        : _newKey(std::move(newKey)), _notify(std::move(notify)) {}

    // The running mutation of the key, or a new one running `action`.
    template <typename T>
    QCoro::Task<T> mutate(QString key, std::function<QCoro::Task<T>(QString)> action) {
        std::shared_ptr<api::AsyncResult<T>> flight;
        const auto found = _flights.find(key);
        if (found != _flights.end() && found->second.type == std::type_index(typeid(T))) {
            flight = std::static_pointer_cast<api::AsyncResult<T>>(found->second.result);
        } else {
            flight = std::make_shared<api::AsyncResult<T>>();
            _flights.insert_or_assign(key, Flight{std::type_index(typeid(T)), flight});
            perform<T>(key, std::move(action), flight);
        }
        auto waiting = api::AsyncResult<T>::wait(flight);
        co_return co_await waiting;
    }

    QCoro::Task<void> mutate(QString key, std::function<QCoro::Task<void>(QString)> action);

    // The key kept for the mutation, if any.
    std::optional<QString> idempotencyKeyFor(const QString& key) const;
    // The stored key of an operation, created when absent.
    QString takeKey(const QString& key);
    // After success or a client error the key is dropped; otherwise kept.
    void settle(const QString& key, const std::exception_ptr& failure);

private:
    struct Flight {
        std::type_index type;
        std::shared_ptr<void> result;
    };

    template <typename T>
    QCoro::Task<void> perform(QString key, std::function<QCoro::Task<T>(QString)> action,
                              std::shared_ptr<api::AsyncResult<T>> flight) {
        const std::weak_ptr<int> life = _life;
        const QString idempotencyKey = takeKey(key);
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            auto running = action(idempotencyKey);
            value.emplace(co_await std::move(running));
        } catch (...) {
            failure = std::current_exception();
        }
        // The runner (and the repository holding it) may be gone; the callers still hear the outcome.
        if (life.expired()) {
            failure ? flight->setError(failure) : flight->setValue(std::move(*value));
            co_return;
        }
        settle(key, failure);
        const auto current = _flights.find(key);
        if (current != _flights.end() && current->second.result == flight) {
            _flights.erase(current);
        }
        if (_notify) {
            _notify();
        }
        if (failure) {
            flight->setError(failure);
        } else {
            flight->setValue(std::move(*value));
        }
    }

    NewKey _newKey;
    std::function<void()> _notify;
    std::map<QString, Flight> _flights;
    std::map<QString, QString> _keys;
    // Attempts that outlive the runner leave its tables and its owner alone.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

// Idempotency keys that survive a restart of the app, one preference string
// per (prefix, identity) until the owner clears it after success.
class DurableIdempotencyKeys {
public:
    static constexpr const char* kPreferencePrefix = "ruvex_idempotency_v1:";

    // `scope` is the storage origin, ":" and the cache namespace.
    DurableIdempotencyKeys(PreferencesStore& preferences, QString scope, std::shared_ptr<const Clock> clock,
                           api::RandomUint32 random);

    // "ruvex_idempotency_v1:" + scope + ":" + prefix + ":" + sha256(identity) in hex.
    std::string preferenceKey(const QString& prefix, const QString& identity) const;
    // The stored key, or a new one stored first; a failed write throws
    // StateException(kDurableKeyUnsaved) and keeps nothing.
    QString key(const QString& prefix, const QString& identity);
    // Forgets the key (after the owner's success); false when the write failed.
    bool clear(const QString& prefix, const QString& identity);

private:
    PreferencesStore& _preferences;
    QString _scope;
    std::shared_ptr<const Clock> _clock;
    api::RandomUint32 _random;
};

}  // namespace corvena::repository::server

/*
 * Turns failures into texts for users and for the log, runs coroutines nobody waits for, and
 * manages the idempotency keys of retried writes. Failures travel as std::exception_ptr and are
 * classified by rethrowing them, so the order of the tests decides which kind a failure counts as,
 * and a null pointer must not be passed to the classifiers. MutationRunner keeps its keys in
 * memory and drops them in settle; DurableIdempotencyKeys keeps its keys in the preferences, where
 * they stay until the owner calls clear.
 */
#include "core/api/guards/repository_guards.h"

#include <cxxabi.h>

#include <QDebug>
#include <QRegularExpression>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "core/api/http_client.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

constexpr qsizetype kMaxErrorText = 240;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// Copies the exception into the caller's holder, because the caught object may be gone once the
// handler ends. The returned pointer is therefore valid only as long as the holder is alive and
// unchanged; a type derived from E is cut down to its E part.
template <typename E>
const E* as(const std::exception_ptr& failure, std::optional<E>& holder) {
    try {
        std::rethrow_exception(failure);
    } catch (const E& matched) {
        holder.emplace(matched);
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

// State, argument, range and index failures are all logic errors here.
bool isLocalLogicFailure(const std::exception_ptr& failure) {
    return failureIs<std::logic_error>(failure);
}

// The API types are caught before std::exception so that their own accessors supply the text.
// Anything outside std::exception yields an empty string, which makes safeMessageErrorText use its
// fallback.
QString ownText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& e) {
        return e.text();
    } catch (const api::ApiTransportException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

QString typeName(const std::exception_ptr& failure) {
    const std::type_info* type = nullptr;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        type = &typeid(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
    int status = 0;
    // The demangler allocates the result with malloc, hence the free below once the name is
    // copied; on failure it returns null, which free accepts.
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

}  // namespace

void requireAlive(const std::weak_ptr<int>& life) {
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
}

QString userFacingError(const std::exception_ptr& failure) {
    if (failureIs<api::HttpTimeoutException>(failure)) {
        return utf8("网络响应超时，请检查网络后重试。");
    }
    std::optional<api::ApiTransportException> transportHolder;
    if (const auto* transport = as(failure, transportHolder)) {
        // No status or one below 500 reads as a connection problem; a 503 reported by the
        // transport reads as a service problem.
        if (!transport->statusCode() || *transport->statusCode() < 500) {
            return utf8("网络连接失败，请检查网络后重试。");
        }
        return utf8("服务暂时不可用，请稍后重试；未发送内容已保留。");
    }
    std::optional<api::ApiException> apiHolder;
    if (const auto* api = as(failure, apiHolder)) {
        const int status = api->statusCode();
        if (status == 429) {
            return api->message();
        }
        if (status == 401) {
            return utf8("登录已过期，请重新登录；未发送内容已保留。");
        }
        if (status == 403) {
            return utf8("当前操作没有权限，未发送内容已保留。");
        }
        if (status == 404) {
            return utf8("内容不存在或你已无权访问，请刷新后重试。");
        }
        // Takes what the tests above left, such as 400, 409 or 422; 500 and up falls to the
        // service sentence.
        if (status < 500) {
            return utf8("请求参数或数据格式有误，请检查后重试。");
        }
        return utf8("服务暂时不可用，请稍后重试；未发送内容已保留。");
    }
    if (failureIs<StorageException>(failure)) {
        return utf8("本地储存读写失败，请检查设备空间后重试。");
    }
    if (failureIs<FormatException>(failure) || failureIs<TypeException>(failure)) {
        return utf8("收到的数据格式异常，请刷新后重试。");
    }
    if (failureIs<PlatformException>(failure)) {
        return utf8("设备组件暂时不可用，请稍后重试。");
    }
    if (isLocalLogicFailure(failure)) {
        return utf8("本地处理消息时遇到异常，请刷新后重试；未发送内容已保留。");
    }
    return utf8("本地处理暂时失败，请刷新后重试；未发送内容已保留。");
}

QString safeMessageErrorText(const std::exception_ptr& failure, const QString& fallback) {
    static const QRegularExpression bearer(QStringLiteral(R"(\bBearer\s+[A-Za-z0-9._~+/-]+=*)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression secret(
        QStringLiteral(
            R"(((?:authorization|cookie|set-cookie|access[_ -]?token|refresh[_ -]?token|)"
            R"(id[_ -]?token|password|secret|private[_ -]?key|ciphertext|envelope|olm[_ -]?pickle|)"
            R"(signature|credential)\s*[:=]\s*)(?:"[^"]*"|'[^']*'|[^\s,;]+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwe(QStringLiteral(
        R"(\b[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)"));
    static const QRegularExpression opaque(QStringLiteral(R"([A-Za-z0-9+/=_-]{160,})"));
    static const QRegularExpression breaks(QStringLiteral(R"([\r\n\t]+)"));

    QString text = ownText(failure);
    // Bearer must go before the labelled secrets, whose unquoted value stops at a space.
    // "Authorization: Bearer abc" becomes "Authorization: Bearer [redacted]" and then
    // "Authorization: [redacted] [redacted]"; in the other order abc would remain.
    text.replace(bearer, QStringLiteral("Bearer [redacted]"));
    text.replace(secret, QStringLiteral("\\1[redacted]"));
    // Must run before the opaque rule, which could replace one long part, break the five-part
    // pattern and leave the other parts readable.
    text.replace(jwe, QStringLiteral("[redacted-jwe]"));
    text.replace(opaque, QStringLiteral("[redacted-opaque-data]"));
    text.replace(breaks, QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty()) {
        return fallback;
    }
    // Cutting comes after masking, since a secret cut short could fall below a pattern's minimum
    // length and stay in the text. The dots are added on top, so the result can reach 243
    // characters.
    if (text.size() > kMaxErrorText) {
        qsizetype cut = kMaxErrorText;
        if (text.at(cut - 1).isHighSurrogate()) {
            --cut;  // never split a character
        }
        return text.left(cut) + QStringLiteral("...");
    }
    return text;
}

QString messageFailureCategory(const std::exception_ptr& failure) {
    if (failureIs<StorageException>(failure)) {
        return QStringLiteral("disk");
    }
    if (failureIs<FormatException>(failure)) {
        return QStringLiteral("invalid-format");
    }
    if (failureIs<StateException>(failure)) {
        return QStringLiteral("invalid-state");
    }
    std::optional<api::ApiException> apiHolder;
    if (const auto* api = as(failure, apiHolder)) {
        return QStringLiteral("http-%1").arg(api->statusCode());
    }
    if (failureIs<api::ApiTransportException>(failure) || failureIs<api::HttpTimeoutException>(failure)) {
        return QStringLiteral("network");
    }
    return QStringLiteral("unexpected");
}

QString messageFailureLine(const QString& chatId, const QString& phase, const std::exception_ptr& failure) {
    static const QRegularExpression safeId(QStringLiteral("^[a-zA-Z0-9_-]{1,64}$"));
    // The label isn't passed through safeMessageErrorText, so an id that fails the pattern, such
    // as one with spaces or 65 characters, is replaced as a whole.
    const QString label = safeId.match(chatId).hasMatch() ? chatId : QStringLiteral("invalid-id");
    const QString category = messageFailureCategory(failure);
    QString fallback = category;
    std::optional<FormatException> formatHolder;
    if (const auto* format = as(failure, formatHolder)) {
        const QString message = QString::fromUtf8(format->what());
        if (message == QLatin1String("Olm reply id does not match snapshot") ||
            message == QLatin1String("Encrypted attachment count mismatch") ||
            message == QLatin1String("Encrypted attachment transport mismatch")) {
            fallback = message;
        }
    }
    return QStringLiteral("Corvena chat=") + label + QStringLiteral(" phase=") + phase +
           QStringLiteral(" type=") + typeName(failure) + QStringLiteral(" category=") + category +
           QStringLiteral(" error=") + safeMessageErrorText(failure, fallback);
}

void logMessageFailure(const QString& chatId, const QString& phase, const std::exception_ptr& failure) {
    qDebug().noquote() << messageFailureLine(chatId, phase, failure);
}

void runDetached(QCoro::Task<void> task, QString what) {
    // The lambda captures nothing and takes both values as parameters, which are moved into the
    // coroutine frame; captures would dangle once the temporary closure is destroyed. Dropping the
    // returned task doesn't stop the coroutine.
    [](QCoro::Task<void> running, QString label) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (...) {
            qDebug().noquote() << "Corvena background" << label
                               << "failed:" << safeMessageErrorText(std::current_exception(), label);
        }
    }(std::move(task), std::move(what));
}

void DetachedTasks::run(QCoro::Task<void> task, QString what) {
    // Counted before track starts, because a QCoro task runs at once and may finish, and count
    // down, inside that call.
    ++_state->running;
    track(_state, std::move(task), std::move(what));
}

QCoro::Task<void> DetachedTasks::track(std::shared_ptr<State> state, QCoro::Task<void> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        qDebug().noquote() << "Corvena background" << what
                           << "failed:" << safeMessageErrorText(std::current_exception(), what);
    }
    // Only the last task to end answers the waiters. The slot is emptied before setValue, so a
    // wait begun by a resumed caller gets a fresh result instead of the one already answered.
    if (--state->running == 0 && state->idle) {
        std::exchange(state->idle, nullptr)->setValue(true);
    }
}

QCoro::Task<void> DetachedTasks::idle() const {
    return waitIdle(_state);
}

QCoro::Task<void> DetachedTasks::waitIdle(std::shared_ptr<State> state) {
    if (state->running == 0) {
        co_return;
    }
    if (!state->idle) {
        state->idle = std::make_shared<api::AsyncResult<bool>>();
    }
    auto waiting = api::AsyncResult<bool>::wait(state->idle);
    co_await waiting;
}

// --- MutationRunner ----------------------------------------------------------------

namespace {

// Stands in for void, which neither std::optional nor a stored result value can hold.
struct Done {};

// A coroutine of its own rather than a capturing coroutine lambda, whose
// frame would point into a closure that the caller may destroy.
QCoro::Task<Done> runToDone(std::function<QCoro::Task<void>(QString)> action, QString idempotencyKey) {
    auto running = action(std::move(idempotencyKey));
    co_await std::move(running);
    co_return Done{};
}

}  // namespace

QCoro::Task<void> MutationRunner::mutate(QString key, std::function<QCoro::Task<void>(QString)> action) {
    // Reuses the typed mutate. A flight joins only callers of the same result type, so a void and
    // a typed mutation under one key run separately, yet share the idempotency key while it is
    // kept.
    std::function<QCoro::Task<Done>(QString)> wrapped = [action = std::move(action)](QString idempotencyKey) {
        return runToDone(action, std::move(idempotencyKey));
    };
    auto running = mutate<Done>(std::move(key), std::move(wrapped));
    co_await std::move(running);
}

std::optional<QString> MutationRunner::idempotencyKeyFor(const QString& key) const {
    const auto found = _keys.find(key);
    if (found == _keys.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A new key is made only when none is kept, so the retry after a 503 repeats the key of the first
// attempt.
QString MutationRunner::takeKey(const QString& key) {
    auto found = _keys.find(key);
    if (found == _keys.end()) {
        found = _keys.emplace(key, _newKey()).first;
    }
    return found->second;
}

void MutationRunner::settle(const QString& key, const std::exception_ptr& failure) {
    if (!failure) {
        _keys.erase(key);
        return;
    }
    std::optional<api::ApiException> apiHolder;
    // After a 409 the next attempt gets a new key; a 503, a transport failure or a local exception
    // leaves the old one in place, because the server may already have applied the write.
    if (const auto* api = as(failure, apiHolder);
        api && api->statusCode() >= 400 && api->statusCode() <= 499) {
        _keys.erase(key);
    }
}

// --- DurableIdempotencyKeys ----------------------------------------------------------

DurableIdempotencyKeys::DurableIdempotencyKeys(PreferencesStore& preferences, QString scope,
                                               std::shared_ptr<const Clock> clock, api::RandomUint32 random)
    : _preferences(preferences),
      _scope(std::move(scope)),
      _clock(std::move(clock)),
      _random(std::move(random)) {}

std::string DurableIdempotencyKeys::preferenceKey(const QString& prefix, const QString& identity) const {
    // The identity goes in as 64 hex digits, so its text stays out of the preference name and its
    // length doesn't matter.
    return (QString::fromLatin1(kPreferencePrefix) + _scope + u':' + prefix + u':' +
            crypto::sha256Hex(identity.toUtf8()))
        .toStdString();
}

// The preference write is synchronous, so no two creations can overlap and
// no table of running creations is needed.
QString DurableIdempotencyKeys::key(const QString& prefix, const QString& identity) {
    const std::string preference = preferenceKey(prefix, identity);
    if (const auto stored = _preferences.getString(preference); stored && !stored->empty()) {
        return QString::fromStdString(*stored);
    }
    const QString created = api::createIdempotencyKey(prefix, *_clock, _random);
    // The key is returned only once it is stored; otherwise a restart would lose it and the retry
    // would go out under a different key.
    if (!_preferences.set(preference, created.toStdString())) {
        throw StateException(guard_text::kDurableKeyUnsaved);
    }
    return created;
}

bool DurableIdempotencyKeys::clear(const QString& prefix, const QString& identity) {
    // As long as the entry exists, key() returns it even for a new operation with the same prefix
    // and identity.
    return _preferences.remove(preferenceKey(prefix, identity));
}

}  // namespace corvena::repository::server

#pragma once

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/base/iso_time.h"
#include "core/base/json_reader.h"
#include "core/model/social_models.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::api {

using Json = json::Json;

// --- Idempotency keys and queued message identities ------------------------

// A source of uniformly distributed 32-bit numbers.
using RandomUint32 = std::function<std::uint32_t()>;
// Draws from the cryptographically secure generator.
std::uint32_t secureRandomUint32();

// prefix "_" microseconds-since-epoch "_" random number. A prefix that does not
// match "^[a-z][a-z0-9_-]{0,31}$" throws std::invalid_argument.
QString createIdempotencyKey(const QString& prefix, const Clock& clock,
                             const RandomUint32& random = secureRandomUint32);

// The same three texts always give the same UUID-shaped identity, so a pending
// message can be matched with the server's copy after a restart.
QString queuedMessageIdentity(const QString& userId, const QString& chatId, const QString& localKey);

// --- Rate-limit notices ------------------------------------------------------

// Whether a 429 answer to this request deserves the rate-limit dialog: writes
// to user-facing routes, not background chatter (heartbeats, read marks,
// presence).
bool raisesRateLimitNotice(const QString& path, const QString& method);

// The app's one broadcast of rate-limit notices. Owned by the app's scope and
// handed to every API client; listeners run synchronously, inside the failing
// request's error path. With no listener a notice is lost.
class RateLimitEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void received(const QString& path, const QString& method);

signals:
    // A rate-limit notice; it carries nothing.
    void notice();
};

// --- Account display cache ---------------------------------------------------

// Keeps two account display payloads ("security", "password") per API client
// and signed-in user: in memory, and in the preferences for up to 30 days, so a
// screen can show one at once while the server is asked at most once per 120 s.
class AccountDisplayCache {
public:
    using Fetch = std::function<QCoro::Task<Json>()>;

    static constexpr const char* kPrefix = "corvena_account_display_v1:";
    static constexpr std::chrono::seconds freshFor{120};
    static constexpr qint64 storedForSeconds = 2592000;

    // `accountNamespace` is the storage origin, ":" and the user id. The
    // preferences must outlive the cache or its close().
    AccountDisplayCache(PreferencesStore& preferences, const QString& accountNamespace,
                        std::shared_ptr<const Clock> clock);
    ~AccountDisplayCache();
    AccountDisplayCache(const AccountDisplayCache&) = delete;
    AccountDisplayCache& operator=(const AccountDisplayCache&) = delete;

    // The entry's payload: remembered when fetched less than 120 s ago (unless
    // forced), else fetched, filtered and stored. Concurrent loads of one entry
    // share one fetch; a failed fetch fails every waiter and stores nothing.
    QCoro::Task<Json> load(const QString& entry, Fetch fetch, bool force = false);
    // The remembered payload, from memory or from the preferences; never asks the server.
    std::optional<Json> peek(const QString& entry);
    // Forgets the freshness of "security": the next load asks the server, and a
    // load in flight asks again before it answers.
    void invalidate();
    void close();

    QString preferenceKey(const QString& entry) const;
    // Only the members the entry retains.
    static Json filtered(const QString& entry, const Json& payload);

private:
    struct State;
    std::shared_ptr<State> _state;
};

// --- User records of the account operations ---------------------------------

// The signed-in user, or a user of account operations.
class ApiUser {
public:
    struct Fields {
        QString id;
        QString handle;
        QString displayName;
        bool paid = false;
        QString bio;
        std::optional<QString> avatarUrl;
        std::optional<QString> backgroundUrl;
        std::optional<IsoTime> handleNextChangeAt;

        bool operator==(const Fields&) const = default;
    };

    explicit ApiUser(Fields fields) : _f(std::move(fields)) {}

    // Type errors only; a "handleNextChangeAt" that does not parse gives none.
    static ApiUser fromJson(const Json& json);
    // The first seven members, as the session vault and the profile cache keep them.
    Json toJson() const;

    const QString& id() const { return _f.id; }
    const QString& handle() const { return _f.handle; }
    const QString& displayName() const { return _f.displayName; }
    bool paid() const { return _f.paid; }
    const QString& bio() const { return _f.bio; }
    const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
    const std::optional<QString>& backgroundUrl() const { return _f.backgroundUrl; }
    const std::optional<IsoTime>& handleNextChangeAt() const { return _f.handleNextChangeAt; }

    bool operator==(const ApiUser&) const = default;

private:
    Fields _f;
};

// The answer of the sign-in operations.
class ApiSession {
public:
    ApiSession(QString accessToken, std::int64_t expiresInSeconds, ApiUser user)
        : _accessToken(std::move(accessToken)), _expiresInSeconds(expiresInSeconds), _user(std::move(user)) {}

    static ApiSession fromJson(const Json& json);

    const QString& accessToken() const { return _accessToken; }
    std::int64_t expiresInSeconds() const { return _expiresInSeconds; }
    const ApiUser& user() const { return _user; }

private:
    QString _accessToken;
    std::int64_t _expiresInSeconds;
    ApiUser _user;
};

// A row of user lists and searches as the API answers it: the same fields as
// the model's directory user, with the API's stricter checks.
class ApiDirectoryUser : public model::DirectoryUser {
public:
    using DirectoryUser::DirectoryUser;

    // std::invalid_argument for an id that is no UUID, FormatException
    // "Invalid directory user fields", or type errors.
    static ApiDirectoryUser fromJson(const Json& json);

    bool operator==(const ApiDirectoryUser&) const = default;
};

}  // namespace corvena::api

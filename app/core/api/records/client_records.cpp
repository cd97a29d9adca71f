/*
 * Builds identities for client writes, decides which refused requests raise a rate-limit notice,
 * caches account display payloads and turns account JSON into typed records. The cache is the
 * involved part: a load joins a fetch already running, answers from memory while that is fresh, or
 * starts a detached run() whose outcome reaches the waiters through a shared PendingLoad. All
 * cache data sits in a State owned by shared_ptr, so a running fetch can finish after the cache
 * object is gone; the closed flag then keeps it from storing anything.
 */
#include "core/api/records/client_records.h"

#include <QRegularExpression>
#include <stdexcept>
#include <vector>

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/base/json_reader.h"
#include "core/base/text_length.h"
#include "core/model/identifiers.h"
#include "core/model/record_fields.h"
#include "core/storage/preferences_store.h"

namespace corvena::api {

using model::fullMatch;
using model::RecordFields;
using model::wholeTextPattern;

namespace {

// Since this never returns, callers need no return after a failed check. For the prefix "9x" the
// text is: Invalid argument (prefix): Invalid mutation prefix: "9x".
[[noreturn]] void throwArgumentError(const char* name, const char* message, const QString& value) {
    throw std::invalid_argument(std::string("Invalid argument (") + name + "): " + message + ": \"" +
                                value.toStdString() + "\"");
}

}  // namespace

// --- Idempotency keys and queued message identities ------------------------

std::uint32_t secureRandomUint32() {
    const QByteArray bytes = crypto::randomBytes(4);
    std::uint32_t value = 0;
    // The first byte ends up highest: 01 02 03 04 gives 0x01020304. Without the cast, a signed
    // char of 0xff would widen to all ones and overwrite the bits already collected.
    for (const char byte : bytes) {
        value = (value << 8) | std::uint8_t(byte);
    }
    return value;
}

QString createIdempotencyKey(const QString& prefix, const Clock& clock, const RandomUint32& random) {
    static const QRegularExpression pattern = wholeTextPattern(QStringLiteral("[a-z][a-z0-9_-]{0,31}"));
    if (!fullMatch(pattern, prefix)) {
        throwArgumentError("prefix", "Invalid mutation prefix", prefix);
    }
    const std::uint32_t number = random();
    // The clock is read in milliseconds, so the last three digits are 000: 1700000000123 becomes
    // 1700000000123000. Keys with one prefix made in the same millisecond differ only by the
    // random number.
    const qint64 micros = clock.now().toMSecsSinceEpoch() * 1000;
    return prefix + u'_' + QString::number(micros) + u'_' + QString::number(number);
}

QString queuedMessageIdentity(const QString& userId, const QString& chatId, const QString& localKey) {
    QByteArray bytes = crypto::sha256((userId + u':' + chatId + u':' + localKey).toUtf8()).left(16);
    // Puts the UUID version 4 and variant bits over the hash: 0xab in byte 6 becomes 0x4b, 0xff in
    // byte 8 becomes 0xbf. Changing the masks, the hashed text or its separators would give the
    // same message another identity.
    bytes[6] = char((std::uint8_t(bytes[6]) & 0x0f) | 0x40);
    bytes[8] = char((std::uint8_t(bytes[8]) & 0x3f) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' +
           hex.mid(20, 12);
}

// --- Rate-limit notices ------------------------------------------------------

bool raisesRateLimitNotice(const QString& path, const QString& method) {
    const QString verb = method.toUpper();
    if (verb != u"POST" && verb != u"PUT" && verb != u"PATCH" && verb != u"DELETE") {
        return false;
    }
    // The last group demands a slash or the end, so /v1/feed and /v1/feed/7 match but /v1/feedback
    // does not.
    static const QRegularExpression userRoutes(QStringLiteral(
        "\\A/v1/"
        "(feed|articles|chats|groups|users|auth|account|media|stickers|coins|membership|post-boost|rewards|"
        "refunds|apple-iap|calls|advertising|wallet)(?:/|\\z)"));
    // Looks at the last segment only: /v1/chats/7/read is background, /v1/chats/7/read/x is not.
    static const QRegularExpression backgroundRoutes(
        QStringLiteral("/(heartbeat|read|read-observed|impressions|diagnostics|status|sync)\\z"));
    return userRoutes.match(path).hasMatch() && !backgroundRoutes.match(path).hasMatch() &&
           path != u"/v1/calls/active" && !path.endsWith(u"/presence");
}

void RateLimitEvents::received(const QString& path, const QString& method) {
    if (raisesRateLimitNotice(path, method)) {
        emit notice();
    }
}

// --- Account display cache ---------------------------------------------------

namespace {

// One fetch that several loads wait for.
struct PendingLoad {
    bool done = false;
    // Either value or error must be set before finish(), because await_resume() dereferences value
    // whenever there is no error.
    std::optional<Json> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void finish() {
        // Set before anyone is resumed, so an awaiter created from now on passes await_ready() and
        // is not added to a list that nobody will resume again. The waiters then run one after
        // another inside this call.
        done = true;
        const auto resumed = std::move(waiters);
        for (const auto handle : resumed) {
            handle.resume();
        }
    }
};

struct PendingAwaiter {
    std::shared_ptr<PendingLoad> load;

    bool await_ready() const noexcept { return load->done; }
    void await_suspend(std::coroutine_handle<> handle) { load->waiters.push_back(handle); }
    Json await_resume() const {
        if (load->error) {
            std::rethrow_exception(load->error);
        }
        return *load->value;
    }
};

// Any entry name other than "security" gets the password members, so a new entry needs its own
// branch here, or filtered() drops its data.
const QStringList& retainedMembers(const QString& entry) {
    static const QStringList security = {QStringLiteral("phoneBound"),
                                         QStringLiteral("phoneMasked"),
                                         QStringLiteral("realNameStatus"),
                                         QStringLiteral("realNameMasked"),
                                         QStringLiteral("phoneProviderConfigured"),
                                         QStringLiteral("realNameProviderConfigured")};
    static const QStringList password = {QStringLiteral("required"), QStringLiteral("maskedEmail")};
    return entry == u"security" ? security : password;
}

}  // namespace

struct AccountDisplayCache::State {
    PreferencesStore* preferences;
    QString prefix;
    std::shared_ptr<const Clock> clock;
    // The fetch that a new load of the entry may join. run() takes it out when done, invalidate()
    // takes it out early.
    QHash<QString, std::shared_ptr<PendingLoad>> loads;
    QHash<QString, std::chrono::milliseconds> fetchedAt;  // on the clock's monotonic time
    QHash<QString, Json> memory;
    // Raised by invalidate() and compared before and after a fetch; a missing entry counts as 0.
    QHash<QString, int> generation;
    bool closed = false;

    // Looks in memory first, without an age check, then in the preferences. A malformed, expired
    // or absent stored copy gives nullopt rather than an error.
    std::optional<Json> peek(const QString& entry) {
        if (closed) {
            return std::nullopt;
        }
        if (const auto it = memory.constFind(entry); it != memory.constEnd()) {
            return it.value();
        }
        auto stored = preferences->value(toKey(entry));
        if (!stored) {
            return std::nullopt;
        }
        // The stored value may be the object itself or its JSON text; text is parsed before the
        // shape checks.
        if (stored->is_string()) {
            stored = json::tryParse(stored->get<std::string>());
        }
        if (!stored || !stored->is_object()) {
            return std::nullopt;
        }
        const auto savedAtText = stored->find("savedAt");
        const auto data = stored->find("data");
        if (savedAtText == stored->end() || !savedAtText->is_string() || data == stored->end() ||
            !data->is_object()) {
            return std::nullopt;
        }
        const auto savedAt = IsoTime::parse(savedAtText->get_ref<const std::string&>());
        const qint64 nowMicros = clock->now().toMSecsSinceEpoch() * 1000;
        // The age is compared in microseconds: 2592000 seconds is 2,592,000,000,000. A copy of
        // exactly that age still counts.
        if (!savedAt || nowMicros - savedAt->utcMicros() > storedForSeconds * 1000 * 1000) {
            return std::nullopt;
        }
        Json kept = filtered(entry, *data);
        // fetchedAt stays unset, so a copy read from the preferences can be shown at once but is
        // not fresh, and load() still asks the server.
        memory.insert(entry, kept);
        return kept;
    }

    // Uses elapsed time, so setting the system clock does not change freshness. At 119 s an entry
    // is fresh, at exactly 120 s it no longer is.
    bool fresh(const QString& entry) const {
        const auto it = fetchedAt.constFind(entry);
        return it != fetchedAt.constEnd() && clock->elapsed() - it.value() < freshFor;
    }

    std::string toKey(const QString& entry) const { return (prefix + entry).toStdString(); }

    void remember(const QString& entry, const Json& kept) {
        memory.insert(entry, kept);
        fetchedAt.insert(entry, clock->elapsed());
        Json stored = Json::object();
        stored["savedAt"] = clock->now().toLocalTime().toString(Qt::ISODateWithMs).toStdString();
        stored["data"] = kept;
        // A failed write only costs the copy for the next run.
        [[maybe_unused]] const bool written = preferences->set(toKey(entry), std::move(stored));
    }

    // Parameters are taken by value because the coroutine outlives the caller's arguments. A
    // running fetch is joined before freshness or force is looked at, so a forced load does not
    // start a second one.
    static QCoro::Task<Json> load(std::shared_ptr<State> state, QString entry, Fetch fetch, bool force) {
        if (const auto running = state->loads.value(entry)) {
            // Named, not a temporary: GCC 12 may destroy a temporary inside
            // co_await twice.
            PendingAwaiter joined{running};
            co_return co_await joined;
        }
        const auto found = state->peek(entry);
        if (!force && found && state->fresh(entry)) {
            co_return *found;
        }
        auto pending = std::make_shared<PendingLoad>();
        // Must precede run(), which starts at once and may even finish before returning. Inserted
        // afterwards, a finished load would stay in the table and later loads would keep getting
        // its old answer.
        state->loads.insert(entry, pending);
        run(state, entry, std::move(fetch), pending);
        PendingAwaiter started{pending};
        co_return co_await started;
    }

    // Runs detached: every waiter learns the outcome through `pending`.
    static QCoro::Task<> run(std::shared_ptr<State> state, QString entry, Fetch fetch,
                             std::shared_ptr<PendingLoad> pending) {
        try {
            pending->value = co_await fetchAndStore(state, entry, std::move(fetch));
        } catch (...) {
            // Nobody awaits run(), so an exception has to be kept here to reach the waiters.
            pending->error = std::current_exception();
        }
        // After invalidate() a newer load may hold this slot, and it must stay. The removal comes
        // before finish(), so a waiter that loads again at once does not join this finished fetch.
        if (state->loads.value(entry) == pending) {
            state->loads.remove(entry);
        }
        pending->finish();
    }

    static QCoro::Task<Json> fetchAndStore(std::shared_ptr<State> state, QString entry, Fetch fetch) {
        const int generation = state->generation.value(entry, 0);
        const Json payload = co_await fetch();
        Json kept = filtered(entry, payload);
        // If the count was 0 at the start and invalidate() made it 1, the answer is dropped. The
        // forced load below relies on invalidate() having removed this load from the table;
        // otherwise it would join itself and wait forever.
        if (!state->closed && state->generation.value(entry, 0) != generation) {
            // Invalidated while fetching: this answer may predate the change.
            co_return co_await load(state, entry, std::move(fetch), true);
        }
        // After close() the waiters still get the payload, but the raw preferences pointer is no
        // longer used.
        if (!state->closed) {
            state->remember(entry, kept);
        }
        co_return kept;
    }
};

AccountDisplayCache::AccountDisplayCache(PreferencesStore& preferences, const QString& accountNamespace,
                                         std::shared_ptr<const Clock> clock)
    : _state(std::make_shared<State>()) {
    _state->preferences = &preferences;
    // For the namespace "o:7" the entry "password" is stored under
    // "corvena_account_display_v1:o:7:password".
    _state->prefix = QString::fromLatin1(kPrefix) + accountNamespace + u':';
    _state->clock = std::move(clock);
}

AccountDisplayCache::~AccountDisplayCache() {
    // A running fetch shares the State, so destroying the cache alone would not stop it from
    // writing.
    close();
}

QCoro::Task<Json> AccountDisplayCache::load(const QString& entry, Fetch fetch, bool force) {
    return State::load(_state, entry, std::move(fetch), force);
}

std::optional<Json> AccountDisplayCache::peek(const QString& entry) {
    return _state->peek(entry);
}

// Leaves the remembered payload in place, so peek() can still show it, and does not touch
// "password". The counter and the table entry must change together, as fetchAndStore() depends on
// both.
void AccountDisplayCache::invalidate() {
    const QString security = QStringLiteral("security");
    _state->generation[security] += 1;
    _state->loads.remove(security);
    _state->fetchedAt.remove(security);
}

// The copies in the preferences stay for a later run. Later loads still fetch and answer, but
// nothing is remembered.
void AccountDisplayCache::close() {
    _state->closed = true;
    _state->memory.clear();
    _state->fetchedAt.clear();
}

QString AccountDisplayCache::preferenceKey(const QString& entry) const {
    return _state->prefix + entry;
}

// Used on server answers and on stored copies alike. Members absent from the payload stay absent
// instead of becoming null. In a fetch, the exception for a non-object reaches every waiter and
// nothing is stored.
Json AccountDisplayCache::filtered(const QString& entry, const Json& payload) {
    if (!payload.is_object()) {
        throw TypeException("Account display payload must be a JSON object");
    }
    Json kept = Json::object();
    for (const QString& member : retainedMembers(entry)) {
        const std::string key = member.toStdString();
        if (const auto it = payload.find(key); it != payload.end()) {
            kept[key] = *it;
        }
    }
    return kept;
}

// --- User records of the account operations ---------------------------------

ApiUser ApiUser::fromJson(const Json& json) {
    const RecordFields fields(json, "ApiUser");
    Fields f;
    f.id = fields.text("id");
    f.handle = fields.text("handle");
    f.displayName = fields.text("displayName");
    f.paid = fields.boolean("paid");
    f.bio = fields.optionalText("bio").value_or(QString());
    f.avatarUrl = fields.optionalText("avatarUrl");
    f.backgroundUrl = fields.optionalText("backgroundUrl");
    // A value that is no string is tried by its JSON text, so an odd type here does not reject the
    // whole user.
    if (const Json* next = fields.find("handleNextChangeAt")) {
        const QString text = next->is_string() ? model::fromUtf8(next->get_ref<const std::string&>())
                                               : model::fromUtf8(next->dump());
        f.handleNextChangeAt = model::tryParseDateTime(text);
    }
    return ApiUser(std::move(f));
}

// A missing bio was read as empty text and is written as "". handleNextChangeAt is left out, so a
// user read back from this form has none.
Json ApiUser::toJson() const {
    Json json = Json::object();
    json["id"] = _f.id.toStdString();
    json["handle"] = _f.handle.toStdString();
    json["displayName"] = _f.displayName.toStdString();
    json["paid"] = _f.paid;
    json["bio"] = _f.bio.toStdString();
    json["avatarUrl"] = model::jsonOptionalText(_f.avatarUrl);
    json["backgroundUrl"] = model::jsonOptionalText(_f.backgroundUrl);
    return json;
}

ApiSession ApiSession::fromJson(const Json& json) {
    const RecordFields fields(json, "ApiSession");
    // Read into locals first because constructor arguments have no fixed evaluation order; this
    // way a bad token is reported before a bad user.
    QString token = fields.text("accessToken");
    const std::int64_t expiresIn = fields.integer("expiresInSeconds");
    return ApiSession(std::move(token), expiresIn, ApiUser::fromJson(fields.object("user")));
}

ApiDirectoryUser ApiDirectoryUser::fromJson(const Json& json) {
    const RecordFields fields(json, "ApiDirectoryUser");
    QString id = fields.text("id");
    if (!model::isAnyUuid(id)) {
        throwArgumentError("id", "resource id must be a UUID", id);
    }
    const auto handle = model::textOf(fields.find("handle"));
    const auto displayName = model::textOf(fields.find("displayName"));
    // The presence tests come first because the later ones dereference the optionals. The name
    // limit counts UTF-16 units, so 40 emoji of two units each just fit.
    const bool valid = handle && model::isHandle(*handle) && displayName && !text::isBlank(*displayName) &&
                       text::utf16Units(*displayName) <= 80;
    if (!valid) {
        throw FormatException("Invalid directory user fields");
    }
    return ApiDirectoryUser(std::move(id), *handle, *displayName, fields.optionalText("avatarUrl"),
                            fields.optionalBoolean("following"));
}

}  // namespace corvena::api

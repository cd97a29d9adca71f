/*
 * Keeps the saved accounts and the active key in memory and as one JSON document in the session
 * storage. The public coroutines pass their work through _queue to the underscore methods; those
 * that change something build a new account list and hand it to _commit, which writes the document
 * first and updates memory only after the write succeeded. Entries that could not be read are
 * carried along in _unreadable and written back. Account keys must be unique, and an active key
 * held in memory names a saved account.
 */
#include "core/session/session_vault.h"

#include <QPointer>
#include <QUrl>
#include <QUtf8StringView>
#include <algorithm>
#include <set>

#include "core/api/api_origins.h"
#include "core/base/errors.h"
#include "core/session/session_storage.h"

namespace corvena::session {

namespace {

constexpr const char* kTooManyAccounts = "最多保存五个账号，请先退出一个账号。";

json::Json documentOf(const std::vector<SavedAccount>& accounts, const std::vector<json::Json>& unreadable,
                      const std::optional<QString>& activeKey) {
    json::Json list = json::Json::array();
    for (const SavedAccount& account : accounts) {
        list.push_back(account.toJson());
    }
    for (const json::Json& entry : unreadable) {
        list.push_back(entry);
    }
    json::Json document = json::Json::object();
    document["version"] = SessionVault::kDocumentVersion;
    document["accounts"] = std::move(list);
    document["active"] = activeKey ? json::Json(activeKey->toStdString()) : json::Json(nullptr);
    return document;
}

struct VaultContent {
    std::vector<SavedAccount> accounts;
    std::vector<json::Json> unreadable;
    std::optional<QString> activeKey;
};

// An account entry that cannot be read does not take the others with it: it is
// kept as it stands and written back, and only a document in which no account
// can be read fails as a whole.
VaultContent readDocument(const std::string& text) {
    const json::Json document = json::parse(text, "Unsupported session store");
    if (!document.is_object()) {
        throw FormatException("Unsupported session store");
    }
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer() ||
        *version != SessionVault::kDocumentVersion) {
        throw FormatException("Unsupported session store");
    }
    const auto list = document.find("accounts");
    if (list == document.end() || !list->is_array()) {
        throw FormatException("Invalid account list");
    }
    VaultContent content;
    std::set<QString> keys;
    std::exception_ptr firstFailure;
    for (const json::Json& entry : *list) {
        try {
            content.accounts.push_back(SavedAccount::fromJson(entry));
        } catch (const std::runtime_error& error) {
            qWarning("saved account skipped: %s", error.what());
            content.unreadable.push_back(entry);
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
            continue;
        }
        keys.insert(content.accounts.back().key());
    }
    // An empty list passes here, as nothing failed; a list of only unreadable entries fails with
    // the error of the first one.
    if (firstFailure && content.accounts.empty()) {
        std::rethrow_exception(firstFailure);
    }
    // The limit counts unreadable entries too: if kMaxAccounts is 5, four readable and two
    // unreadable ones are refused. keys is a set, so two accounts with one key leave it smaller
    // than accounts.
    if (list->size() > SessionVault::kMaxAccounts || keys.size() != content.accounts.size()) {
        throw FormatException("Invalid account list");
    }
    const auto active = document.find("active");
    if (active != document.end() && !active->is_null()) {
        if (!active->is_string()) {
            throw FormatException("Invalid active account");
        }
        QString activeKey = QString::fromStdString(active->get<std::string>());
        // An unknown key may belong to an entry that could not be read, so it is an error only
        // when all entries were read; otherwise the vault starts with no active account.
        if (keys.contains(activeKey)) {
            content.activeKey = std::move(activeKey);
        } else if (content.unreadable.empty()) {
            throw FormatException("Invalid active account");
        }
    }
    return content;
}

// The expiry of a sign-in, held inside the years the vault can write back: an
// answer far in the future must not leave a document that every later start refuses.
IsoTime expiryAfter(const QDateTime& now, qint64 seconds) {
    qint64 lifetimeMicros = 0;
    qint64 micros = 0;
    // A product too large for 64 bits, such as 10^13 seconds times 10^6, ends at the maximum. A
    // sum overflows only when both parts have the same sign, so the sign of seconds picks the
    // limit there as well. The addition is not reached once the product has overflowed.
    if (__builtin_mul_overflow(seconds, qint64{1'000'000}, &lifetimeMicros) ||
        __builtin_add_overflow(now.toMSecsSinceEpoch() * 1000, lifetimeMicros, &micros)) {
        micros = seconds < 0 ? IsoTime::kMinUtcMicros : IsoTime::kMaxUtcMicros;
    }
    // One hour from 1000 ms gives 1000000 + 3600000000 = 3601000000 microseconds. A sum that fits
    // 64 bits can still lie beyond the writable years, hence the clamp.
    return IsoTime::clampedFromUtcMicros(micros);
}

}  // namespace

SessionVault::SessionVault(std::shared_ptr<SessionStorage> storage, const AppConfig& config,
                           std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), _storage(std::move(storage)), _config(config), _clock(std::move(clock)) {}

SessionVault::~SessionVault() = default;

std::optional<SavedAccount> SessionVault::active() const {
    if (!_activeKey) {
        return std::nullopt;
    }
    // Returned as a copy, because the pointer from find is stale once a commit replaces _accounts.
    const SavedAccount* found = find(*_activeKey);
    return found ? std::optional<SavedAccount>(*found) : std::nullopt;
}

QCoro::Task<void> SessionVault::load() {
    // The queue matters because the underscore methods read _accounts, wait for the storage and
    // then replace it: two of them overlapping could lose one change. They take their arguments by
    // value, so the coroutine does not depend on the lambda's captures.
    return _queue.run([this] { return _load(); });
}

QCoro::Task<void> SessionVault::save(QString origin, api::ApiSession session) {
    return _queue.run(
        [this, origin = std::move(origin), session = std::move(session)] { return _save(origin, session); });
}

QCoro::Task<void> SessionVault::activate(QString key) {
    return _queue.run([this, key = std::move(key)] { return _activate(key); });
}

QCoro::Task<void> SessionVault::remove(QString key) {
    return _queue.run([this, key = std::move(key)] { return _remove(key); });
}

QCoro::Task<void> SessionVault::restoreActive(std::optional<QString> key) {
    return _queue.run([this, key = std::move(key)] { return _restoreActive(key); });
}

QCoro::Task<void> SessionVault::renew(QString origin, QString token, IsoTime expiresAt) {
    return _queue.run([this, origin = std::move(origin), token = std::move(token), expiresAt] {
        return _renew(origin, token, expiresAt);
    });
}

QCoro::Task<void> SessionVault::_load() {
    const QPointer<SessionVault> self(this);
    const std::shared_ptr<SessionStorage> storage = _storage;
    const std::optional<std::string> text = co_await storage->read();
    if (!self) {
        throw StateException("Session vault is gone");
    }
    if (!text) {
        co_return;
    }
    if (!QUtf8StringView(*text).isValidUtf8()) {
        // No reader can take such a document: start signed out, and leave it where it is
        // (nothing is written until the next sign-in).
        qWarning("Corvena: the stored sessions are not UTF-8 text; starting signed out");
        co_return;
    }
    // Parsed in full before a member is assigned, so a document that is refused leaves the vault
    // as it was and emits nothing.
    VaultContent content = readDocument(*text);
    _accounts = std::move(content.accounts);
    _unreadable = std::move(content.unreadable);
    _activeKey = std::move(content.activeKey);
    emit changed();
}

QCoro::Task<void> SessionVault::_save(QString origin, api::ApiSession session) {
    const QString storage = storageOrigin(origin);
    SavedAccount account(storage, session.accessToken(), session.user(),
                         expiryAfter(_clock->now(), session.expiresInSeconds()));
    const QString key = account.key();
    // Leaving out the same key lets a repeated sign-in replace its old entry at the limit: with a
    // limit of 5 and five saved, four others remain and it passes, while a sixth account finds
    // five and is refused.
    std::vector<SavedAccount> accounts = without(key);
    if (accounts.size() >= kMaxAccounts) {
        throw StateException(kTooManyAccounts);
    }
    accounts.push_back(std::move(account));
    // Unreadable entries make room for an account that can be used.
    std::vector<json::Json> unreadable = _unreadable;
    // Entries go from the front, and only as many as needed: four accounts and two unreadable
    // entries against a limit of 5 lose one entry.
    while (!unreadable.empty() && accounts.size() + unreadable.size() > kMaxAccounts) {
        unreadable.erase(unreadable.begin());
    }
    co_await _commit(std::move(accounts), key, std::move(unreadable));
}

QCoro::Task<void> SessionVault::_activate(QString key) {
    if (!find(key)) {
        throw StateException("Account not saved");
    }
    co_await _commit(_accounts, key);
}

QCoro::Task<void> SessionVault::_remove(QString key) {
    std::vector<SavedAccount> accounts = without(key);
    // Removing the active account leaves none active; no other is chosen in its place.
    std::optional<QString> activeKey = _activeKey == key ? std::nullopt : _activeKey;
    co_await _commit(std::move(accounts), std::move(activeKey));
}

QCoro::Task<void> SessionVault::_restoreActive(std::optional<QString> key) {
    // A key that is no longer saved means none active, and an unchanged choice is not written
    // again.
    if (key && !find(*key)) {
        key.reset();
    }
    if (key == _activeKey) {
        co_return;
    }
    co_await _commit(_accounts, std::move(key));
}

QCoro::Task<void> SessionVault::_renew(QString origin, QString token, IsoTime expiresAt) {
    const QString storage = storageOrigin(origin);
    std::vector<SavedAccount> accounts = _accounts;
    // Matched by token, not by key: a renewal that arrives after a new sign-in replaced the token
    // finds nothing and is dropped.
    const auto found = std::find_if(accounts.begin(), accounts.end(), [&](const SavedAccount& account) {
        return account.origin() == storage && account.token() == token;
    });
    // The expiry only moves later, and a time without a zone is ignored because fromJson would
    // refuse it at the next load.
    if (found == accounts.end() || !expiresAt.hasZone() || expiresAt <= found->expiresAt()) {
        co_return;
    }
    *found = found->withExpiry(expiresAt);
    co_await _commit(std::move(accounts), _activeKey);
}

QCoro::Task<void> SessionVault::_commit(std::vector<SavedAccount> accounts,
                                        std::optional<QString> activeKey) {
    return _commit(std::move(accounts), std::move(activeKey), _unreadable);
}

QCoro::Task<void> SessionVault::_commit(std::vector<SavedAccount> accounts, std::optional<QString> activeKey,
                                        std::vector<json::Json> unreadable) {
    const QPointer<SessionVault> self(this);
    const std::shared_ptr<SessionStorage> storage = _storage;
    const std::string document = documentOf(accounts, unreadable, activeKey).dump();
    // Memory follows the write: if it throws, the old accounts stay in force and changed is not
    // emitted. If the vault is gone afterwards, the document has been written all the same.
    co_await storage->write(document);
    if (!self) {
        throw StateException("Session vault is gone");
    }
    _accounts = std::move(accounts);
    _unreadable = std::move(unreadable);
    _activeKey = std::move(activeKey);
    emit changed();
}

const SavedAccount* SessionVault::find(const QString& key) const {
    const auto found = std::find_if(_accounts.begin(), _accounts.end(),
                                    [&](const SavedAccount& account) { return account.key() == key; });
    return found == _accounts.end() ? nullptr : &*found;
}

std::vector<SavedAccount> SessionVault::without(const QString& key) const {
    std::vector<SavedAccount> accounts;
    std::copy_if(_accounts.begin(), _accounts.end(), std::back_inserter(accounts),
                 [&](const SavedAccount& saved) { return saved.key() != key; });
    return accounts;
}

QString SessionVault::storageOrigin(const QString& origin) const {
    return api::apiStorageOrigin(QUrl(origin), _config);
}

}  // namespace corvena::session

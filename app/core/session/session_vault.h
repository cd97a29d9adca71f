#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/serial_queue.h"
#include "core/session/saved_account.h"

namespace corvena {
class AppConfig;
}

namespace corvena::session {

class SessionStorage;

// The accounts signed in on this device (at most five) and which one is
// active, kept as one document in the secure store. Operations that touch the
// store run one after another in call order; a failure reaches only its own
// caller. Memory changes only after the store confirmed the write, and
// listeners hear `changed` after every write and after a load that found a
// document.
class SessionVault : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxAccounts = 5;
    static constexpr int kDocumentVersion = 1;

    SessionVault(std::shared_ptr<SessionStorage> storage, const AppConfig& config,
                 std::shared_ptr<const Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~SessionVault() override;

    // Replaces the content with the stored document; a missing document
    // changes nothing. FormatException "Unsupported session store",
    // "Invalid saved session", "Invalid account list" or "Invalid active account".
    // An account entry that cannot be read is kept aside and written back
    // unchanged while at least one other account reads; it never becomes active.
    QCoro::Task<void> load();

    std::vector<SavedAccount> accounts() const { return _accounts; }
    std::optional<SavedAccount> active() const;

    // Saves a sign-in as the active account, replacing an earlier save of the
    // same account. StateException when five other accounts are saved.
    QCoro::Task<void> save(QString origin, api::ApiSession session);
    // StateException "Account not saved" for an unknown key.
    QCoro::Task<void> activate(QString key);
    QCoro::Task<void> remove(QString key);
    // Puts back an earlier active key (none for no active account) after a
    // swap to another account failed; an unknown key counts as none.
    QCoro::Task<void> restoreActive(std::optional<QString> key);
    // Extends the expiry of the account with that origin and token when the
    // new expiry is in UTC and later; anything else does nothing.
    QCoro::Task<void> renew(QString origin, QString token, IsoTime expiresAt);

signals:
    void changed();

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _save(QString origin, api::ApiSession session);
    QCoro::Task<void> _activate(QString key);
    QCoro::Task<void> _remove(QString key);
    QCoro::Task<void> _restoreActive(std::optional<QString> key);
    QCoro::Task<void> _renew(QString origin, QString token, IsoTime expiresAt);
    // Writes the document, then takes the new content into memory.
    QCoro::Task<void> _commit(std::vector<SavedAccount> accounts, std::optional<QString> activeKey);
    QCoro::Task<void> _commit(std::vector<SavedAccount> accounts, std::optional<QString> activeKey,
                              std::vector<json::Json> unreadable);
    QString storageOrigin(const QString& origin) const;
    // The saved account of that key, or nullptr.
    const SavedAccount* find(const QString& key) const;
    // The saved accounts in order, without that key's.
    std::vector<SavedAccount> without(const QString& key) const;

    std::shared_ptr<SessionStorage> _storage;
    const AppConfig& _config;
    std::shared_ptr<const Clock> _clock;
    std::vector<SavedAccount> _accounts;
    // Stored account entries that could not be read, kept to be written back.
    std::vector<json::Json> _unreadable;
    std::optional<QString> _activeKey;
    SerialQueue _queue;
};

}  // namespace corvena::session

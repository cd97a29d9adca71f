#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api/async_result.h"
#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/serial_queue.h"
#include "core/e2ee/corvena_olm_ffi.h"
#include "core/e2ee/olm_models.h"

namespace corvena {
class SecureStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::e2ee {

// This device's end-to-end identity for one account: the pickle key, the Olm
// account, the device's registration and binding to the login, the stock of
// one-time keys on the server, pinned peer identity keys, stored sessions and
// message receipts. Everything lives in the secure store under
// "corvena.olm.v1." + user id. Every change of the identity record and the
// receipt indexes runs on one mutation chain; work handed an `InChain` token
// already runs inside it and changes things at once instead of queueing
// behind itself. Always held by a shared_ptr: running work keeps it alive.
// Construction does no I/O.
class OlmIdentityService : public std::enable_shared_from_this<OlmIdentityService> {
public:
    // Proof that the caller runs inside the mutation chain.
    class InChain {
        friend class OlmIdentityService;
        InChain() = default;
    };

    OlmIdentityService(std::weak_ptr<api::RuvexApiClient> client, QString userId, SecureStore* secureStore,
                       QString libraryPath, std::shared_ptr<const Clock> clock = Clock::system());

    const QString& userId() const { return _userId; }
    // The library, loaded on first use from the UI thread.
    std::shared_ptr<CorvenaOlmFfi> binding();

    // One registration pass; concurrent callers share it.
    QCoro::Task<OlmIdentityState> ensureRegistered();
    QCoro::Task<OlmLocalAccount> localAccount();
    // Runs `action` with the current account inside the mutation chain.
    template <typename T>
    QCoro::Task<T> withAccount(std::function<QCoro::Task<T>(OlmLocalAccount, InChain)> action);

    QCoro::Task<void> saveAccountPickle(std::string accountPickle);
    void saveAccountPickle(InChain, const std::string& accountPickle);

    std::optional<std::string> readSession(const QString& rowId) const;
    void writeSession(const QString& rowId, const std::string& sessions);
    void deleteSession(const QString& rowId);
    std::optional<std::string> readPeerIdentity(const QString& rowId) const;
    void writePeerIdentity(const QString& rowId, const std::string& identityKey);
    std::optional<std::string> readInboundReceipt(const QString& receiptId) const;
    void writeInboundReceipt(const QString& receiptId, const std::string& receipt);
    void deleteInboundReceipt(const QString& receiptId);

    QCoro::Task<void> trackInboundReceipt(QString chatId, QString receiptId);
    void trackInboundReceipt(InChain, const QString& chatId, const QString& receiptId);
    QCoro::Task<void> untrackInboundReceipt(QString chatId, QString receiptId);
    void untrackInboundReceipt(InChain, const QString& chatId, const QString& receiptId);
    QCoro::Task<void> clearChatInboundReceipts(QString chatId);
    // Forgets this device: sessions, receipts, pickle key and identity (pinned
    // peer keys stay) and revokes it on the server, now or at the next pass.
    QCoro::Task<void> resetDevice();

    std::string sessionKey(const QString& rowId) const;
    std::string peerIdentityKey(const QString& rowId) const;
    std::string receiptIndexKey(const QString& chatId) const;

    // The registration id of a device id: never 0, always below 2^31.
    static std::int64_t _registrationId(const QString& deviceId);

private:
    template <typename T>
    QCoro::Task<T> _mutate(std::function<QCoro::Task<T>(InChain)> action);

    std::shared_ptr<api::RuvexApiClient> _api() const;
    SecureStore& _store() const;
    std::string _prefix() const;
    std::string _pickleKeyName() const { return _prefix() + ".pickle-key"; }
    std::string _identityName() const { return _prefix() + ".identity"; }
    std::string _pendingRevokeKeyName() const { return _prefix() + ".pending-device-revoke"; }
    std::string _inboundReceiptKey(const QString& id) const;

    std::string _ensurePickleKey();
    std::optional<Json> _readIdentity() const;
    void _writeIdentity(const Json& identity);
    QString _newDeviceId() const;
    OlmLocalAccount _accountFrom(const Json& identity, const api::OlmDeviceBundle& device,
                                 const QString& deviceId);

    QCoro::Task<OlmIdentityState> _ensureRegistered();
    QCoro::Task<void> _bindCurrentSession(QString deviceId, std::string accountPickle, std::string pickleKey);
    QCoro::Task<void> _refreshOneTimeKeysIfNeeded();
    QCoro::Task<void> _refreshOneTimeKeys();
    QCoro::Task<void> _retryPendingDeviceRevocation();
    QCoro::Task<void> _runRegistration(std::shared_ptr<api::AsyncResult<OlmIdentityState>> flight);
    QCoro::Task<void> _runRefresh(std::shared_ptr<api::AsyncResult<bool>> flight);

    std::weak_ptr<api::RuvexApiClient> _client;
    QString _userId;
    SecureStore* _secureStore;
    QString _libraryPath;
    std::shared_ptr<const Clock> _clock;
    std::shared_ptr<CorvenaOlmFfi> _binding;
    SerialQueue _mutations;
    std::shared_ptr<api::AsyncResult<OlmIdentityState>> _registration;
    std::shared_ptr<api::AsyncResult<bool>> _refresh;
    std::optional<QDateTime> _backOffUntil;
    bool _refreshForced = false;
};

template <typename T>
QCoro::Task<T> OlmIdentityService::_mutate(std::function<QCoro::Task<T>(InChain)> action) {
    const auto self = shared_from_this();
    auto pending = _mutations.run([action = std::move(action)]() { return action(InChain()); });
    co_return co_await std::move(pending);
}

template <typename T>
QCoro::Task<T> OlmIdentityService::withAccount(
    std::function<QCoro::Task<T>(OlmLocalAccount, InChain)> action) {
    const auto self = shared_from_this();
    auto registering = localAccount();
    co_await std::move(registering);
    auto pending = _mutate<T>([this, action = std::move(action)](InChain chain) -> QCoro::Task<T> {
        const auto identity = _readIdentity();
        if (!identity) {
            throw StateException("Olm local identity is missing");
        }
        const api::OlmDeviceBundle device =
            api::OlmDeviceBundle::fromJson(identity->value("serverDevice", Json()));
        const QString deviceId = QString::fromStdString(requiredString(*identity, "deviceId"));
        co_return co_await action(_accountFrom(*identity, device, deviceId), chain);
    });
    co_return co_await std::move(pending);
}

}  // namespace corvena::e2ee

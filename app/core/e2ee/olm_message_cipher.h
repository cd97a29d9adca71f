#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/serial_queue.h"
#include "core/e2ee/olm_identity_service.h"
#include "core/e2ee/olm_models.h"

namespace corvena {
class SecureStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::e2ee {

// One stored session with a peer device: the Olm session id when the library
// gave one, and its pickle.
struct OlmSessionPair {
    std::optional<std::string> id;
    std::string pickle;
    bool operator==(const OlmSessionPair&) const = default;
};

// The stored session list of a device, newest first (a bare pickle counts as
// one session without id). TypeException for a marked list of the wrong shape.
std::vector<OlmSessionPair> _sessions(const std::optional<std::string>& stored);
// The list after `pickle` of session `sessionId` was used: that session first,
// the others after it in their order, at most 32.
std::string _advanceSession(const std::optional<std::string>& stored,
                            const std::optional<std::string>& sessionId, const std::string& pickle);

// The account's Olm message cipher: a private message of a direct chat goes
// out as one envelope per device of both users (never to this device), and a
// received envelope comes back as its plaintext with a receipt, so that
// asking again never touches the ratchet. Every operation runs on one serial
// queue, each bounded by 20 seconds, and sending and receiving also run
// inside the identity's mutation chain: an account or a session is never
// used by two calls at once. The library's session operations run on
// workers; everything else on the calling (UI) thread. Construction does no I/O.
class OlmCipherCore;

class OlmMessageCipher {
public:
    // `libraryPath` empty: CorvenaOlmFfi::defaultLibraryPath(), looked up on first use.
    OlmMessageCipher(std::weak_ptr<api::RuvexApiClient> client, QString userId,
                     SecureStore* secureStore = nullptr, QString libraryPath = {},
                     std::shared_ptr<const Clock> clock = Clock::system());

    const QString& userId() const;
    OlmIdentityService& identity();

    // Registers or loads this device's identity with the server.
    QCoro::Task<void> registerDevice();

    // The server's stored message. A call repeated with the same idempotency
    // key posts the very envelopes of the first one.
    QCoro::Task<Json> sendPrivateMessage(QString chatId, int encryptionVersion, QString idempotencyKey,
                                         QString peerUserId, std::string plaintext, QString ownUserId,
                                         std::optional<std::vector<QString>> attachmentIds = std::nullopt);
    // Pins the confirmed new key of a peer device and drops its sessions.
    QCoro::Task<void> acceptPeerIdentityChange(QString deviceId, QString newIdentityKey, QString deviceRowId,
                                               QString peerUserId);

    // The plaintext of a message; answered from its receipt once there is one.
    QCoro::Task<std::string> receivePrivateMessage(QString chatId, QString messageId, QString senderUserId);
    // After the message was stored: acknowledges its envelope and drops the receipts.
    QCoro::Task<void> commitReceivedMessage(QString messageId);
    // Drops the receipts without telling the server.
    QCoro::Task<void> discardReceivedMessage(QString messageId);
    // Forgets the chat's receipts, in the cipher's serial order.
    QCoro::Task<void> clearChatReceipts(QString chatId);

private:
    // Work may still run when the cipher is dropped (a send that timed out, a
    // registration in flight): it keeps the core alive until it ends.
    std::shared_ptr<OlmCipherCore> _core;
};

// The cipher's state and work; every running operation holds it.
class OlmCipherCore : public std::enable_shared_from_this<OlmCipherCore> {
public:
    OlmCipherCore(std::weak_ptr<api::RuvexApiClient> client, QString userId, SecureStore* secureStore,
                  QString libraryPath, std::shared_ptr<const Clock> clock);

    const QString& userId() const { return _userId; }
    OlmIdentityService& identity() { return *_identity; }

    QCoro::Task<void> registerDevice();

    QCoro::Task<Json> sendPrivateMessage(QString chatId, int encryptionVersion, QString idempotencyKey,
                                         QString peerUserId, std::string plaintext, QString ownUserId,
                                         std::optional<std::vector<QString>> attachmentIds = std::nullopt);
    QCoro::Task<void> acceptPeerIdentityChange(QString deviceId, QString newIdentityKey, QString deviceRowId,
                                               QString peerUserId);

    QCoro::Task<std::string> receivePrivateMessage(QString chatId, QString messageId, QString senderUserId);
    QCoro::Task<void> commitReceivedMessage(QString messageId);
    QCoro::Task<void> discardReceivedMessage(QString messageId);
    QCoro::Task<void> clearChatReceipts(QString chatId);

private:
    struct SendRequest {
        QString chatId;
        int encryptionVersion = 0;
        QString idempotencyKey;
        QString peerUserId;
        std::string plaintext;
        QString ownUserId;
        std::optional<std::vector<QString>> attachmentIds;
    };

    template <typename T>
    QCoro::Task<T> _serialized(std::function<QCoro::Task<T>()> action);
    std::shared_ptr<api::RuvexApiClient> _api() const;
    QCoro::Task<Json> _runOnWorker(std::string operation, Json request);

    void _verifyDeviceSignature(const QString& userId, const api::OlmDeviceBundle& device);
    void _verifyPeerIdentity(const QString& userId, const api::OlmDeviceBundle& device);
    QCoro::Task<Json> _sendPrivateMessage(SendRequest request, OlmLocalAccount account,
                                          OlmIdentityService::InChain chain, bool retriedDeviceSet);
    QCoro::Task<Json> _postEnvelopes(const SendRequest& request, std::vector<api::OlmEnvelopeUpload> uploads);
    void _saveOutgoingResult(const SendRequest& request, const Json& answer,
                             OlmIdentityService::InChain chain);
    void _clearStaleOutgoingReceipt(const SendRequest& request, OlmIdentityService::InChain chain);
    QCoro::Task<std::string> _receivePrivateMessage(QString chatId, QString messageId, QString senderUserId,
                                                    OlmLocalAccount account,
                                                    OlmIdentityService::InChain chain);

    std::weak_ptr<api::RuvexApiClient> _client;
    QString _userId;
    std::shared_ptr<OlmIdentityService> _identity;
    SerialQueue _queue;
    std::map<QString, QString> _sentMessages;  // message id -> outbound receipt id
};

std::unique_ptr<OlmMessageCipher> nativeOlmMessageCipher(const std::shared_ptr<api::RuvexApiClient>& client,
                                                         const QString& userId, SecureStore* secureStore);

}  // namespace corvena::e2ee

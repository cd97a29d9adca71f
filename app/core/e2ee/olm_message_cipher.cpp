#include "core/e2ee/olm_message_cipher.h"

#include <QTimer>
#include <algorithm>
#include <chrono>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/async_result.h"
#include "core/base/errors.h"
#include "core/e2ee/e2ee_worker.h"

namespace corvena::e2ee {

namespace {

constexpr std::chrono::seconds kOperationLimit(20);
constexpr std::size_t kMaxSessions = 32;

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

std::optional<std::string> optionalText(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found != object.end() && found->is_string()) {
        return found->get<std::string>();
    }
    return std::nullopt;
}

// A stored receipt: a JSON object, else the type error of reading it.
Json receiptObject(const std::string& text) {
    auto parsed = json::tryParse(text);
    if (!parsed || !parsed->is_object()) {
        throw TypeException("Invalid Olm receipt");
    }
    return *parsed;
}

std::string receiptText(const Json& receipt, const char* name) {
    const auto found = receipt.find(name);
    if (found == receipt.end() || !found->is_string()) {
        throw TypeException(std::string("Invalid Olm receipt field: ") + name);
    }
    return found->get<std::string>();
}

Json attachmentIdsJson(const std::optional<std::vector<QString>>& ids) {
    if (!ids) {
        return Json();
    }
    Json list = Json::array();
    for (const QString& id : *ids) {
        list.push_back(id.toStdString());
    }
    return list;
}

bool isDeviceSetMismatch(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.statusCode() == 400 && (refused.message().contains(QStringLiteral("活跃设备")) ||
                                               refused.message().contains(QStringLiteral("目标设备")));
    } catch (...) {
        return false;
    }
}

template <typename T>
QCoro::Task<void> drive(std::function<QCoro::Task<T>()> action, std::shared_ptr<api::AsyncResult<T>> result) {
    try {
        auto running = action();
        T value = co_await std::move(running);
        result->setValue(std::move(value));
    } catch (...) {
        result->setError(std::current_exception());
    }
}

}  // namespace

// --- Session lists --------------------------------------------------------------------------

std::vector<OlmSessionPair> _sessions(const std::optional<std::string>& stored) {
    if (!stored) {
        return {};
    }
    const auto parsed = json::tryParse(*stored);
    if (!parsed || !parsed->is_object() || parsed->value("_corvenaSessions", Json()) != 1) {
        return {OlmSessionPair{std::nullopt, *stored}};
    }
    const Json sessions = parsed->value("sessions", Json());
    if (!sessions.is_array()) {
        throw TypeException("Invalid Olm session list");
    }
    std::vector<OlmSessionPair> pairs;
    for (const Json& entry : sessions) {
        const Json id = entry.is_object() ? entry.value("id", Json()) : Json();
        const Json pickle = entry.is_object() ? entry.value("pickle", Json()) : Json();
        if (!pickle.is_string() || !(id.is_null() || id.is_string())) {
            throw TypeException("Invalid Olm session list");
        }
        pairs.push_back(OlmSessionPair{id.is_string() ? std::optional(id.get<std::string>()) : std::nullopt,
                                       pickle.get<std::string>()});
    }
    return pairs;
}

std::string _advanceSession(const std::optional<std::string>& stored,
                            const std::optional<std::string>& sessionId, const std::string& pickle) {
    const std::vector<OlmSessionPair> pairs = _sessions(stored);
    if (!sessionId && (pairs.size() != 1 || !pairs.front().id)) {
        return pickle;
    }
    std::vector<OlmSessionPair> next{OlmSessionPair{sessionId, pickle}};
    for (const OlmSessionPair& pair : pairs) {
        if (pair.id != sessionId && next.size() < kMaxSessions) {
            next.push_back(pair);
        }
    }
    Json list = Json::array();
    for (const OlmSessionPair& pair : next) {
        Json entry = Json::object();
        entry["id"] = pair.id ? Json(*pair.id) : Json();
        entry["pickle"] = pair.pickle;
        list.push_back(entry);
    }
    Json out = Json::object();
    out["_corvenaSessions"] = 1;
    out["sessions"] = list;
    return out.dump();
}

// --- The cipher -----------------------------------------------------------------------------

OlmCipherCore::OlmCipherCore(std::weak_ptr<api::RuvexApiClient> client, QString userId,
                             SecureStore* secureStore, QString libraryPath,
                             std::shared_ptr<const Clock> clock)
    : _client(client),
      _userId(userId),
      _identity(
          std::make_shared<OlmIdentityService>(client, userId, secureStore, libraryPath, std::move(clock))) {}

std::shared_ptr<api::RuvexApiClient> OlmCipherCore::_api() const {
    auto client = _client.lock();
    if (!client) {
        throw StateException("Olm cipher has no API client");
    }
    return client;
}

template <typename T>
QCoro::Task<T> OlmCipherCore::_serialized(std::function<QCoro::Task<T>()> action) {
    const auto self = shared_from_this();
    auto pending = _queue.run([action = std::move(action)]() -> QCoro::Task<T> {
        auto result = std::make_shared<api::AsyncResult<T>>();
        drive<T>(action, result);
        // On expiry the caller stops waiting and the queue moves on; the
        // action itself finishes its writes in the background.
        QTimer::singleShot(kOperationLimit, [weak = std::weak_ptr(result)] {
            if (const auto pending = weak.lock()) {
                pending->setError(std::make_exception_ptr(OlmOperationTimeoutException()));
            }
        });
        auto waiting = api::AsyncResult<T>::wait(result);
        co_return co_await waiting;
    });
    co_return co_await std::move(pending);
}

QCoro::Task<Json> OlmCipherCore::_runOnWorker(std::string operation, Json request) {
    const auto self = shared_from_this();
    const auto library = _identity->binding();
    auto pending = onWorker([library, operation, request] { return library->dispatch(operation, request); });
    co_return co_await std::move(pending);
}

QCoro::Task<void> OlmCipherCore::registerDevice() {
    const auto self = shared_from_this();
    auto call10 = _identity->ensureRegistered();
    co_await std::move(call10);
}

void OlmCipherCore::_verifyDeviceSignature(const QString& userId, const api::OlmDeviceBundle& device) {
    const std::string payload = "corvena.olm.device.v1|" + userId.toStdString() + "|" +
                                device.deviceId.toStdString() + "|" + device.curve25519Key.toStdString() +
                                "|" + device.identityKey.toStdString();
    if (!_identity->binding()->verifyEd25519(device.identityKey, payload, device.deviceKeySignature)) {
        throw OlmSignatureInvalidException(QStringLiteral("device"), device.deviceId);
    }
}

void OlmCipherCore::_verifyPeerIdentity(const QString& userId, const api::OlmDeviceBundle& device) {
    _verifyDeviceSignature(userId, device);
    const auto pinned = _identity->readPeerIdentity(device.id);
    if (!pinned) {
        _identity->writePeerIdentity(device.id, device.identityKey.toStdString());
    } else if (*pinned != device.identityKey.toStdString()) {
        throw OlmIdentityChangedException(userId, device.id, device.deviceId, qText(*pinned),
                                          device.identityKey);
    }
}

// --- Sending --------------------------------------------------------------------------------

QCoro::Task<Json> OlmCipherCore::sendPrivateMessage(QString chatId, int encryptionVersion,
                                                    QString idempotencyKey, QString peerUserId,
                                                    std::string plaintext, QString ownUserId,
                                                    std::optional<std::vector<QString>> attachmentIds) {
    const auto self = shared_from_this();
    SendRequest request{chatId,    encryptionVersion,       idempotencyKey, peerUserId, std::move(plaintext),
                        ownUserId, std::move(attachmentIds)};
    auto pending = _serialized<Json>([this, request]() {
        return _identity->withAccount<Json>(
            [this, request](OlmLocalAccount account, OlmIdentityService::InChain chain) {
                return _sendPrivateMessage(request, std::move(account), chain, false);
            });
    });
    co_return co_await std::move(pending);
}

QCoro::Task<Json> OlmCipherCore::_postEnvelopes(const SendRequest& request,
                                                std::vector<api::OlmEnvelopeUpload> uploads) {
    const auto self = shared_from_this();
    auto posting = _api()->sendOlmMessage(request.chatId, std::move(uploads), request.attachmentIds,
                                          request.encryptionVersion, request.idempotencyKey);
    co_return co_await std::move(posting);
}

void OlmCipherCore::_saveOutgoingResult(const SendRequest& request, const Json& answer,
                                        OlmIdentityService::InChain chain) {
    const auto messageId = optionalText(answer, "id");
    if (!messageId) {
        return;
    }
    const QString outboundId = QStringLiteral("outbound.") + request.idempotencyKey;
    const QString id = qText(*messageId);
    _sentMessages[id] = outboundId;
    _identity->trackInboundReceipt(chain, request.chatId, id);
    Json receipt = Json::object();
    receipt["outgoing"] = true;
    receipt["outgoingKey"] = outboundId.toStdString();
    receipt["chatId"] = request.chatId.toStdString();
    receipt["plaintext"] = request.plaintext;
    _identity->writeInboundReceipt(id, receipt.dump());
}

void OlmCipherCore::_clearStaleOutgoingReceipt(const SendRequest& request,
                                               OlmIdentityService::InChain chain) {
    const QString outboundId = QStringLiteral("outbound.") + request.idempotencyKey;
    _identity->deleteInboundReceipt(outboundId);
    _identity->untrackInboundReceipt(chain, request.chatId, outboundId);
}

QCoro::Task<Json> OlmCipherCore::_sendPrivateMessage(SendRequest request, OlmLocalAccount account,
                                                     OlmIdentityService::InChain chain,
                                                     bool retriedDeviceSet) {
    const auto self = shared_from_this();
    const QString outboundId = QStringLiteral("outbound.") + request.idempotencyKey;
    std::exception_ptr failure;

    // 1. A receipt of an earlier attempt: post exactly what it posted.
    if (const auto stored = _identity->readInboundReceipt(outboundId)) {
        const Json receipt = receiptObject(*stored);
        if (receipt.value("chatId", Json()) != request.chatId.toStdString() ||
            receipt.value("peerUserId", Json()) != request.peerUserId.toStdString() ||
            receipt.value("senderDeviceId", Json()) != account.deviceId.toStdString() ||
            receipt.value("plaintext", Json()) != request.plaintext ||
            receipt.value("encryptionVersion", Json()) != request.encryptionVersion ||
            receipt.value("attachmentIds", Json()).dump() !=
                attachmentIdsJson(request.attachmentIds).dump()) {
            throw StateException("Encrypted retry does not match its original request");
        }
        std::vector<api::OlmEnvelopeUpload> uploads;
        for (const Json& envelope : receipt.value("envelopes", Json::array())) {
            uploads.push_back(api::OlmEnvelopeUpload{
                qText(receiptText(envelope, "recipientDeviceId")), qText(receiptText(envelope, "type")),
                qText(receiptText(envelope, "ciphertext")), envelope.value("header", Json::object())});
        }
        try {
            auto call11 = _postEnvelopes(request, std::move(uploads));
            const Json answer = co_await std::move(call11);
            _saveOutgoingResult(request, answer, chain);
            co_return answer;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isDeviceSetMismatch(failure)) {
            std::rethrow_exception(failure);
        }
        _clearStaleOutgoingReceipt(request, chain);
        failure = nullptr;
    }

    // 2-4. The recipients: the peer's devices, then this user's other devices.
    const auto client = _api();
    auto call12 = client->olmDevices(request.peerUserId);
    const std::vector<api::OlmDeviceBundle> peers = co_await std::move(call12);
    if (peers.empty()) {
        throw api::ApiException(
            409, QStringLiteral("端到端加密已开启；对方更新并打开 Corvena 注册设备后，才能发送加密消息"));
    }
    auto call13 = client->olmDevices(request.ownUserId);
    std::vector<api::OlmDeviceBundle> own = co_await std::move(call13);
    std::erase_if(own, [&](const api::OlmDeviceBundle& device) {
        return device.id == account.deviceRowId || device.deviceId == account.deviceId;
    });
    std::vector<std::pair<QString, api::OlmDeviceBundle>> recipients;
    for (const auto& device : peers) {
        recipients.emplace_back(request.peerUserId, device);
    }
    for (const auto& device : own) {
        recipients.emplace_back(request.ownUserId, device);
    }

    // 5. Nothing is encrypted for a device whose signature or pinned key fails.
    for (const auto& [userId, device] : recipients) {
        _verifyPeerIdentity(userId, device);
    }

    // 6-7. One-time keys for the devices without a session.
    std::vector<QString> unsessioned;
    for (const auto& [userId, device] : recipients) {
        if (!_identity->readSession(device.id)) {
            unsessioned.push_back(device.id);
        }
    }
    std::map<QString, api::OlmDeviceBundle> claimed;
    if (!unsessioned.empty()) {
        auto call14 = client->claimOlmPreKeys(request.chatId, unsessioned);
        const std::vector<api::OlmDeviceBundle> records = co_await std::move(call14);
        for (const auto& record : records) {
            claimed.insert_or_assign(record.id, record);
        }
    }

    // 8. One envelope per recipient; each advanced session is stored before anything is posted.
    std::vector<api::OlmEnvelopeUpload> uploads;
    for (const auto& [userId, device] : recipients) {
        const auto stored = _identity->readSession(device.id);
        Json nativeRequest = Json::object();
        nativeRequest["pickleKey"] = account.pickleKey;
        std::string operation;
        if (!stored) {
            const auto found = claimed.find(device.id);
            if (found == claimed.end() || !found->second.oneTimeKey) {
                throw OlmOneTimeKeyUnavailableException(device.id);
            }
            const api::OlmDeviceBundle& record = found->second;
            const api::OlmOneTimeKey& key = *record.oneTimeKey;
            const std::string signedText = "corvena.olm.one_time.v1|" + userId.toStdString() + "|" +
                                           record.deviceId.toStdString() + "|" + key.keyId.toStdString() +
                                           "|" + key.key.toStdString();
            if (!_identity->binding()->verifyEd25519(record.identityKey, signedText, key.signature)) {
                throw OlmSignatureInvalidException(QStringLiteral("one-time-key"), record.deviceId);
            }
            nativeRequest["accountPickle"] = account.accountPickle;
            nativeRequest["theirCurve25519Key"] = device.curve25519Key.toStdString();
            nativeRequest["theirOneTimeKey"] = key.key.toStdString();
            operation = "outbound";
        } else {
            const auto pairs = _sessions(stored);
            if (pairs.empty()) {
                throw StateException("Olm session list is empty");
            }
            nativeRequest["sessionPickle"] = pairs.front().pickle;
            operation = "encrypt";
        }
        nativeRequest["plaintext"] = request.plaintext;
        auto call15 = _runOnWorker(operation, nativeRequest);
        const Json result = co_await std::move(call15);
        const std::string sessionPickle = requiredString(result, "sessionPickle");
        const auto sessionId = optionalText(result, "sessionId");
        _identity->writeSession(device.id, _advanceSession(stored, sessionId, sessionPickle));
        const std::string type = requiredString(result, "type");
        if (type != "prekey" && type != "message") {
            throw StateException("Invalid Olm message type");
        }
        const std::string ciphertext = requiredString(result, "ciphertext");
        Json header = Json::object();
        header["senderDeviceId"] = account.deviceId.toStdString();
        header["senderDeviceRowId"] = account.deviceRowId.toStdString();
        header["senderCurve25519Key"] = account.curve25519Key.toStdString();
        if (sessionId) {
            header["sessionId"] = *sessionId;
        }
        uploads.push_back(api::OlmEnvelopeUpload{device.id, qText(type), qText(ciphertext), header});
    }

    // 9-10. The receipt goes first, so a retry posts these very ciphertexts.
    _identity->trackInboundReceipt(chain, request.chatId, outboundId);
    Json envelopes = Json::array();
    for (const auto& upload : uploads) {
        envelopes.push_back(upload.toJson());
    }
    Json receipt = Json::object();
    receipt["chatId"] = request.chatId.toStdString();
    receipt["peerUserId"] = request.peerUserId.toStdString();
    receipt["senderDeviceId"] = account.deviceId.toStdString();
    receipt["plaintext"] = request.plaintext;
    receipt["attachmentIds"] = attachmentIdsJson(request.attachmentIds);
    receipt["encryptionVersion"] = request.encryptionVersion;
    receipt["envelopes"] = envelopes;
    _identity->writeInboundReceipt(outboundId, receipt.dump());

    // 11-13.
    try {
        auto call16 = _postEnvelopes(request, std::move(uploads));
        const Json answer = co_await std::move(call16);
        _saveOutgoingResult(request, answer, chain);
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    if (retriedDeviceSet || !isDeviceSetMismatch(failure)) {
        std::rethrow_exception(failure);
    }
    _clearStaleOutgoingReceipt(request, chain);
    auto call17 = _sendPrivateMessage(std::move(request), std::move(account), chain, true);
    co_return co_await std::move(call17);
}

QCoro::Task<void> OlmCipherCore::acceptPeerIdentityChange(QString deviceId, QString newIdentityKey,
                                                          QString deviceRowId, QString peerUserId) {
    const auto self = shared_from_this();
    auto pending =
        _serialized<bool>([this, deviceId, newIdentityKey, deviceRowId, peerUserId]() -> QCoro::Task<bool> {
            auto fetching = _api()->olmDevices(peerUserId);
            const auto devices = co_await std::move(fetching);
            const auto found =
                std::find_if(devices.begin(), devices.end(), [&](const api::OlmDeviceBundle& device) {
                    return device.id == deviceRowId && device.deviceId == deviceId;
                });
            if (found == devices.end() || found->identityKey != newIdentityKey) {
                throw StateException("设备安全密钥已再次变化，请重新核实");
            }
            _verifyDeviceSignature(peerUserId, *found);
            _identity->writePeerIdentity(deviceRowId, newIdentityKey.toStdString());
            _identity->deleteSession(deviceRowId);
            co_return true;
        });
    co_await std::move(pending);
}

// --- Receiving ------------------------------------------------------------------------------

QCoro::Task<std::string> OlmCipherCore::receivePrivateMessage(QString chatId, QString messageId,
                                                              QString senderUserId) {
    const auto self = shared_from_this();
    auto pending = _serialized<std::string>([this, chatId, messageId, senderUserId]() {
        return _identity->withAccount<std::string>(
            [this, chatId, messageId, senderUserId](OlmLocalAccount account,
                                                    OlmIdentityService::InChain chain) {
                return _receivePrivateMessage(chatId, messageId, senderUserId, std::move(account), chain);
            });
    });
    co_return co_await std::move(pending);
}

QCoro::Task<std::string> OlmCipherCore::_receivePrivateMessage(QString chatId, QString messageId,
                                                               QString senderUserId, OlmLocalAccount account,
                                                               OlmIdentityService::InChain chain) {
    const auto self = shared_from_this();
    // 1-2. A receipt answers without the library; it holds only for its own chat.
    if (const auto stored = _identity->readInboundReceipt(messageId)) {
        const Json receipt = receiptObject(*stored);
        if (receipt.value("chatId", Json()) != chatId.toStdString()) {
            throw StateException("Olm receipt belongs to another chat");
        }
        if (receipt.value("outgoing", Json()) == true) {
            co_return receiptText(receipt, "plaintext");
        }
        const QString rowId = qText(receiptText(receipt, "sessionDeviceId"));
        const std::string sessionPickle = receiptText(receipt, "sessionPickle");
        const std::string plaintext = receiptText(receipt, "plaintext");
        const auto accountPickle = optionalText(receipt, "accountPickle");
        if (accountPickle && receipt.value("accountBefore", Json()) == account.accountPickle) {
            _identity->saveAccountPickle(chain, *accountPickle);
        }
        const Json before = receipt.value("sessionBefore", Json());
        const auto current = _identity->readSession(rowId);
        if ((before.is_null() && !current) || (before.is_string() && current && before == *current)) {
            _identity->writeSession(rowId, sessionPickle);
        }
        co_return plaintext;
    }

    // 3-7. The envelope and its verified sender.
    const auto client = _api();
    api::OlmEnvelope envelope;
    std::exception_ptr failure;
    try {
        auto call18 = client->olmEnvelope(account.deviceId, messageId);
        envelope = co_await std::move(call18);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const api::ApiException& refused) {
            if (refused.statusCode() == 404) {
                throw OlmEnvelopeUnavailableOnDeviceException();
            }
            throw;
        }
    }
    const auto senderDeviceId = optionalText(envelope.header, "senderDeviceId");
    const auto senderCurve = optionalText(envelope.header, "senderCurve25519Key");
    if (!senderDeviceId || !senderCurve) {
        throw StateException("Olm envelope has no sender device metadata");
    }
    std::optional<api::OlmDeviceBundle> sender;
    if (envelope.senderDevice && envelope.senderDevice->deviceId.toStdString() == *senderDeviceId &&
        envelope.senderDevice->curve25519Key.toStdString() == *senderCurve) {
        sender = envelope.senderDevice;
    } else {
        auto call19 = client->olmDevices(senderUserId);
        const std::vector<api::OlmDeviceBundle> devices = co_await std::move(call19);
        for (const auto& device : devices) {
            if (device.deviceId.toStdString() == *senderDeviceId) {
                sender = device;
                break;
            }
        }
    }
    if (!sender || sender->curve25519Key.toStdString() != *senderCurve) {
        throw OlmMessageNotReadyException("Olm sender device is not available yet");
    }
    _verifyPeerIdentity(senderUserId, *sender);

    // 8-10. The stored sessions, the header's first; a new inbound session for a prekey message.
    const auto before = _identity->readSession(sender->id);
    std::vector<OlmSessionPair> pairs = _sessions(before);
    if (const auto wanted = optionalText(envelope.header, "sessionId")) {
        std::stable_partition(pairs.begin(), pairs.end(),
                              [&](const OlmSessionPair& pair) { return pair.id == wanted; });
    }
    std::optional<Json> result;
    std::optional<std::string> usedId;
    std::exception_ptr lastNative;
    for (const OlmSessionPair& pair : pairs) {
        Json request = Json::object();
        request["pickleKey"] = account.pickleKey;
        request["sessionPickle"] = pair.pickle;
        request["messageType"] = envelope.type.toStdString();
        request["ciphertext"] = envelope.ciphertext.toStdString();
        try {
            auto call20 = _runOnWorker("decrypt", request);
            result = co_await std::move(call20);
            usedId = pair.id;
            break;
        } catch (const OlmNativeException&) {
            lastNative = std::current_exception();
        }
    }
    std::optional<std::string> newAccountPickle;
    if (!result) {
        if (envelope.type != u"prekey") {
            if (lastNative) {
                std::rethrow_exception(lastNative);
            }
            throw OlmMessageNotReadyException("Olm session has not received its initial prekey message yet");
        }
        Json request = Json::object();
        request["pickleKey"] = account.pickleKey;
        request["accountPickle"] = account.accountPickle;
        request["theirCurve25519Key"] = sender->curve25519Key.toStdString();
        request["messageType"] = envelope.type.toStdString();
        request["ciphertext"] = envelope.ciphertext.toStdString();
        auto call21 = _runOnWorker("inbound", request);
        result = co_await std::move(call21);
        newAccountPickle = requiredString(*result, "accountPickle");
    }

    // 11-16. The receipt is written before the pickles, so a crash in between is repaired by step 2.
    const std::string plaintext = requiredString(*result, "plaintext");
    const std::string sessionPickle = requiredString(*result, "sessionPickle");
    const auto sessionId = optionalText(*result, "sessionId") ? optionalText(*result, "sessionId") : usedId;
    const std::string advanced = _advanceSession(before, sessionId, sessionPickle);
    _identity->trackInboundReceipt(chain, chatId, messageId);
    Json receipt = Json::object();
    receipt["sessionDeviceId"] = sender->id.toStdString();
    receipt["sessionBefore"] = before ? Json(*before) : Json();
    receipt["accountBefore"] = account.accountPickle;
    receipt["deviceId"] = account.deviceId.toStdString();
    receipt["chatId"] = chatId.toStdString();
    receipt["sessionPickle"] = advanced;
    if (newAccountPickle) {
        receipt["accountPickle"] = *newAccountPickle;
    }
    receipt["plaintext"] = plaintext;
    _identity->writeInboundReceipt(messageId, receipt.dump());
    if (newAccountPickle) {
        _identity->saveAccountPickle(chain, *newAccountPickle);
    }
    _identity->writeSession(sender->id, advanced);
    co_return plaintext;
}

QCoro::Task<void> OlmCipherCore::commitReceivedMessage(QString messageId) {
    const auto self = shared_from_this();
    auto pending = _serialized<bool>([this, messageId]() -> QCoro::Task<bool> {
        std::optional<Json> receipt;
        if (const auto stored = _identity->readInboundReceipt(messageId)) {
            receipt = receiptObject(*stored);
        }
        std::optional<QString> outboundId;
        if (const auto mapped = _sentMessages.find(messageId); mapped != _sentMessages.end()) {
            outboundId = mapped->second;
        } else if (receipt) {
            if (const auto key = optionalText(*receipt, "outgoingKey")) {
                outboundId = qText(*key);
            }
        }
        if (outboundId) {
            if (const auto outbound = _identity->readInboundReceipt(*outboundId)) {
                _identity->deleteInboundReceipt(*outboundId);
                if (const auto chat = optionalText(receiptObject(*outbound), "chatId")) {
                    auto call22 = _identity->untrackInboundReceipt(qText(*chat), *outboundId);
                    co_await std::move(call22);
                }
            }
            _sentMessages.erase(messageId);
        }
        if (!receipt) {
            co_return true;
        }
        const auto chat = optionalText(*receipt, "chatId");
        if (receipt->value("outgoing", Json()) != true) {
            const auto device = optionalText(*receipt, "deviceId");
            QString deviceId;
            if (device) {
                deviceId = qText(*device);
            } else {
                auto call23 = _identity->localAccount();
                const OlmLocalAccount account = co_await std::move(call23);
                deviceId = account.deviceId;
            }
            auto acknowledging = _api()->acknowledgeOlmEnvelope(deviceId, messageId);
            co_await std::move(acknowledging);
        }
        _identity->deleteInboundReceipt(messageId);
        if (chat) {
            auto call24 = _identity->untrackInboundReceipt(qText(*chat), messageId);
            co_await std::move(call24);
        }
        co_return true;
    });
    co_await std::move(pending);
}

QCoro::Task<void> OlmCipherCore::discardReceivedMessage(QString messageId) {
    const auto self = shared_from_this();
    auto pending = _serialized<bool>([this, messageId]() -> QCoro::Task<bool> {
        const auto stored = _identity->readInboundReceipt(messageId);
        if (!stored) {
            co_return true;
        }
        const Json receipt = receiptObject(*stored);
        std::optional<QString> outboundId;
        if (const auto mapped = _sentMessages.find(messageId); mapped != _sentMessages.end()) {
            outboundId = mapped->second;
            _sentMessages.erase(mapped);
        } else if (const auto key = optionalText(receipt, "outgoingKey")) {
            outboundId = qText(*key);
        }
        const auto chat = optionalText(receipt, "chatId");
        if (outboundId) {
            _identity->deleteInboundReceipt(*outboundId);
            if (chat) {
                auto call25 = _identity->untrackInboundReceipt(qText(*chat), *outboundId);
                co_await std::move(call25);
            }
        }
        _identity->deleteInboundReceipt(messageId);
        if (chat) {
            auto call26 = _identity->untrackInboundReceipt(qText(*chat), messageId);
            co_await std::move(call26);
        }
        co_return true;
    });
    co_await std::move(pending);
}

QCoro::Task<void> OlmCipherCore::clearChatReceipts(QString chatId) {
    const auto self = shared_from_this();
    auto pending = _serialized<bool>([this, chatId]() -> QCoro::Task<bool> {
        auto call27 = _identity->clearChatInboundReceipts(chatId);
        co_await std::move(call27);
        co_return true;
    });
    co_await std::move(pending);
}

OlmMessageCipher::OlmMessageCipher(std::weak_ptr<api::RuvexApiClient> client, QString userId,
                                   SecureStore* secureStore, QString libraryPath,
                                   std::shared_ptr<const Clock> clock)
    : _core(std::make_shared<OlmCipherCore>(std::move(client), std::move(userId), secureStore,
                                            std::move(libraryPath), std::move(clock))) {}

const QString& OlmMessageCipher::userId() const {
    return _core->userId();
}
OlmIdentityService& OlmMessageCipher::identity() {
    return _core->identity();
}
QCoro::Task<void> OlmMessageCipher::registerDevice() {
    return _core->registerDevice();
}
QCoro::Task<Json> OlmMessageCipher::sendPrivateMessage(QString chatId, int encryptionVersion,
                                                       QString idempotencyKey, QString peerUserId,
                                                       std::string plaintext, QString ownUserId,
                                                       std::optional<std::vector<QString>> attachmentIds) {
    return _core->sendPrivateMessage(std::move(chatId), encryptionVersion, std::move(idempotencyKey),
                                     std::move(peerUserId), std::move(plaintext), std::move(ownUserId),
                                     std::move(attachmentIds));
}
QCoro::Task<void> OlmMessageCipher::acceptPeerIdentityChange(QString deviceId, QString newIdentityKey,
                                                             QString deviceRowId, QString peerUserId) {
    return _core->acceptPeerIdentityChange(std::move(deviceId), std::move(newIdentityKey),
                                           std::move(deviceRowId), std::move(peerUserId));
}
QCoro::Task<std::string> OlmMessageCipher::receivePrivateMessage(QString chatId, QString messageId,
                                                                 QString senderUserId) {
    return _core->receivePrivateMessage(std::move(chatId), std::move(messageId), std::move(senderUserId));
}
QCoro::Task<void> OlmMessageCipher::commitReceivedMessage(QString messageId) {
    return _core->commitReceivedMessage(std::move(messageId));
}
QCoro::Task<void> OlmMessageCipher::discardReceivedMessage(QString messageId) {
    return _core->discardReceivedMessage(std::move(messageId));
}
QCoro::Task<void> OlmMessageCipher::clearChatReceipts(QString chatId) {
    return _core->clearChatReceipts(std::move(chatId));
}

std::unique_ptr<OlmMessageCipher> nativeOlmMessageCipher(const std::shared_ptr<api::RuvexApiClient>& client,
                                                         const QString& userId, SecureStore* secureStore) {
    return std::make_unique<OlmMessageCipher>(client, userId, secureStore);
}

}  // namespace corvena::e2ee

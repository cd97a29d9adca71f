/*
 * Keeps one Olm device identity for a user: it creates the account through the native library,
 * registers it with the server, ties it to the current login and tops up one-time keys. The
 * identity, sessions, peer keys and receipts live in the secure store under keys that carry the
 * user id. localAccount drives the usual path: registration first, then the key refresh, then a
 * read of the resulting account pickle. Concurrent callers share one running pass of each, and
 * those passes, like the other public changes to the identity or receipt index, go through
 * _mutate. Methods that take an InChain are meant for code already running inside such a callback.
 */
#include "core/e2ee/olm_identity_service.h"

#include <QRegularExpression>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/client_metadata.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/e2ee/device_private_storage.h"
#include "core/e2ee/jwe_compact.h"
#include "core/storage/secure_store.h"

namespace corvena::e2ee {

namespace {

// Registration requests no new one-time keys from the library. Keys reach the server through the
// refresh pass, which _bindCurrentSession can force right after registration.
constexpr int kRegistrationOneTimeKeys = 0;
constexpr int kRefreshOneTimeKeys = 25;
// Serves twice: as the minimum age of the last refresh before another one is due, and as the wait
// after a failed request that names no delay of its own.
constexpr qint64 kRefreshIntervalSeconds = 3600;

// An absent or non-array field is an error, while an empty array is valid and gives an empty
// vector; _refreshOneTimeKeys relies on that difference to stop quietly.
std::vector<api::OlmOneTimeKey> oneTimeKeysFromNative(const Json& result) {
    const auto found = result.find("oneTimeKeys");
    if (found == result.end() || !found->is_array()) {
        throw StateException("Invalid Olm one-time keys");
    }
    std::vector<api::OlmOneTimeKey> keys;
    for (const Json& key : *found) {
        keys.push_back(api::OlmOneTimeKey::fromJson(key));
    }
    return keys;
}

std::string nowIso(const Clock& clock) {
    return IsoTime::fromDateTime(clock.now()).toIsoUtc();
}

// Keeps "nothing stored" apart from "stored but unreadable". Absent text gives nullopt, which
// callers treat as an empty index; text that is not a JSON array throws, so a damaged index is not
// silently overwritten by the next tracked receipt.
std::optional<Json> parseList(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    auto parsed = json::tryParse(*text);
    if (!parsed || !parsed->is_array()) {
        throw StateException("Invalid Olm receipt index");
    }
    return parsed;
}

}  // namespace

// The client is held weakly, so this service does not keep it alive. The store is a plain pointer
// that is not owned here and must outlive its use. A null clock means the system clock.
OlmIdentityService::OlmIdentityService(std::weak_ptr<api::RuvexApiClient> client, QString userId,
                                       SecureStore* secureStore, QString libraryPath,
                                       std::shared_ptr<const Clock> clock)
    : _client(std::move(client)),
      _userId(std::move(userId)),
      _secureStore(secureStore),
      _libraryPath(std::move(libraryPath)),
      _clock(clock ? std::move(clock) : Clock::system()) {}

// The library is opened on first use, not in the constructor, and then shared. If opening throws,
// the member stays empty and the next call tries again.
std::shared_ptr<CorvenaOlmFfi> OlmIdentityService::binding() {
    if (!_binding) {
        _binding =
            CorvenaOlmFfi::open(_libraryPath.isEmpty() ? CorvenaOlmFfi::defaultLibraryPath() : _libraryPath);
    }
    return _binding;
}

// Returns a strong pointer so that a caller holding it across an await keeps the client alive for
// the whole request.
std::shared_ptr<api::RuvexApiClient> OlmIdentityService::_api() const {
    auto client = _client.lock();
    if (!client) {
        throw StateException("Olm identity has no API client");
    }
    return client;
}

SecureStore& OlmIdentityService::_store() const {
    return requireSecureStore(_secureStore);
}

// Root of the key names built below: user "u1" and row "r7" give "corvena.olm.v1.u1.session.r7".
// Changing any part makes existing records unreachable, and the segment names must match the
// prefixes that resetDevice lists.
std::string OlmIdentityService::_prefix() const {
    return "corvena.olm.v1." + _userId.toStdString();
}

std::string OlmIdentityService::_inboundReceiptKey(const QString& id) const {
    return _prefix() + ".inbound-receipt." + id.toStdString();
}

std::string OlmIdentityService::sessionKey(const QString& rowId) const {
    return _prefix() + ".session." + rowId.toStdString();
}

std::string OlmIdentityService::peerIdentityKey(const QString& rowId) const {
    return _prefix() + ".peer-identity." + rowId.toStdString();
}

std::string OlmIdentityService::receiptIndexKey(const QString& chatId) const {
    return _prefix() + ".receipt-index." + chatId.toStdString();
}

// --- Stored records -----------------------------------------------------------------------

std::string OlmIdentityService::_ensurePickleKey() {
    // The result is the base64 text itself, not the decoded bytes; decoding only checks that the
    // text is strict base64 for exactly 32 bytes. A bad stored key throws instead of being
    // replaced, because a new key could not open an account pickle sealed with the old one.
    if (const auto stored = readDevicePrivateKey(_secureStore, _pickleKeyName())) {
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*stored),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            throw FormatException("Invalid base64 text");
        }
        if (decoded.decoded.size() != 32) {
            throw StateException("Invalid Olm storage key");
        }
        return *stored;
    }
    // Stored before it is returned, so no pickle is made with a key whose write threw.
    const std::string key = crypto::randomBytes(32).toBase64().toStdString();
    _store().write(_pickleKeyName(), key);
    return key;
}

// Only a missing record gives nullopt, which _ensureRegistered takes as leave to create a new
// device. Text that is not a JSON object throws, so damage does not lead to a second identity
// replacing the first.
std::optional<Json> OlmIdentityService::_readIdentity() const {
    const auto stored = readDevicePrivateKey(_secureStore, _identityName());
    if (!stored) {
        return std::nullopt;
    }
    auto parsed = json::tryParse(*stored);
    if (!parsed || !parsed->is_object()) {
        throw StateException("Invalid Olm local identity");
    }
    return parsed;
}

void OlmIdentityService::_writeIdentity(const Json& identity) {
    _store().write(_identityName(), identity.dump());
}

// 24 random bytes become 32 base64url characters, so an id has 36 characters with its prefix. That
// alphabet and length satisfy the pattern _retryPendingDeviceRevocation checks, and a change here
// must keep doing so.
QString OlmIdentityService::_newDeviceId() const {
    return QStringLiteral("olm_") + QString::fromLatin1(base64UrlNoPad(crypto::randomBytes(24)));
}

// Derives the number from the device id alone, so registering the same device again sends the same
// value without storing it. Each byte folds in as value * 131 + byte, kept to 31 bits: "a" gives
// 131 + 97 = 228, and "ab" gives 228 * 131 + 98 = 29966. The result lies between 1 and 2147483647,
// since zero is mapped to 1.
std::int64_t OlmIdentityService::_registrationId(const QString& deviceId) {
    std::int64_t value = 1;
    for (const char byte : deviceId.toUtf8()) {
        // The mask is applied at each step, so the product stays far below the 64-bit limit
        // however long the id is. The cast keeps bytes above 127 from counting as negative where
        // char is signed.
        value = (value * 131 + static_cast<unsigned char>(byte)) & 2147483647;
    }
    return value == 0 ? 1 : value;
}

// Row id, key timestamp and curve key come from the server's record, while the pickle comes from
// the local identity. The two arguments must therefore describe the same device.
OlmLocalAccount OlmIdentityService::_accountFrom(const Json& identity, const api::OlmDeviceBundle& device,
                                                 const QString& deviceId) {
    return OlmLocalAccount{.deviceRowId = device.id,
                           .identityKeyUpdatedAt = device.identityKeyUpdatedAt,
                           .deviceId = deviceId,
                           .curve25519Key = device.curve25519Key,
                           .pickleKey = _ensurePickleKey(),
                           .accountPickle = requiredString(identity, "accountPickle")};
}

std::optional<std::string> OlmIdentityService::readSession(const QString& rowId) const {
    return readDevicePrivateKey(_secureStore, sessionKey(rowId));
}
void OlmIdentityService::writeSession(const QString& rowId, const std::string& sessions) {
    _store().write(sessionKey(rowId), sessions);
}
void OlmIdentityService::deleteSession(const QString& rowId) {
    _store().remove(sessionKey(rowId));
}
std::optional<std::string> OlmIdentityService::readPeerIdentity(const QString& rowId) const {
    return readDevicePrivateKey(_secureStore, peerIdentityKey(rowId));
}
void OlmIdentityService::writePeerIdentity(const QString& rowId, const std::string& identityKey) {
    _store().write(peerIdentityKey(rowId), identityKey);
}
std::optional<std::string> OlmIdentityService::readInboundReceipt(const QString& receiptId) const {
    return readDevicePrivateKey(_secureStore, _inboundReceiptKey(receiptId));
}
void OlmIdentityService::writeInboundReceipt(const QString& receiptId, const std::string& receipt) {
    _store().write(_inboundReceiptKey(receiptId), receipt);
}
void OlmIdentityService::deleteInboundReceipt(const QString& receiptId) {
    _store().remove(_inboundReceiptKey(receiptId));
}

// --- Receipt index --------------------------------------------------------------------------

void OlmIdentityService::trackInboundReceipt(InChain, const QString& chatId, const QString& receiptId) {
    // Runs directly inside a _mutate callback; the read, change and write of the index must not
    // interleave with another change to the same chat, or one receipt id would be lost.
    Json index =
        parseList(readDevicePrivateKey(_secureStore, receiptIndexKey(chatId))).value_or(Json::array());
    const Json id = receiptId.toStdString();
    // Tracking the same receipt twice leaves a single entry, so repeating the call is harmless to
    // the list.
    if (std::find(index.begin(), index.end(), id) == index.end()) {
        index.push_back(id);
    }
    _store().write(receiptIndexKey(chatId), index.dump());
}

// Edits only the index; the receipt record itself is removed by deleteInboundReceipt. A chat
// without an index is left alone, and an id that is not listed changes nothing in the list.
void OlmIdentityService::untrackInboundReceipt(InChain, const QString& chatId, const QString& receiptId) {
    auto index = parseList(readDevicePrivateKey(_secureStore, receiptIndexKey(chatId)));
    if (!index) {
        return;
    }
    Json rest = Json::array();
    for (const Json& entry : *index) {
        if (entry != Json(receiptId.toStdString())) {
            rest.push_back(entry);
        }
    }
    // An empty index is removed instead of being stored as "[]", so chats with no receipts leave
    // no record behind.
    if (rest.empty()) {
        _store().remove(receiptIndexKey(chatId));
    } else {
        _store().write(receiptIndexKey(chatId), rest.dump());
    }
}

// Queued form for callers outside the chain. The callback captures a bare this, so self must hold
// the service until the awaited mutation has finished.
QCoro::Task<void> OlmIdentityService::trackInboundReceipt(QString chatId, QString receiptId) {
    const auto self = shared_from_this();
    auto pending = _mutate<void>([this, chatId, receiptId](InChain chain) -> QCoro::Task<void> {
        trackInboundReceipt(chain, chatId, receiptId);
        co_return;
    });
    co_await std::move(pending);
}

QCoro::Task<void> OlmIdentityService::untrackInboundReceipt(QString chatId, QString receiptId) {
    const auto self = shared_from_this();
    auto pending = _mutate<void>([this, chatId, receiptId](InChain chain) -> QCoro::Task<void> {
        untrackInboundReceipt(chain, chatId, receiptId);
        co_return;
    });
    co_await std::move(pending);
}

// Reaches only receipts listed in the chat's index, which is why a receipt has to be tracked to be
// cleared with its chat. Entries that are not strings are skipped.
QCoro::Task<void> OlmIdentityService::clearChatInboundReceipts(QString chatId) {
    const auto self = shared_from_this();
    auto pending = _mutate<void>([this, chatId](InChain) -> QCoro::Task<void> {
        if (const auto index = parseList(readDevicePrivateKey(_secureStore, receiptIndexKey(chatId)))) {
            for (const Json& id : *index) {
                if (id.is_string()) {
                    deleteInboundReceipt(QString::fromStdString(id.get<std::string>()));
                }
            }
        }
        // The index goes last: if deleting a receipt throws, the ids are still listed and a
        // repeated call can finish the work.
        _store().remove(receiptIndexKey(chatId));
        co_return;
    });
    co_await std::move(pending);
}

// --- Account pickle -------------------------------------------------------------------------

void OlmIdentityService::saveAccountPickle(InChain, const std::string& accountPickle) {
    // Replaces one field of the stored record, so the device id, server device and bound session
    // hash survive. Without a record it throws, because a pickle saved alone would have no device
    // id to belong to.
    auto identity = _readIdentity();
    if (!identity) {
        throw StateException("Olm local identity is missing");
    }
    (*identity)["accountPickle"] = accountPickle;
    _writeIdentity(*identity);
}

QCoro::Task<void> OlmIdentityService::saveAccountPickle(std::string accountPickle) {
    const auto self = shared_from_this();
    auto pending = _mutate<void>([this, accountPickle](InChain chain) -> QCoro::Task<void> {
        saveAccountPickle(chain, accountPickle);
        co_return;
    });
    co_await std::move(pending);
}

// --- Registration ---------------------------------------------------------------------------

QCoro::Task<OlmIdentityState> OlmIdentityService::ensureRegistered() {
    // The first caller starts a pass and the rest wait on the same result object, so parallel
    // calls lead to one registration. The pass is not awaited here; its outcome arrives only
    // through flight.
    const auto self = shared_from_this();
    auto flight = _registration;
    if (!flight) {
        // The pass may end before this call returns: keep it here, not only in the member.
        flight = _registration = std::make_shared<api::AsyncResult<OlmIdentityState>>();
        _runRegistration(flight);
    }
    auto waiting = api::AsyncResult<OlmIdentityState>::wait(flight);
    co_return co_await waiting;
}

// Nothing awaits this task, so each exception is caught and handed to the waiters through flight;
// one that escaped would leave them waiting without an answer.
QCoro::Task<void> OlmIdentityService::_runRegistration(
    std::shared_ptr<api::AsyncResult<OlmIdentityState>> flight) {
    const auto self = shared_from_this();
    std::optional<OlmIdentityState> state;
    std::exception_ptr failure;
    try {
        auto pending = _mutate<OlmIdentityState>([this](InChain) { return _ensureRegistered(); });
        state = co_await std::move(pending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The member is cleared before the result is delivered, so a waiter that resumes and calls
    // ensureRegistered again starts a new pass. Neither success nor failure is remembered between
    // passes. The comparison avoids dropping a newer flight.
    if (_registration == flight) {
        _registration.reset();
    }
    if (failure) {
        flight->setError(failure);
    } else {
        flight->setValue(std::move(*state));
    }
}

// Must run inside _mutate, since it reads and rewrites the identity around several awaits. A
// revocation left over from a reset is settled first, and an error there ends the pass before a
// new device is registered.
QCoro::Task<OlmIdentityState> OlmIdentityService::_ensureRegistered() {
    const auto self = shared_from_this();
    const auto library = binding();
    library->verifyNativeVersion();
    auto call2 = _retryPendingDeviceRevocation();
    co_await std::move(call2);
    const std::string pickleKey = _ensurePickleKey();
    auto identity = _readIdentity();
    if (!identity) {
        // The new account is saved with registered set to false before any request goes out. If
        // the registration then fails, the next pass finds this record and sends the same device
        // id and keys instead of creating another device.
        const QString deviceId = _newDeviceId();
        const Json created = library->createAccount(deviceId, pickleKey, _userId);
        Json fresh = Json::object();
        fresh["deviceId"] = deviceId.toStdString();
        fresh["accountPickle"] = requiredString(created, "accountPickle");
        fresh["registered"] = false;
        _writeIdentity(fresh);
        identity = fresh;
    }
    const QString deviceId = QString::fromStdString(requiredString(*identity, "deviceId"));
    const std::string accountPickle = requiredString(*identity, "accountPickle");
    // Both the flag and a readable server record are needed for the short path, which sends no
    // registration and only makes sure the current login is bound.
    const Json server = identity->value("serverDevice", Json());
    if (identity->value("registered", Json()) == true && server.is_object()) {
        // A stored server record that no longer reads (an earlier version kept
        // times it cannot read back) is replaced by registering the same keys
        // again, never left to fail every start.
        std::optional<api::OlmDeviceBundle> stored;
        try {
            stored = api::OlmDeviceBundle::fromJson(server);
        } catch (const std::runtime_error& error) {
            qWarning("stored Olm server device unreadable, registering again: %s", error.what());
        }
        if (stored) {
            auto call3 = _bindCurrentSession(deviceId, accountPickle, pickleKey);
            co_await std::move(call3);
            co_return OlmIdentityState{deviceId, std::move(*stored)};
        }
    }

    // From here on the pickle inside keys is the current one; the later step that marks keys
    // published must use it and not the stored accountPickle.
    const Json keys =
        library->generateOneTimeKeys(accountPickle, deviceId, kRegistrationOneTimeKeys, pickleKey, _userId);
    api::OlmDeviceRegistration registration{
        .deviceId = deviceId,
        .platform = api::loadPlatformDeviceMetadata().encryptionDeviceName(),
        .registrationId = _registrationId(deviceId),
        .identityKey = QString::fromStdString(requiredString(keys, "identityKey")),
        .curve25519Key = QString::fromStdString(requiredString(keys, "curve25519Key")),
        .deviceKeySignature = QString::fromStdString(requiredString(keys, "deviceKeySignature")),
        .oneTimePreKeys = oneTimeKeysFromNative(keys)};
    const auto client = _api();
    auto call4 = client->registerOlmDevice(registration);
    const api::OlmDeviceRegistrationResult answer = co_await std::move(call4);
    // The server has to echo the id, both keys and the signature unchanged. A mismatch throws
    // before anything is written, so the stored identity stays as it was and a later pass tries
    // again.
    if (answer.identityChanged || answer.device.deviceId != registration.deviceId ||
        answer.device.identityKey != registration.identityKey ||
        answer.device.curve25519Key != registration.curve25519Key ||
        answer.device.deviceKeySignature != registration.deviceKeySignature) {
        throw StateException("Olm registration response does not match local keys");
    }
    const std::string published = requiredString(
        library->markKeysPublished(requiredString(keys, "accountPickle"), pickleKey), "accountPickle");
    // Built from an empty object on purpose of content: an earlier boundSessionHash is not carried
    // over, so the bind below does not skip its request for the newly registered device.
    Json registered = Json::object();
    registered["deviceId"] = deviceId.toStdString();
    registered["accountPickle"] = published;
    registered["registered"] = true;
    registered["serverDevice"] = answer.device.toJson();
    // Starts the hourly interval although no new keys were requested, so the first refresh waits
    // an hour unless the bind answer forces it.
    registered["lastPreKeyRefreshAt"] = nowIso(*_clock);
    _writeIdentity(registered);
    if (_readIdentity()) {
        auto call5 = _bindCurrentSession(deviceId, published, pickleKey);
        co_await std::move(call5);
    }
    co_return OlmIdentityState{deviceId, answer.device};
}

// Proves to the server that this login belongs to the device by signing a text that names both.
// Without an access token it returns quietly, and a later pass with a token does the binding.
QCoro::Task<void> OlmIdentityService::_bindCurrentSession(QString deviceId, std::string accountPickle,
                                                          std::string pickleKey) {
    const auto self = shared_from_this();
    const auto client = _api();
    if (!client->accessToken || client->accessToken->isEmpty()) {
        co_return;
    }
    // Only the token's SHA-256 is signed and stored. An equal stored hash means this token is
    // already bound and no request is needed; a new token gives a new hash and binds again.
    const QString hash = crypto::sha256Hex(client->accessToken->toUtf8());
    auto identity = _readIdentity();
    if (identity && identity->value("boundSessionHash", Json()) == hash.toStdString()) {
        co_return;
    }
    // For user "u1" and device "olm_x" the signed text is "corvena.olm.session.v1|u1|olm_x|"
    // followed by the hex hash. Order and separators are part of the signed bytes, so they cannot
    // change on this side alone.
    const std::string payload = "corvena.olm.session.v1|" + _userId.toStdString() + "|" +
                                deviceId.toStdString() + "|" + hash.toStdString();
    const std::string signature =
        requiredString(binding()->signPayload(accountPickle, payload, pickleKey), "signature");
    auto binding = client->bindOlmDeviceToCurrentSession(deviceId, QString::fromStdString(signature));
    const Json answer = co_await std::move(binding);
    if (answer.value("bound", Json()) != true || answer.value("deviceId", Json()) != deviceId.toStdString()) {
        throw StateException("Olm session binding response does not match local device");
    }
    // Fewer than 25 unclaimed keys, so 24 but not 25, makes the next refresh ignore the hourly
    // interval. A missing or non-integer count leaves the flag as it was.
    const Json unclaimed = answer.value("unclaimedPreKeys", Json());
    if (unclaimed.is_number_integer() && unclaimed.get<std::int64_t>() < 25) {
        _refreshForced = true;
    }
    // Read again after the request, so the hash is added to the record as it is now stored and not
    // to the copy taken before the await.
    identity = _readIdentity();
    if (identity) {
        (*identity)["boundSessionHash"] = hash.toStdString();
        _writeIdentity(*identity);
    }
}

// --- Local account and one-time keys ----------------------------------------------------

QCoro::Task<OlmLocalAccount> OlmIdentityService::localAccount() {
    // Waits for registration before the refresh, which does nothing for an unregistered identity.
    // Temporary server trouble in the refresh does not fail this call, but a refusal that
    // _refreshOneTimeKeys rethrows does.
    const auto self = shared_from_this();
    auto call7 = ensureRegistered();
    const OlmIdentityState state = co_await std::move(call7);
    auto call8 = _refreshOneTimeKeysIfNeeded();
    co_await std::move(call8);
    // The identity is read only after the refresh, because a successful refresh replaces the
    // account pickle; the one from before would lack the newly published keys.
    const std::string pickleKey = _ensurePickleKey();
    const auto identity = _readIdentity();
    if (!identity) {
        throw StateException("Olm local identity is missing");
    }
    co_return OlmLocalAccount{.deviceRowId = state.device.id,
                              .identityKeyUpdatedAt = state.device.identityKeyUpdatedAt,
                              .deviceId = state.deviceId,
                              .curve25519Key = state.device.curve25519Key,
                              .pickleKey = pickleKey,
                              .accountPickle = requiredString(*identity, "accountPickle")};
}

// Shares a running refresh in the same way as ensureRegistered shares a registration. The bool
// carries no meaning beyond "finished".
QCoro::Task<void> OlmIdentityService::_refreshOneTimeKeysIfNeeded() {
    const auto self = shared_from_this();
    auto flight = _refresh;
    if (!flight) {
        flight = _refresh = std::make_shared<api::AsyncResult<bool>>();
        _runRefresh(flight);
    }
    auto waiting = api::AsyncResult<bool>::wait(flight);
    co_await waiting;
}

QCoro::Task<void> OlmIdentityService::_runRefresh(std::shared_ptr<api::AsyncResult<bool>> flight) {
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        auto pending = _mutate<void>([this](InChain) { return _refreshOneTimeKeys(); });
        co_await std::move(pending);
    } catch (...) {
        failure = std::current_exception();
    }
    // Detached before completion, as in _runRegistration, so a caller resumed by the result can
    // begin another refresh.
    if (_refresh == flight) {
        _refresh.reset();
    }
    if (failure) {
        flight->setError(failure);
    } else {
        flight->setValue(true);
    }
}

// libolm keeps at most 100 unpublished one-time keys and silently drops the
// oldest beyond that, so new keys are generated only in batches of 25 and
// marked published as soon as the server stored them.
QCoro::Task<void> OlmIdentityService::_refreshOneTimeKeys() {
    const auto self = shared_from_this();
    auto identity = _readIdentity();
    if (!identity || identity->value("registered", Json()) != true) {
        co_return;
    }
    const QDateTime now = _clock->now();
    // Checked before the forced flag, so even a forced refresh waits out a back-off. The limit is
    // held in this object and not in the stored identity.
    if (_backOffUntil && now < *_backOffUntil) {
        co_return;
    }
    // At 12:00 a refresh from 11:00:00 still counts as recent and ends the pass, while one from
    // 10:59:59 does not. A missing or unreadable time counts as due.
    if (!_refreshForced) {
        const Json last = identity->value("lastPreKeyRefreshAt", Json());
        if (last.is_string()) {
            if (const auto at = IsoTime::parse(last.get<std::string>());
                at && at->toUtc() >= now.addSecs(-kRefreshIntervalSeconds)) {
                co_return;
            }
        }
    }
    const std::string pickleKey = _ensurePickleKey();
    const QString deviceId = QString::fromStdString(requiredString(*identity, "deviceId"));
    // The returned pickle holds the private halves of the new keys. It stays in memory until the
    // server has answered, so a back-off leaves the stored pickle unchanged.
    const Json generated = binding()->generateOneTimeKeys(requiredString(*identity, "accountPickle"),
                                                          deviceId, kRefreshOneTimeKeys, pickleKey, _userId);
    const std::vector<api::OlmOneTimeKey> keys = oneTimeKeysFromNative(generated);
    if (keys.empty()) {
        co_return;
    }
    Json answer;
    std::optional<QDateTime> backOff;
    // Transport errors, 429 and 5xx only postpone the refresh, so the account remains usable
    // meanwhile. A 429 waits the seconds the server names, or 3600 if it names none. Other
    // statuses are rethrown to the waiters.
    try {
        auto replenishing = _api()->replenishOlmPreKeys(deviceId, keys);
        answer = co_await std::move(replenishing);
    } catch (const api::ApiTransportException&) {
        backOff = now.addSecs(kRefreshIntervalSeconds);
    } catch (const api::ApiException& refused) {
        if (refused.statusCode() == 429) {
            backOff = now.addSecs(refused.retryAfter().value_or(int(kRefreshIntervalSeconds)));
        } else if (refused.statusCode() >= 500) {
            backOff = now.addSecs(kRefreshIntervalSeconds);
        } else {
            throw;
        }
    }
    if (backOff) {
        _backOffUntil = backOff;
        co_return;
    }
    const Json stored = answer.value("stored", Json());
    const Json unclaimed = answer.value("unclaimed", Json());
    // The type tests come first so that get is reached only for integers. With 25 keys sent,
    // stored 20 and unclaimed 30 passes; stored 26 exceeds what was sent, and stored 20 with
    // unclaimed 10 fails because the keys just stored must be among the unclaimed.
    if (!stored.is_number_integer() || stored.get<std::int64_t>() < 0 ||
        stored.get<std::int64_t>() > std::int64_t(keys.size()) || !unclaimed.is_number_integer() ||
        unclaimed.get<std::int64_t>() < stored.get<std::int64_t>()) {
        throw StateException("Olm prekey replenishment response is invalid");
    }
    const std::string published = requiredString(
        binding()->markKeysPublished(requiredString(generated, "accountPickle"), pickleKey), "accountPickle");
    // Taken afresh so that only the pickle and the refresh time change and the other fields are
    // kept as stored.
    identity = _readIdentity();
    if (!identity) {
        throw StateException("Olm local identity is missing");
    }
    (*identity)["accountPickle"] = published;
    (*identity)["lastPreKeyRefreshAt"] = nowIso(*_clock);
    _writeIdentity(*identity);
    // Cleared only after the identity is written. If an earlier step throws, a forced refresh
    // stays requested for the next call.
    _backOffUntil.reset();
    _refreshForced = false;
}

// --- Reset and revocation -----------------------------------------------------------------

QCoro::Task<void> OlmIdentityService::_retryPendingDeviceRevocation() {
    // The record is a reminder that outlives restarts: it is removed only once the server has
    // revoked the device or no longer knows it. Any other failure leaves it in place and passes
    // the error on.
    const auto self = shared_from_this();
    const auto pending = readDevicePrivateKey(_secureStore, _pendingRevokeKeyName());
    if (!pending) {
        co_return;
    }
    // The id is matched in full, 16 to 128 base64url characters, before it is sent in a request;
    // anything else throws and the record stays.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{16,128}$"));
    const QString deviceId = QString::fromStdString(*pending);
    if (!pattern.match(deviceId).hasMatch()) {
        throw StateException("Invalid pending Olm device revocation record");
    }
    try {
        auto revoking = _api()->revokeOlmDevice(deviceId);
        co_await std::move(revoking);
    } catch (const api::ApiException& refused) {
        // A 404 means the device is already gone, which is the wanted end state, so the record can
        // be removed.
        if (refused.statusCode() != 404) {
            throw;
        }
    }
    _store().remove(_pendingRevokeKeyName());
}

QCoro::Task<void> OlmIdentityService::resetDevice() {
    const auto self = shared_from_this();
    auto pending = _mutate<void>([this](InChain) -> QCoro::Task<void> {
        const auto identity = _readIdentity();
        if (identity) {
            const Json deviceId = identity->value("deviceId", Json());
            if (deviceId.is_string() && !deviceId.get_ref<const std::string&>().empty()) {
                // Written before the request and before the identity is deleted, because
                // afterwards nothing else would hold the old device id. A failed revocation can
                // then be repeated while the local reset still goes ahead.
                _store().write(_pendingRevokeKeyName(), deviceId.get<std::string>());
                try {
                    auto call9 = _retryPendingDeviceRevocation();
                    co_await std::move(call9);
                } catch (...) {
                    // The next registration pass tries again.
                }
            }
        }
        SecureStore& store = _store();
        // The closing dot limits each prefix to one kind of record of this user. Peer identity
        // records are not in the list, so they survive a reset.
        for (const std::string prefix :
             {_prefix() + ".session.", _prefix() + ".inbound-receipt.", _prefix() + ".receipt-index."}) {
            for (const std::string& key : store.list(prefix)) {
                store.remove(key);
            }
        }
        // With the key and the identity both gone, the next registration pass creates a new
        // storage key, device id and account.
        store.remove(_pickleKeyName());
        store.remove(_identityName());
    });
    co_await std::move(pending);
}

}  // namespace corvena::e2ee

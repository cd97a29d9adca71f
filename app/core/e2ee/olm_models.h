#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/records/olm_wire_records.h"
#include "core/base/json_reader.h"

namespace corvena::e2ee {

using json::Json;

// This device's Olm account as one operation of the cipher sees it.
struct OlmLocalAccount {
    QString deviceRowId;
    IsoTime identityKeyUpdatedAt;
    QString deviceId;
    QString curve25519Key;
    std::string pickleKey;
    std::string accountPickle;
};

// The result of a registration pass: this device and the server's record of it.
struct OlmIdentityState {
    QString deviceId;
    api::OlmDeviceBundle device;
};

// The plaintext of every private message.
struct OlmPrivatePayload {
    QString text;
    std::optional<QString> replyToMessageId;
    std::optional<Json> reply;      // an object
    std::vector<Json> attachments;  // descriptor objects, at most 5

    // {"v": 1, "type": "text", "text", then the optional members that are set}.
    std::string encode() const;
    // FormatException "Invalid Olm private payload", "Invalid Olm reply id",
    // "Invalid Olm reply snapshot" or "Invalid Olm attachment list".
    static OlmPrivatePayload decode(std::string_view text);

    bool operator==(const OlmPrivatePayload&) const = default;
};

// A device's signature, or a claimed one-time key's, does not verify.
class OlmSignatureInvalidException : public std::runtime_error {
public:
    OlmSignatureInvalidException(QString kind, QString deviceId)
        : std::runtime_error(
              QStringLiteral("Invalid Olm %1 signature for device %2").arg(kind, deviceId).toStdString()),
          kind(std::move(kind)),
          deviceId(std::move(deviceId)) {}
    const QString kind;  // "device" or "one-time-key"
    const QString deviceId;
};

// A recipient has neither a session nor a claimable one-time key.
class OlmOneTimeKeyUnavailableException : public std::runtime_error {
public:
    explicit OlmOneTimeKeyUnavailableException(QString deviceRowId)
        : std::runtime_error("Olm one-time key unavailable for device " + deviceRowId.toStdString()),
          deviceRowId(std::move(deviceRowId)) {}
    const QString deviceRowId;
};

// A peer device's identity key differs from the one pinned on first use.
// Nothing is sent to or read from it until the user accepts the new key.
class OlmIdentityChangedException : public std::runtime_error {
public:
    OlmIdentityChangedException(QString userId, QString deviceRowId, QString deviceId, QString previousKey,
                                QString newKey)
        : std::runtime_error("Olm identity changed for device " + deviceId.toStdString()),
          userId(std::move(userId)),
          deviceRowId(std::move(deviceRowId)),
          deviceId(std::move(deviceId)),
          previousKey(std::move(previousKey)),
          newKey(std::move(newKey)) {}
    const QString userId;
    const QString deviceRowId;
    const QString deviceId;
    const QString previousKey;
    const QString newKey;
};

// The message cannot be decrypted yet (sender device or first session missing).
class OlmMessageNotReadyException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server holds no envelope of the message for this device.
class OlmEnvelopeUnavailableOnDeviceException : public std::runtime_error {
public:
    OlmEnvelopeUnavailableOnDeviceException()
        : std::runtime_error("Olm envelope unavailable on this device") {}
};

// An operation of the cipher did not end within its 20 seconds.
class OlmOperationTimeoutException : public std::runtime_error {
public:
    OlmOperationTimeoutException() : std::runtime_error("端到端加密操作超时，请重试") {}
};

}  // namespace corvena::e2ee

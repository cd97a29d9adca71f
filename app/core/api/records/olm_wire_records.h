#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/iso_time.h"
#include "core/base/json_reader.h"

namespace corvena::api {

using Json = json::Json;

// The records that carry Olm device and message data to and from the
// encryption endpoints. Every reader checks the whole object before it builds
// anything and rejects it with the one format error of its record, so nothing
// half valid reaches the identity service or the message cipher.

// A signed one-time key of a device.
struct OlmOneTimeKey {
    QString keyId;
    QString key;
    QString signature;

    // FormatException "Invalid Olm one-time key".
    static OlmOneTimeKey fromJson(const Json& json);
    // {"keyId", "key", "signature"}.
    Json toJson() const;

    bool operator==(const OlmOneTimeKey&) const = default;
};

// The server's record of one registered device, with a claimed one-time key
// when the answer carried one.
struct OlmDeviceBundle {
    QString id;  // the server's row id
    QString deviceId;
    QString platform;
    std::int64_t registrationId = 0;
    QString identityKey;
    QString curve25519Key;
    QString deviceKeySignature;
    IsoTime identityKeyUpdatedAt;
    IsoTime lastSeenAt;
    std::optional<OlmOneTimeKey> oneTimeKey;

    // FormatException "Invalid Olm device bundle"; a bad nested one-time key
    // raises "Invalid Olm one-time key".
    static OlmDeviceBundle fromJson(const Json& json);
    // The stored form; reads back into an equal record.
    Json toJson() const;

    bool operator==(const OlmDeviceBundle&) const = default;
};

// The request that registers this device.
struct OlmDeviceRegistration {
    static constexpr std::size_t maxOneTimePreKeys = 200;

    QString deviceId;
    QString platform;
    std::int64_t registrationId = 0;
    QString identityKey;
    QString curve25519Key;
    QString deviceKeySignature;
    std::vector<OlmOneTimeKey> oneTimePreKeys;

    // Checks the record first, so an invalid registration never reaches the
    // network: FormatException "Invalid Olm device registration".
    Json toJson() const;

    bool operator==(const OlmDeviceRegistration&) const = default;
};

// The server's answer to a registration.
struct OlmDeviceRegistrationResult {
    OlmDeviceBundle device;
    bool identityChanged = false;

    // FormatException "Invalid Olm registration result", or those of the bundle.
    static OlmDeviceRegistrationResult fromJson(const Json& json);

    bool operator==(const OlmDeviceRegistrationResult&) const = default;
};

// A message envelope fetched for this device.
struct OlmEnvelope {
    QString type;  // "prekey" or "message"
    QString ciphertext;
    Json header = Json::object();
    std::optional<OlmDeviceBundle> senderDevice;

    // FormatException "Invalid Olm envelope"; a bad sender device raises
    // "Invalid Olm device bundle".
    static OlmEnvelope fromJson(const Json& json);

    bool operator==(const OlmEnvelope&) const = default;
};

// One encrypted copy of a message for one recipient device.
struct OlmEnvelopeUpload {
    QString recipientDeviceId;  // the recipient device's row id
    QString type;               // "prekey" or "message"
    QString ciphertext;
    Json header = Json::object();

    // {"recipientDeviceId", "type", "ciphertext", "header"}.
    Json toJson() const;

    bool operator==(const OlmEnvelopeUpload&) const = default;
};

}  // namespace corvena::api

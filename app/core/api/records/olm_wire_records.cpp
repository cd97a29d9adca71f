/*
 * Converts Olm device, key and envelope records between JSON and typed structs. Each fromJson()
 * gives an ObjectReader the error text of its record, reads the members and passes the pattern
 * checks to require(). Nested records go through their own fromJson(), so a fault inside one
 * carries the nested record's text. Of the writers, only the device registration checks its fields
 * before it returns JSON.
 */
#include "core/api/records/olm_wire_records.h"

#include <QDate>

#include "core/base/errors.h"
#include "core/model/identifiers.h"

namespace corvena::api {

namespace {

// One text per record, so the message shows which level of a nested answer was malformed.
const char* const kInvalidOneTimeKey = "Invalid Olm one-time key";
const char* const kInvalidBundle = "Invalid Olm device bundle";
const char* const kInvalidRegistration = "Invalid Olm device registration";
const char* const kInvalidRegistrationResult = "Invalid Olm registration result";
const char* const kInvalidEnvelope = "Invalid Olm envelope";

// The server's id of a device record: a lower-case version-4 UUID.
bool isRowId(const QString& text) {
    static const QRegularExpression pattern = model::wholeTextPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    return model::fullMatch(pattern, text);
}

// Wider than isRowId(): a 36-character row id passes here too, so this check cannot tell the two
// kinds of id apart.
bool isDeviceId(const QString& text) {
    static const QRegularExpression pattern =
        model::wholeTextPattern(QStringLiteral("[A-Za-z0-9_-]{16,128}"));
    return model::fullMatch(pattern, text);
}

// Base64 in either alphabet, padding allowed.
bool isKeyText(const QString& text) {
    static const QRegularExpression pattern =
        model::wholeTextPattern(QStringLiteral("[A-Za-z0-9+/_=-]{32,4096}"));
    return model::fullMatch(pattern, text);
}

// Same alphabet as isKeyText() but 4 to 32 characters, so a short id such as "AAAAAQ" passes here
// and fails there.
bool isKeyId(const QString& text) {
    static const QRegularExpression pattern =
        model::wholeTextPattern(QStringLiteral("[A-Za-z0-9+/_=-]{4,32}"));
    return model::fullMatch(pattern, text);
}

QString text(const json::ObjectReader& reader, std::string_view key) {
    return QString::fromStdString(reader.string(key));
}

// An ISO-8601 date or date-time; a value that is not text is read by its JSON
// text, so a number never passes.
IsoTime dateTime(const json::ObjectReader& reader, std::string_view key) {
    const Json* value = reader.find(key);
    // The code below dereferences value, so it relies on fail() not returning.
    if (value == nullptr) {
        reader.fail();
    }
    const std::string raw = value->is_string() ? value->get<std::string>() : value->dump();
    if (const auto parsed = IsoTime::parse(raw)) {
        return *parsed;
    }
    // Reached only when the text is no full date-time. The length test admits exactly the ten
    // characters of a form like 2024-03-05, and the day starts in UTC, so the result does not
    // depend on the local time zone.
    const QDate date = QDate::fromString(QString::fromStdString(raw), Qt::ISODate);
    reader.require(date.isValid() && raw.size() == 10);
    return IsoTime::fromDateTime(date.startOfDay(Qt::UTC));
}

Json toJsonText(const QString& value) {
    return Json(value.toStdString());
}

bool isEnvelopeType(const QString& type) {
    return type == QLatin1String("prekey") || type == QLatin1String("message");
}

// Shared by the reader and the registration writer, so both directions hold a key to the same
// rule.
bool isValidOneTimeKey(const OlmOneTimeKey& key) {
    return isKeyId(key.keyId) && isKeyText(key.key) && isKeyText(key.signature);
}

}  // namespace

OlmOneTimeKey OlmOneTimeKey::fromJson(const Json& json) {
    const json::ObjectReader reader(json, kInvalidOneTimeKey);
    // The values fill the members in declaration order. All three are QString, so a swapped pair
    // would still compile.
    OlmOneTimeKey key{text(reader, "keyId"), text(reader, "key"), text(reader, "signature")};
    reader.require(isValidOneTimeKey(key));
    return key;
}

Json OlmOneTimeKey::toJson() const {
    return Json{{"keyId", toJsonText(keyId)}, {"key", toJsonText(key)}, {"signature", toJsonText(signature)}};
}

OlmDeviceBundle OlmDeviceBundle::fromJson(const Json& json) {
    const json::ObjectReader reader(json, kInvalidBundle);
    OlmDeviceBundle bundle;
    bundle.id = text(reader, "id");
    bundle.deviceId = text(reader, "deviceId");
    bundle.platform = text(reader, "platform");
    bundle.registrationId = reader.integer("registrationId");
    bundle.identityKey = text(reader, "identityKey");
    bundle.curve25519Key = text(reader, "curve25519Key");
    bundle.deviceKeySignature = text(reader, "deviceKeySignature");
    bundle.identityKeyUpdatedAt = dateTime(reader, "identityKeyUpdatedAt");
    bundle.lastSeenAt = dateTime(reader, "lastSeenAt");
    // One test after all members are read. The platform is free text and has no pattern; a
    // registrationId of 0, the struct's default, is refused.
    reader.require(isRowId(bundle.id) && isDeviceId(bundle.deviceId) && bundle.registrationId > 0 &&
                   isKeyText(bundle.identityKey) && isKeyText(bundle.curve25519Key) &&
                   isKeyText(bundle.deviceKeySignature));
    // Only an object counts as a claimed key; anything else means none.
    if (const Json* oneTimeKey = reader.find("oneTimeKey");
        oneTimeKey != nullptr && oneTimeKey->is_object()) {
        bundle.oneTimeKey = OlmOneTimeKey::fromJson(*oneTimeKey);
    }
    return bundle;
}

// Times are written in UTC, so one that arrived as the plain date 2024-03-05 goes out as midnight
// of that day.
Json OlmDeviceBundle::toJson() const {
    Json json{{"id", toJsonText(id)},
              {"deviceId", toJsonText(deviceId)},
              {"platform", toJsonText(platform)},
              {"registrationId", registrationId},
              {"identityKey", toJsonText(identityKey)},
              {"curve25519Key", toJsonText(curve25519Key)},
              {"deviceKeySignature", toJsonText(deviceKeySignature)},
              {"identityKeyUpdatedAt", identityKeyUpdatedAt.toIsoUtc()},
              {"lastSeenAt", lastSeenAt.toIsoUtc()}};
    // Left out rather than written as null when there is no claimed key; fromJson() reads the
    // absence as none.
    if (oneTimeKey) {
        json["oneTimeKey"] = oneTimeKey->toJson();
    }
    return json;
}

// Gathers the verdict in one flag while building the key array, and throws only after the loop. An
// empty key list is valid, 200 keys pass and 201 fail.
Json OlmDeviceRegistration::toJson() const {
    bool valid = isDeviceId(deviceId) && registrationId > 0 && isKeyText(identityKey) &&
                 isKeyText(curve25519Key) && isKeyText(deviceKeySignature) &&
                 oneTimePreKeys.size() <= maxOneTimePreKeys;
    Json keys = Json::array();
    for (const OlmOneTimeKey& key : oneTimePreKeys) {
        // Once false, the flag stays false: one bad key rejects the whole registration instead of
        // being skipped.
        valid = valid && isValidOneTimeKey(key);
        keys.push_back(key.toJson());
    }
    if (!valid) {
        throw FormatException(kInvalidRegistration);
    }
    return Json{
        {"deviceId", toJsonText(deviceId)},           {"platform", toJsonText(platform)},
        {"registrationId", registrationId},           {"identityKey", toJsonText(identityKey)},
        {"curve25519Key", toJsonText(curve25519Key)}, {"deviceKeySignature", toJsonText(deviceKeySignature)},
        {"oneTimePreKeys", std::move(keys)}};
}

OlmDeviceRegistrationResult OlmDeviceRegistrationResult::fromJson(const Json& json) {
    const json::ObjectReader reader(json, kInvalidRegistrationResult);
    const Json* device = reader.find("device");
    const Json* identityChanged = reader.find("identityChanged");
    // Checks only the outer shape. A device that is text fails with this record's error, while a
    // device object with a bad id fails with the bundle's.
    reader.require(device != nullptr && device->is_object() && identityChanged != nullptr &&
                   identityChanged->is_boolean());
    return OlmDeviceRegistrationResult{OlmDeviceBundle::fromJson(*device), identityChanged->get<bool>()};
}

OlmEnvelope OlmEnvelope::fromJson(const Json& json) {
    const json::ObjectReader reader(json, kInvalidEnvelope);
    // The id, the message id and the two times below are read only to reject an envelope that
    // lacks them or has them malformed; their values are not kept.
    text(reader, "id");
    text(reader, "messageId");
    OlmEnvelope envelope;
    envelope.type = text(reader, "type");
    // The comparison is exact, so "prekey" passes and "PreKey" is refused before the ciphertext is
    // read.
    reader.require(isEnvelopeType(envelope.type));
    envelope.ciphertext = text(reader, "ciphertext");
    envelope.header = reader.object("header");
    dateTime(reader, "createdAt");
    dateTime(reader, "expiresAt");
    // A sender that is absent or no object leaves the field empty, but a malformed object rejects
    // the whole envelope.
    if (const Json* sender = reader.find("senderDevice"); sender != nullptr && sender->is_object()) {
        envelope.senderDevice = OlmDeviceBundle::fromJson(*sender);
    }
    return envelope;
}

// Writes the fields as they stand, without the type check that fromJson() applies to received
// envelopes, so the caller has to fill them correctly first.
Json OlmEnvelopeUpload::toJson() const {
    return Json{{"recipientDeviceId", toJsonText(recipientDeviceId)},
                {"type", toJsonText(type)},
                {"ciphertext", toJsonText(ciphertext)},
                {"header", header}};
}

}  // namespace corvena::api

/*
 * Carries the Olm key and message traffic: records are written with their toJson, sent through
 * _request, and the answers are either read into Olm records or returned as raw JSON. Paths under
 * a device are built by devicePath, while user, chat and message ids go through _id. The two calls
 * that return device bundles share one strict reader, deviceBundles. No key or session state is
 * kept here, so the caller must hold whatever a repeated send needs.
 */
#include "core/api/endpoints/e2ee_endpoints.h"

#include "core/api/endpoints/endpoint_wire.h"
#include "core/base/errors.h"

namespace corvena::api {

namespace {

// Encoding matters because a device id may hold characters that have a meaning in a URL: "a+b/c="
// becomes "a%2Bb%2Fc%3D" and stays one segment. An empty id is refused, as it would leave the path
// of the device collection.
QString devicePath(const QString& deviceId) {
    return QStringLiteral("/v1/e2ee/devices/") + wire::pathSegment(deviceId, "deviceId");
}

// "items" must be a list of objects; each is read as a device bundle, whose
// own format error passes unchanged.
std::vector<OlmDeviceBundle> deviceBundles(const Json& answer, const char* invalidList) {
    // find gives end() for an answer that is not an object too, so a bare list or a null ends in
    // the same FormatException as a missing member.
    const auto items = answer.find("items");
    if (items == answer.end() || !items->is_array()) {
        throw FormatException(invalidList);
    }
    std::vector<OlmDeviceBundle> bundles;
    bundles.reserve(items->size());
    for (const Json& item : *items) {
        // One bad entry fails the whole answer, unlike wire::objectList, which skips it. The
        // caller therefore never works with a device list that is silently too short.
        if (!item.is_object()) {
            throw FormatException(invalidList);
        }
        bundles.push_back(OlmDeviceBundle::fromJson(item));
    }
    return bundles;
}

}  // namespace

QCoro::Task<OlmDeviceRegistrationResult> E2eeEndpoints::registerOlmDevice(
    OlmDeviceRegistration registration) {
    // The registration is turned into JSON before the request is awaited, and the answer is then
    // read as its own record type, whose format errors pass to the caller.
    auto request = _request(wire::kPost, QStringLiteral("/v1/e2ee/devices"),
                            RequestOptions{.body = registration.toJson()});
    const Json answer = co_await std::move(request);
    co_return OlmDeviceRegistrationResult::fromJson(answer);
}

QCoro::Task<Json> E2eeEndpoints::bindOlmDeviceToCurrentSession(QString deviceId, QString sessionSignature) {
    auto request = _request(wire::kPost, devicePath(deviceId) + QStringLiteral("/bind-session"),
                            RequestOptions{.body = Json{{"sessionSignature", wire::text(sessionSignature)}}});
    co_return co_await std::move(request);
}

QCoro::Task<> E2eeEndpoints::revokeOlmDevice(QString deviceId) {
    auto request = _request(wire::kDelete, devicePath(deviceId));
    // The answer is awaited but dropped: finishing without an exception is the only sign of
    // success.
    co_await std::move(request);
}

QCoro::Task<std::vector<OlmDeviceBundle>> E2eeEndpoints::olmDevices(QString userId) {
    const QString path = QStringLiteral("/v1/e2ee/users/") + _id(userId) + QStringLiteral("/devices");
    auto request = _request(wire::kGet, path);
    const Json answer = co_await std::move(request);
    co_return deviceBundles(answer, "Invalid Olm devices");
}

QCoro::Task<Json> E2eeEndpoints::replenishOlmPreKeys(QString deviceId, std::vector<OlmOneTimeKey> keys) {
    // Starting from an explicit array keeps the body a list when there are no keys:
    // {"oneTimePreKeys": []}. A default Json would stay null.
    Json list = Json::array();
    for (const OlmOneTimeKey& key : keys) {
        list.push_back(key.toJson());
    }
    auto request = _request(wire::kPost, devicePath(deviceId) + QStringLiteral("/prekeys"),
                            RequestOptions{.body = Json{{"oneTimePreKeys", std::move(list)}}});
    co_return co_await std::move(request);
}

QCoro::Task<std::vector<OlmDeviceBundle>> E2eeEndpoints::claimOlmPreKeys(QString chatId,
                                                                         std::vector<QString> deviceIds) {
    // The chat id and each device id are checked while the body is built, so one bad id stops the
    // claim before any prekey is asked for. These device ids differ from the ones devicePath
    // takes, which are not UUID-checked.
    Json body{{"chatId", wire::text(_id(chatId))}, {"deviceIds", wire::idList(deviceIds)}};
    auto request = _request(wire::kPost, QStringLiteral("/v1/e2ee/prekeys/claim"),
                            RequestOptions{.body = std::move(body)});
    const Json answer = co_await std::move(request);
    co_return deviceBundles(answer, "Invalid Olm prekeys");
}

QCoro::Task<OlmEnvelope> E2eeEndpoints::olmEnvelope(QString deviceId, QString messageId) {
    // The two ids follow different rules: the device id is percent-encoded, the message id must be
    // a UUID. acknowledgeOlmEnvelope builds its path the same way with "/ack" at the end.
    const QString path =
        devicePath(deviceId) + QStringLiteral("/messages/") + _id(messageId) + QStringLiteral("/envelope");
    auto request = _request(wire::kGet, path);
    const Json answer = co_await std::move(request);
    co_return OlmEnvelope::fromJson(answer);
}

QCoro::Task<Json> E2eeEndpoints::acknowledgeOlmEnvelope(QString deviceId, QString messageId) {
    const QString path =
        devicePath(deviceId) + QStringLiteral("/messages/") + _id(messageId) + QStringLiteral("/ack");
    auto request = _request(wire::kPost, path);
    co_return co_await std::move(request);
}

QCoro::Task<Json> E2eeEndpoints::sendOlmMessage(QString chatId, std::vector<OlmEnvelopeUpload> envelopes,
                                                std::optional<std::vector<QString>> attachmentIds,
                                                int encryptionVersion, QString idempotencyKey) {
    const QString path = QStringLiteral("/v1/e2ee/chats/") + _id(chatId) + QStringLiteral("/messages");
    // The envelopes keep the caller's order, and an empty vector is sent as an empty list.
    Json uploads = Json::array();
    for (const OlmEnvelopeUpload& envelope : envelopes) {
        uploads.push_back(envelope.toJson());
    }
    Json body{{"encryptionVersion", encryptionVersion}, {"envelopes", std::move(uploads)}};
    // An absent list and an empty one give the same body, without the member. Otherwise each
    // attachment id must pass the UUID check.
    if (attachmentIds && !attachmentIds->empty()) {
        body["attachmentIds"] = wire::idList(*attachmentIds);
    }
    auto request = _request(wire::kPost, path,
                            RequestOptions{.body = std::move(body), .idempotencyKey = idempotencyKey});
    co_return co_await std::move(request);
}

QCoro::Task<Json> E2eeEndpoints::registerIosCallDevice(QString pushToken, QString environment, bool enabled,
                                                       bool foreground) {
    // Both texts go out as given, neither trimmed nor checked for being empty. The two flags are
    // sent in every call, so a caller that changes one must also pass the wanted value of the
    // other.
    Json body{{"token", wire::text(pushToken)},
              {"environment", wire::text(environment)},
              {"enabled", enabled},
              {"foreground", foreground}};
    auto request = _request(wire::kPost, QStringLiteral("/v1/calls/ios-device"),
                            RequestOptions{.body = std::move(body)});
    co_return co_await std::move(request);
}

}  // namespace corvena::api

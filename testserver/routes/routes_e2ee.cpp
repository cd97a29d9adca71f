// End-to-end encryption: Olm devices and their one-time keys, encrypted sends
// that leave one envelope per recipient device, envelope fetch and
// acknowledgement, and the call device of an iOS install. The server only
// relays what the devices sealed; it never reads a ciphertext.
#include <QDateTime>
#include <deque>
#include <map>
#include <memory>

#include "media_upload_desk.h"
#include "routes/chat_events.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// An Olm device id as the path carries it: one segment.
const QString kDevice = QStringLiteral("/v1/e2ee/devices/([^/]+)");

// One registered device. The bundle is what other users are shown, and the one-time keys stay
// outside it so that listing devices never gives one away.
struct OlmDevice {
    QString userId;
    Json bundle;  // without a one-time key
    // Used as a queue: uploads append at the back and a claim takes from the front, so the oldest
    // key goes first.
    std::deque<Json> oneTimeKeys;
};

// State shared by the device and envelope routes. Two ids name a device: the deviceId chosen by
// the client, which keys the map and appears in paths, and the row id made by the server, stored
// as bundle["id"]. Claims and envelope recipients use the row id.
struct E2eeWorld {
    std::map<QString, OlmDevice> devices;                   // device id -> device
    std::map<std::pair<QString, QString>, Json> envelopes;  // (device row id, message id) -> envelope
    std::map<QString, Json> sent;                           // user id, ":" and key -> stored message

    // Returns null both for an unknown device and for one of another user, so callers answer the
    // two cases alike. The pointer stays valid until that device is erased, because map nodes do
    // not move.
    OlmDevice* ownDevice(const QString& deviceId, const ServerSession& session) {
        const auto found = devices.find(deviceId);
        return found != devices.end() && found->second.userId == session.userId ? &found->second : nullptr;
    }
    // The map is keyed by the client's deviceId, so finding a row id takes a scan over the
    // devices.
    OlmDevice* byRowId(const std::string& rowId) {
        for (auto& [id, device] : devices) {
            if (device.bundle["id"] == rowId) {
                return &device;
            }
        }
        return nullptr;
    }
};

ServerResponse unauthorised() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}

ServerResponse deviceNotFound() {
    return ServerResponse::error(404, QStringLiteral("设备不存在"), QStringLiteral("DEVICE_NOT_FOUND"));
}

// A signed-in route that may refuse; captures as the router gives them.
using Handler = std::function<ServerResponse(const ServerRequest&, const QStringList&, const ServerSession&)>;
// Unlike the handlers given to addSignedInRoute, which return Json, these return a full
// ServerResponse and can pick their own status code. The session is checked before the handler
// runs. The server is captured by reference and has to outlive the route.
void addRoute(TestServer& server, const QByteArray& method, const QString& pattern, Handler handler) {
    server.router().add(
        method, pattern,
        [&server, handler = std::move(handler)](const ServerRequest& request, const QStringList& captures) {
            const auto session = server.authenticate(request);
            return session ? handler(request, captures, *session) : unauthorised();
        });
}

// The order of the tests matters: indexing a const Json with a missing key is not allowed, and
// get_ref throws when the value is not a string. An empty string counts as missing.
bool isText(const Json& body, const char* key) {
    return body.contains(key) && body[key].is_string() && !body[key].get_ref<const std::string&>().empty();
}

// Registration, session binding, removal, listing and one-time key stock. Routes with a device id
// in the path go through ownDevice first, while listing by user and claiming keys are open to
// every signed-in user, since a sender needs the devices of others.
void addDeviceRoutes(TestServer& server, const std::shared_ptr<E2eeWorld>& world) {
    addRoute(server, "POST", QStringLiteral("/v1/e2ee/devices"),
             [world](const ServerRequest& request, const QStringList&, const ServerSession& session) {
                 const Json body = bodyOf(request);
                 for (const char* key : {"deviceId", "identityKey", "curve25519Key", "deviceKeySignature"}) {
                     if (!isText(body, key)) {
                         return ServerResponse::error(400, QStringLiteral("设备注册信息无效"));
                     }
                 }
                 const QString deviceId = QString::fromStdString(body["deviceId"].get<std::string>());
                 OlmDevice* known = world->ownDevice(deviceId, session);
                 // ownDevice gave null, so an existing entry under this id belongs to someone
                 // else. This must be tested before devices[deviceId] below, which would otherwise
                 // hand over that entry to be overwritten.
                 if (known == nullptr && world->devices.count(deviceId) > 0) {
                     return ServerResponse::error(409, QStringLiteral("设备已属于其他账号"));
                 }
                 // A first registration reports false, since there was no earlier key to differ
                 // from.
                 const bool identityChanged =
                     known != nullptr && known->bundle["identityKey"] != body["identityKey"];
                 const std::string now = utf8(nowIso());
                 // For a known device this is the same object that known points to. The row id and
                 // key time are therefore copied out before the bundle is replaced further down.
                 OlmDevice& device = world->devices[deviceId];
                 // Registering again keeps the row id, so envelopes already waiting under it can
                 // still be fetched.
                 const std::string rowId =
                     known != nullptr ? known->bundle["id"].get<std::string>() : utf8(ServerState::newId());
                 // The key time moves only with the key: registering on Monday and again on
                 // Tuesday with the same identityKey keeps Monday's time, while a different key
                 // gives Tuesday's. lastSeenAt is renewed in both cases.
                 const std::string keyTime = known != nullptr && !identityChanged
                                                 ? known->bundle["identityKeyUpdatedAt"].get<std::string>()
                                                 : now;
                 device.userId = session.userId;
                 device.bundle = Json{{"id", rowId},
                                      {"deviceId", body["deviceId"]},
                                      {"platform", body.value("platform", "")},
                                      {"registrationId", body.value("registrationId", 0)},
                                      {"identityKey", body["identityKey"]},
                                      {"curve25519Key", body["curve25519Key"]},
                                      {"deviceKeySignature", body["deviceKeySignature"]},
                                      {"identityKeyUpdatedAt", keyTime},
                                      {"lastSeenAt", now}};
                 // Registration replaces the whole stock of one-time keys, whereas the prekeys
                 // route below adds to it.
                 device.oneTimeKeys.clear();
                 for (const Json& key : body.value("oneTimePreKeys", Json::array())) {
                     device.oneTimeKeys.push_back(key);
                 }
                 return ServerResponse::json(
                     200, Json{{"device", device.bundle}, {"identityChanged", identityChanged}});
             });
    addRoute(server, "POST", kDevice + QStringLiteral("/bind-session"),
             [world](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
                 if (world->ownDevice(ids[0], session) == nullptr) {
                     return deviceNotFound();
                 }
                 // Just the presence of a non-empty signature is tested; the signature is not
                 // verified and the binding is not recorded.
                 if (!isText(bodyOf(request), "sessionSignature")) {
                     return ServerResponse::error(400, QStringLiteral("会话签名无效"));
                 }
                 return ServerResponse::json(200, Json{{"deviceId", utf8(ids[0])}, {"bound", true}});
             });
    addRoute(server, "DELETE", kDevice,
             [world](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
                 if (world->ownDevice(ids[0], session) == nullptr) {
                     return deviceNotFound();
                 }
                 // The device goes together with its unused one-time keys. Registering the same
                 // deviceId later makes a new row id, so envelopes stored under the old one no
                 // longer match it.
                 world->devices.erase(ids[0]);
                 return ServerResponse::empty(204);
             });
    addRoute(server, "GET", QStringLiteral("/v1/e2ee/users/") + kIdCapture + QStringLiteral("/devices"),
             [world](const ServerRequest&, const QStringList& ids, const ServerSession&) {
                 // Starts as an array so that a user without devices gets an empty list and not
                 // null.
                 Json items = Json::array();
                 for (const auto& [id, device] : world->devices) {
                     if (device.userId == ids[0]) {
                         items.push_back(device.bundle);
                     }
                 }
                 return ServerResponse::json(200, Json{{"items", items}});
             });
    addRoute(server, "POST", kDevice + QStringLiteral("/prekeys"),
             [world](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
                 OlmDevice* device = world->ownDevice(ids[0], session);
                 if (device == nullptr) {
                     return deviceNotFound();
                 }
                 std::size_t stored = 0;
                 for (const Json& key : bodyOf(request).value("oneTimePreKeys", Json::array())) {
                     device->oneTimeKeys.push_back(key);
                     ++stored;
                 }
                 // stored counts this upload and the other two the whole stock. With 2 keys left
                 // and 3 uploaded, the answer is stored 3, unclaimed 5 and available 5.
                 return ServerResponse::json(200, Json{{"stored", stored},
                                                       {"unclaimed", device->oneTimeKeys.size()},
                                                       {"available", device->oneTimeKeys.size()}});
             });
    // Each claimed device hands out one of its one-time keys, while it has any.
    addRoute(server, "POST", QStringLiteral("/v1/e2ee/prekeys/claim"),
             [world](const ServerRequest& request, const QStringList&, const ServerSession&) {
                 Json items = Json::array();
                 // Despite the field name, deviceIds holds row ids. Entries that are not strings
                 // or match no device are skipped, so the answer may be shorter than the request
                 // and must be matched by id, not by position.
                 for (const Json& rowId : bodyOf(request).value("deviceIds", Json::array())) {
                     OlmDevice* device =
                         rowId.is_string() ? world->byRowId(rowId.get<std::string>()) : nullptr;
                     if (device == nullptr) {
                         continue;
                     }
                     // A copy, so the one-time key is added to the answer and not to the stored
                     // bundle.
                     Json bundle = device->bundle;
                     // Popping makes sure a key is handed out once. A device with keys k1 and k2
                     // that is claimed three times gives k1, then k2, then a bundle without
                     // oneTimeKey.
                     if (!device->oneTimeKeys.empty()) {
                         bundle["oneTimeKey"] = device->oneTimeKeys.front();
                         device->oneTimeKeys.pop_front();
                     }
                     items.push_back(bundle);
                 }
                 return ServerResponse::json(200, Json{{"items", items}});
             });
}

// A send stores one envelope per named recipient device, and each device then fetches and
// acknowledges its own. The iOS call device route is registered here too but shares no state with
// them.
void addEnvelopeRoutes(TestServer& server, const std::shared_ptr<E2eeWorld>& world) {
    addRoute(
        server, "POST", QStringLiteral("/v1/e2ee/chats/") + kIdCapture + QStringLiteral("/messages"),
        [&server, world](const ServerRequest& request, const QStringList& ids, const ServerSession& session) {
            ServerChat* chat = server.state().chat(ids[0]);
            // A caller who is not a member gets the same 404 as for a chat that does not exist.
            if (chat == nullptr || std::find(chat->memberIds.begin(), chat->memberIds.end(),
                                             session.userId) == chat->memberIds.end()) {
                return ServerResponse::error(404, QStringLiteral("会话不存在"),
                                             QStringLiteral("CHAT_NOT_FOUND"));
            }
            const auto key = request.header("idempotency-key");
            if (!key) {
                return ServerResponse::error(400, QStringLiteral("缺少幂等键"));
            }
            // The user id is part of the slot so that two users who pick the same key do not
            // collide. The chat is not, so a client needs a new key for each message across all
            // its chats.
            const QString slot = session.userId + QLatin1Char(':') + QString::fromUtf8(*key);
            // A repeated send returns the stored message with 200 instead of 201. It leaves before
            // addMessage, so a retry creates no second message, no envelopes and no event.
            if (const auto earlier = world->sent.find(slot); earlier != world->sent.end()) {
                return ServerResponse::json(200, earlier->second);
            }
            const Json body = bodyOf(request);
            // Held by reference: the flag and attachments set below have to be in place before
            // toJson reads the message.
            ServerMessage& message = server.state().addMessage(chat->id, session.userId, QString());
            message.e2ee = true;
            // The sealed uploads the message names travel with it, as stored objects.
            for (const Json& id : body.value("attachmentIds", Json::array())) {
                const auto& records = MediaUploadDesk::of(server).attachmentRecords;
                const auto record = id.is_string()
                                        ? records.find(QString::fromStdString(id.get<std::string>()))
                                        : records.end();
                // The record must belong to this chat; unknown ids, ids that are not strings and
                // uploads from another chat are passed over without failing the send.
                if (record != records.end() &&
                    record->second.value("chatId", std::string()) == utf8(chat->id)) {
                    message.attachments.push_back(
                        MediaUploadDesk::attachmentOf(record->first, record->second));
                }
            }
            const std::string messageId = utf8(message.id);
            // Read once so that all envelopes of a message carry the same times, with expiresAt 30
            // days after createdAt.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (const Json& upload : body.value("envelopes", Json::array())) {
                const Json header = upload.value("header", Json::object());
                Json envelope{{"id", utf8(ServerState::newId())},
                              {"messageId", messageId},
                              {"type", upload.value("type", "")},
                              {"ciphertext", upload.value("ciphertext", "")},
                              {"header", header},
                              {"createdAt", utf8(isoUtc(now))},
                              {"expiresAt", utf8(isoUtc(now.addDays(30)))}};
                // senderDeviceId is looked up as the client's device id, while recipientDeviceId
                // below is a row id; mixing them up finds nothing. The sender's bundle is copied
                // in, so the envelope keeps the keys as they were at sending time.
                const QString senderId = QString::fromStdString(header.value("senderDeviceId", ""));
                if (const auto sender = world->devices.find(senderId); sender != world->devices.end()) {
                    envelope["senderDevice"] = sender->second.bundle;
                }
                // Keyed by recipient row id and message id. If an upload names the same recipient
                // twice, the later envelope replaces the earlier one.
                world
                    ->envelopes[{QString::fromStdString(upload.value("recipientDeviceId", "")), message.id}] =
                    envelope;
            }
            Json stored = toJson(message, chat->id);
            stored["encryptionVersion"] = body.value("encryptionVersion", 0);
            stored["e2ee"] = true;
            // The list is echoed as sent, including ids that the loop above did not attach.
            if (body.contains("attachmentIds")) {
                stored["attachmentIds"] = body["attachmentIds"];
            }
            // Saved in its final form, so a retry gets exactly the JSON the first call answered.
            world->sent[slot] = stored;
            // The event carries no ciphertext; each device gets its envelope through the envelope
            // route below. The envelopes are stored first, so a device that reacts to the event at
            // once finds its own.
            publishMessage(server, *chat, QStringLiteral("message.created"), stored);
            return ServerResponse::json(201, stored);
        });
    // Fetch and acknowledge differ in method, path ending and last step, so one loop registers
    // both with the same ownership check and lookup.
    for (const bool acknowledge : {false, true}) {
        addRoute(
            server, acknowledge ? "POST" : "GET",
            kDevice + QStringLiteral("/messages/") + kIdCapture +
                (acknowledge ? QStringLiteral("/ack") : QStringLiteral("/envelope")),
            [world, acknowledge](const ServerRequest&, const QStringList& ids, const ServerSession& session) {
                const OlmDevice* device = world->ownDevice(ids[0], session);
                if (device == nullptr) {
                    return deviceNotFound();
                }
                // The path names the device by its client id, but envelopes are filed under the
                // row id, so it is translated through the bundle.
                const auto slot =
                    std::make_pair(QString::fromStdString(device->bundle["id"].get<std::string>()), ids[1]);
                const auto found = world->envelopes.find(slot);
                if (found == world->envelopes.end()) {
                    return ServerResponse::error(404, QStringLiteral("密文不存在"),
                                                 QStringLiteral("ENVELOPE_NOT_FOUND"));
                }
                // Fetching leaves the envelope in place, so a device that failed to process it can
                // ask again. Acknowledging removes it, and a second acknowledgement gets the 404
                // above.
                if (!acknowledge) {
                    return ServerResponse::json(200, found->second);
                }
                world->envelopes.erase(found);
                return ServerResponse::json(200, Json{{"messageId", utf8(ids[1])}, {"acknowledged", true}});
            });
    }
    addRoute(server, "POST", QStringLiteral("/v1/calls/ios-device"),
             [](const ServerRequest& request, const QStringList&, const ServerSession&) {
                 const Json body = bodyOf(request);
                 if (!isText(body, "token")) {
                     return ServerResponse::error(400, QStringLiteral("推送令牌无效"));
                 }
                 // The settings are echoed, not stored, and the token is left out of the answer.
                 // Without the optional fields, enabled is true and foreground is false.
                 return ServerResponse::json(200, Json{{"registered", true},
                                                       {"environment", body.value("environment", "")},
                                                       {"enabled", body.value("enabled", true)},
                                                       {"foreground", body.value("foreground", false)}});
             });
}

}  // namespace

// Both calls must get the same world, or a send could not find the sender's device and a fetch
// could not check ownership. The handlers hold it by shared pointer, which keeps it alive after
// this function returns.
void addE2eeRoutes(TestServer& server) {
    const auto world = std::make_shared<E2eeWorld>();
    addDeviceRoutes(server, world);
    addEnvelopeRoutes(server, world);
}

}  // namespace corvena::testserver

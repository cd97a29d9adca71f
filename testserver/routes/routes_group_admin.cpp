#include <QUuid>
#include <algorithm>
#include <map>
#include <memory>

#include "routes/chat_events.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

const QString kGroup = QStringLiteral("/v1/groups/") + kIdCapture;

// Group records, members, invitations, join requests and capacity answer from
// the server's state (routes_groups.cpp); the online count stays made up.
void addGroupPresenceRoute(TestServer& server) {
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/presence"),
                     echoAnswer("groupId", Json{{"onlineCount", 1}}));
}

void addDirectoryAndPinRoutes(TestServer& server) {
    addSignedInRoute(server, "GET", QStringLiteral("/v1/group-discovery/public"),
                     fixedAnswer(Json{{"items", Json::array()}, {"nextCursor", nullptr}}));
    for (const QByteArray method : {"GET", "PUT"}) {
        addSignedInRoute(
            server, method, QStringLiteral("/v1/group-discovery/") + kIdCapture,
            [](const ServerRequest& request, const QStringList& ids, const ServerSession&) {
                return Json{{"groupId", utf8(ids[0])}, {"enabled", bodyOf(request).value("enabled", false)}};
            });
    }
    // Pins of a chat this server holds are kept, newest first, each with its
    // message; other chats answer as the endpoint tables expect.
    // Message id and pin time by chat id, newest pin first; the routes of this
    // server share it.
    using Pins = std::map<QString, std::vector<std::pair<QString, QDateTime>>>;
    const auto pins = std::make_shared<Pins>();
    const auto pinsOf = [pins](ServerChat& chat) {
        Json items = Json::array();
        for (const auto& [messageId, pinnedAt] : (*pins)[chat.id]) {
            const ServerMessage* message = chat.message(messageId);
            if (message == nullptr || message->redacted) {
                continue;
            }
            items.push_back(Json{{"messageId", utf8(messageId)},
                                 {"pinnedAt", utf8(pinnedAt.toString(Qt::ISODateWithMs))},
                                 {"message", toJson(*message, chat.id)}});
        }
        return Json{{"items", items}};
    };
    server.router().add("GET", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/pinned-messages"),
                        [&server, pinsOf](const ServerRequest& request, const QStringList& ids) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            ServerChat* chat = server.state().chat(ids[0]);
                            if (chat == nullptr) {
                                return ServerResponse::json(200, Json{{"items", Json::array()}});
                            }
                            if (!chat->hasMember(session->userId)) {
                                return ServerResponse::error(403, QStringLiteral("你不在这个聊天中"),
                                                             QStringLiteral("FORBIDDEN"));
                            }
                            return ServerResponse::json(200, pinsOf(*chat));
                        });
    addSignedInRoute(server, "GET", kGroup + QStringLiteral("/pinned-messages"),
                     fixedAnswer(Json{{"items", Json::array()}}));
    server.router().add(
        "PUT", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/pinned-messages/") + kIdCapture,
        [&server, pins, pinsOf](const ServerRequest& request, const QStringList& ids) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            const bool pinned = bodyOf(request).value("pinned", false);
            ServerChat* chat = server.state().chat(ids[0]);
            if (chat == nullptr) {
                Json items = Json::array();
                if (pinned) {
                    items.push_back(Json{{"messageId", utf8(ids[1])}, {"pinnedAt", utf8(nowIso())}});
                }
                return ServerResponse::json(200, Json{{"items", items}});
            }
            if (!chat->hasMember(session->userId)) {
                return ServerResponse::error(403, QStringLiteral("你不在这个聊天中"),
                                             QStringLiteral("FORBIDDEN"));
            }
            const ServerMessage* message = chat->message(ids[1]);
            if (message == nullptr || message->redacted) {
                return ServerResponse::error(404, QStringLiteral("消息不存在"), QStringLiteral("NOT_FOUND"));
            }
            auto& chatPins = (*pins)[chat->id];
            std::erase_if(chatPins, [&ids](const auto& pin) { return pin.first == ids[1]; });
            if (pinned) {
                chatPins.insert(chatPins.begin(), {ids[1], QDateTime::currentDateTimeUtc()});
            }
            return ServerResponse::json(200, pinsOf(*chat));
        });
    for (const QByteArray method : {"PUT", "DELETE"}) {
        addSignedInRoute(server, method,
                         QStringLiteral("/v1/feed/posts/") + kIdCapture + QStringLiteral("/pin"),
                         fixedAnswer(Json()));
    }
    // A recall empties the sender's own message for good and answers what is left of it.
    server.router().add(
        "DELETE", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/messages/") + kIdCapture,
        [&server](const ServerRequest& request, const QStringList& ids) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            if (server.state().chat(ids[0]) == nullptr) {
                // A chat this server never made up: acknowledged, as the endpoint tables expect.
                return ServerResponse::json(
                    200, Json{{"chatId", utf8(ids[0])}, {"id", utf8(ids[1])}, {"recalled", true}});
            }
            const ChatChange recall = server.state().recallMessage(ids[0], ids[1], session->userId);
            if (!recall) {
                return refusalResponse(recall.refusal);
            }
            Json row = toJson(*recall.message, recall.chat->id);
            row["attachment"] = nullptr;
            row["reply"] = nullptr;
            publishMessage(server, *recall.chat, QStringLiteral("message.recalled"), row);
            return ServerResponse::json(200, row);
        });
}

}  // namespace

void addGroupAdminRoutes(TestServer& server) {
    addGroupPresenceRoute(server);
    addDirectoryAndPinRoutes(server);
}

}  // namespace corvena::testserver

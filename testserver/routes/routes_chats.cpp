#include "routes/routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

const QString kUuid = QStringLiteral("([0-9a-fA-F-]{36})");

ServerResponse unauthorised() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}

// Messages after the "after" sequence (sync) or up to "before" (older pages), at most "limit".
Json messagePage(const ServerChat& chat, const ServerRequest& request, bool sync) {
    const qint64 limit =
        std::clamp<qint64>(request.queryValue(QStringLiteral("limit")).value_or("50").toLongLong(), 1, 100);
    const qint64 after = request.queryValue(QStringLiteral("after")).value_or("0").toLongLong();
    const auto before = request.queryValue(QStringLiteral("before"));
    std::vector<const ServerMessage*> selected;
    for (const auto& message : chat.messages) {
        if (sync ? message.sequence > after : (!before || message.sequence < before->toLongLong())) {
            selected.push_back(&message);
        }
    }
    if (!sync && static_cast<qint64>(selected.size()) > limit) {
        selected.erase(selected.begin(), selected.end() - limit);
    } else if (sync && static_cast<qint64>(selected.size()) > limit) {
        selected.resize(static_cast<std::size_t>(limit));
    }
    Json items = Json::array();
    for (const auto* message : selected) {
        items.push_back(toJson(*message, chat.id));
    }
    return Json{{"items", items}};
}

}  // namespace

void addChatRoutes(TestServer& server) {
    server.router().add("GET", QStringLiteral("/v1/chats"),
                        [&server](const ServerRequest& request, const QStringList&) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return unauthorised();
                            }
                            Json items = Json::array();
                            for (const auto* chat : server.state().chatsOf(session->userId)) {
                                items.push_back(server.state().chatRow(*chat, session->userId));
                            }
                            return ServerResponse::json(200, Json{{"items", items}});
                        });

    for (const bool sync : {false, true}) {
        const QString pattern = QStringLiteral("/v1/chats/") + kUuid + QStringLiteral("/messages") +
                                (sync ? QStringLiteral("/sync") : QString());
        server.router().add("GET", pattern,
                            [&server, sync](const ServerRequest& request, const QStringList& captures) {
                                const auto session = server.authenticate(request);
                                if (!session) {
                                    return unauthorised();
                                }
                                const ServerChat* chat = server.state().chat(captures.value(0));
                                if (chat == nullptr || !chat->hasMember(session->userId)) {
                                    return ServerResponse::error(404, QStringLiteral("会话不存在"),
                                                                 QStringLiteral("CHAT_NOT_FOUND"));
                                }
                                return ServerResponse::json(200, messagePage(*chat, request, sync));
                            });
    }
}

}  // namespace corvena::testserver

// Read positions: each member's read sequence per chat, raised by
// POST /v1/chats/{id}/read and never lowered.
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// (chat id, user id) -> read sequence.
using ReadBook = std::map<std::pair<QString, QString>, qint64>;

bool isMember(const ServerChat& chat, const QString& userId) {
    return std::find(chat.memberIds.begin(), chat.memberIds.end(), userId) != chat.memberIds.end();
}

Json readAnswer(const ServerChat& chat, const QString& userId, const ReadBook& book) {
    const auto readOf = [&](const QString& member) {
        const auto found = book.find({chat.id, member});
        return found == book.end() ? qint64(0) : found->second;
    };
    const qint64 mine = readOf(userId);
    qint64 others = 0;
    for (const QString& member : chat.memberIds) {
        others = member != userId ? std::max(others, readOf(member)) : others;
    }
    const qint64 unread =
        std::count_if(chat.messages.begin(), chat.messages.end(),
                      [&](const ServerMessage& m) { return m.sequence > mine && m.senderId != userId; });
    const qint64 last = chat.messages.empty() ? 0 : chat.messages.back().sequence;
    return Json{{"id", utf8(chat.id)},
                {"kind", utf8(chat.kind)},
                {"readState",
                 {{"messageSequence", std::to_string(last)},
                  {"readSequence", std::to_string(mine)},
                  {"unreadCount", unread}}},
                {"othersReadSequence", std::to_string(others)}};
}

}  // namespace

void addReadPositionRoutes(TestServer& server) {
    auto book = std::make_shared<ReadBook>();
    server.router().add("POST", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/read"),
                        [&server, book](const ServerRequest& request, const QStringList& captures) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            ServerChat* chat = server.state().chat(captures.value(0));
                            if (chat == nullptr || !isMember(*chat, session->userId)) {
                                return ServerResponse::error(404, QStringLiteral("会话不存在"),
                                                             QStringLiteral("CHAT_NOT_FOUND"));
                            }
                            const QString messageId = QString::fromStdString(bodyText(request, "messageId"));
                            const auto message =
                                std::find_if(chat->messages.begin(), chat->messages.end(),
                                             [&](const ServerMessage& m) { return m.id == messageId; });
                            if (message == chat->messages.end()) {
                                return ServerResponse::error(404, QStringLiteral("消息不存在"));
                            }
                            qint64& read = (*book)[{chat->id, session->userId}];
                            read = std::max(read, message->sequence);
                            return ServerResponse::json(200, readAnswer(*chat, session->userId, *book));
                        });
}

}  // namespace corvena::testserver

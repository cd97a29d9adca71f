#include "routes/chat_events.h"

#include "test_server.h"

namespace corvena::testserver {

namespace {

void publishToMembers(TestServer& server, const ServerChat& chat, const QString& type, const Json& extra) {
    const ServerState& state = server.state();
    server.realtime().publish(chat.memberIds, type, [&](const QString& userId) {
        Json members = extra;
        members["chat"] = state.chatRow(chat, userId);
        return members;
    });
}

}  // namespace

void publishMessage(TestServer& server, const ServerChat& chat, const QString& type, const Json& messageRow) {
    publishToMembers(server, chat, type, Json{{"message", messageRow}});
    if (type == QLatin1String("message.created")) {
        emit server.messagePosted(chat.id, QString::fromStdString(messageRow.value("senderId", "")),
                                  QString::fromStdString(messageRow.value("id", "")));
    }
}

void publishRead(TestServer& server, const ServerChat& chat) {
    publishToMembers(server, chat, QStringLiteral("chat.read"), Json::object());
}

void publishChat(TestServer& server, const ServerChat& chat, const QString& type) {
    publishToMembers(server, chat, type, Json::object());
}

ServerResponse refusalResponse(Refusal refusal) {
    switch (refusal) {
        case Refusal::none:
            break;
        case Refusal::unknownChat:
        case Refusal::notMember:
            // Outsiders learn nothing of a chat, not even that it exists.
            return ServerResponse::error(404, QStringLiteral("会话不存在"), QStringLiteral("CHAT_NOT_FOUND"));
        case Refusal::readOnly:
            return ServerResponse::error(403, QStringLiteral("当前会话不可发言"),
                                         QStringLiteral("CHAT_READ_ONLY"));
        case Refusal::unknownMessage:
            return ServerResponse::error(404, QStringLiteral("消息不存在"),
                                         QStringLiteral("MESSAGE_NOT_FOUND"));
        case Refusal::notSender:
            return ServerResponse::error(403, QStringLiteral("只能撤回自己的消息"));
    }
    return ServerResponse::error(500, QStringLiteral("unexpected"));
}

}  // namespace corvena::testserver

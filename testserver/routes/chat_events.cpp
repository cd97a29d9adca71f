/*
 * Turns changes of a chat into realtime events, and refused changes into error responses. The
 * publishing functions share one helper that builds the chat row anew for each member. A system
 * line is first stored as a message and then published the same way, but without the signal that
 * publishMessage emits for new messages.
 */
#include "routes/chat_events.h"

#include "test_server.h"

namespace corvena::testserver {

namespace {

void publishToMembers(TestServer& server, const ServerChat& chat, const QString& type, const Json& extra) {
    const ServerState& state = server.state();
    server.realtime().publish(chat.memberIds, type, [&](const QString& userId) {
        // A copy for each member, because the chat row added to it depends on who reads it.
        Json members = extra;
        members["chat"] = state.chatRow(chat, userId);
        return members;
    });
}

}  // namespace

void publishMessage(TestServer& server, const ServerChat& chat, const QString& type, const Json& messageRow) {
    publishToMembers(server, chat, type, Json{{"message", messageRow}});
    // A recalled message is published too, but must not be signalled as a newly posted one.
    if (type == QLatin1String("message.created")) {
        emit server.messagePosted(chat.id, QString::fromStdString(messageRow.value("senderId", "")),
                                  QString::fromStdString(messageRow.value("id", "")));
    }
}

void postSystemLine(TestServer& server, const QString& chatId, const QString& senderId, const QString& event,
                    const QString& text) {
    const ServerChat* chat = server.state().chat(chatId);
    if (chat == nullptr) {
        return;
    }
    ServerMessage& line = server.state().addMessage(chatId, senderId, text);
    // Set through the reference before toJson reads the line, so the stored message and the
    // published row both name the event.
    line.systemEvent = event;
    publishToMembers(server, *chat, QStringLiteral("message.created"),
                     Json{{"message", toJson(line, chatId)}});
}

QString meetingStartedText(const QString& hostName) {
    return (hostName.isEmpty() ? QStringLiteral("成员") : hostName) + QStringLiteral(" 发起了群会议");
}

QString meetingEndedText() {
    return QStringLiteral("群会议已结束");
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
            // Leaves the switch for the 500 at the end: callers should ask for a response only
            // after a real refusal.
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

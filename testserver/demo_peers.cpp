/*
 * Plays the friend's side of direct chats. Each message the server announces passes the filters in
 * onMessagePosted; one that survives starts two independent timers, which later mark it read and
 * post a canned reply. Both changes go through the server state first and are published only when
 * the state accepted them.
 */
#include "demo_peers.h"

#include <QPointer>
#include <QTimer>
#include <array>

#include "routes/chat_events.h"
#include "test_server.h"

namespace corvena::testserver {
namespace {

const std::array<const char*, 6> kReplies = {
    "收到～", "哈哈，好的", "我晚点看一下再回你", "没问题，就这么定了", "好呀，到时候见", "👍",
};

}  // namespace

DemoPeers::DemoPeers(TestServer& server, QString userId, Timing timing, QObject* parent)
    : QObject(parent), _server(server), _userId(std::move(userId)), _timing(timing) {
    connect(&_server, &TestServer::messagePosted, this, &DemoPeers::onMessagePosted);
}

void DemoPeers::onMessagePosted(const QString& chatId, const QString& senderId, const QString& messageId) {
    // This also keeps a friend's own message from setting off another answer.
    if (senderId != _userId) {
        return;
    }
    const ServerChat* chat = _server.state().chat(chatId);
    if (chat == nullptr || chat->kind != QLatin1String("direct")) {
        return;
    }
    QString peerId;
    for (const QString& member : chat->memberIds) {
        if (member != _userId) {
            peerId = member;
        }
    }
    // A person signed in as the friend answers for themselves.
    if (peerId.isEmpty() || _server.state().hasSession(peerId)) {
        return;
    }
    // The ids are captured by value, since the chat may change before the timers fire. With this
    // as context, destroying DemoPeers cancels both.
    QTimer::singleShot(_timing.read, this,
                       [this, chatId, peerId, messageId] { read(chatId, peerId, messageId); });
    QTimer::singleShot(_timing.reply, this, [this, chatId, peerId] { reply(chatId, peerId); });
}

void DemoPeers::read(const QString& chatId, const QString& peerId, const QString& messageId) {
    const ChatChange read = _server.state().markRead(chatId, peerId, messageId);
    if (read) {
        publishRead(_server, *read.chat);
    }
}

void DemoPeers::reply(const QString& chatId, const QString& peerId) {
    // The counter runs across all chats, so the seventh reply (6 % 6 = 0) starts the list again.
    const QString text = QString::fromUtf8(kReplies[static_cast<std::size_t>(_replies++) % kReplies.size()]);
    const ChatChange posted = _server.state().postMessage(chatId, peerId, text);
    if (posted) {
        publishMessage(_server, *posted.chat, QStringLiteral("message.created"),
                       toJson(*posted.message, chatId));
    }
}

}  // namespace corvena::testserver

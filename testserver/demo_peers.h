#pragma once

#include <QObject>
#include <QString>
#include <chrono>

namespace corvena::testserver {

class TestServer;

// The friends of the demo world answer: when the signed-in user writes in a
// direct chat, the friend reads it a moment later and then replies, so the
// app shows read marks moving and messages arriving live. A friend someone
// has signed in as is left to that person. Demo only.
class DemoPeers : public QObject {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds read{1500};
        std::chrono::milliseconds reply{4000};
    };

    DemoPeers(TestServer& server, QString userId, Timing timing, QObject* parent = nullptr);
    DemoPeers(TestServer& server, QString userId, QObject* parent = nullptr)
        : DemoPeers(server, std::move(userId), Timing{}, parent) {}

private:
    void onMessagePosted(const QString& chatId, const QString& senderId, const QString& messageId);
    void read(const QString& chatId, const QString& peerId, const QString& messageId);
    void reply(const QString& chatId, const QString& peerId);

    TestServer& _server;
    QString _userId;
    Timing _timing;
    int _replies = 0;
};

}  // namespace corvena::testserver

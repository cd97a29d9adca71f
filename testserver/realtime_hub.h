#pragma once

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QWebSocket>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// The realtime socket "/v1/realtime" of the test server, on the same ports
// as the HTTP interface. A client sends {"type": "authenticate", ...}; the
// hub answers "ready" for a live session token and closes with 4401 for any
// other. Tests choose the answer, push frames of any kind (good or broken)
// to the newest link, and drop links.
class RealtimeHub : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kUnauthorizedCloseCode = 4401;

    // How the hub answers an authenticate frame.
    enum class Greeting {
        ready,   // "ready" for a live token, 4401 for any other
        refuse,  // 4401 whatever the token
        silent,  // no answer at all
    };

    // What the hub saw of one link.
    struct Link {
        QString path;
        bool tls = false;
        std::vector<Json> received;  // the client's frames that parsed as JSON
        bool authenticated = false;  // answered "ready"
        bool open = true;
        QString userId;  // the session's user once authenticated
    };

    explicit RealtimeHub(TestServer& server);
    ~RealtimeHub() override;

    // Takes the WebSocket upgrades of one listener; those of a path the server
    // routes elsewhere (TestServer::addSocketRoute) go there.
    void attach(QAbstractHttpServer& front, bool tls);

    void setGreeting(Greeting greeting) { _greeting = greeting; }
    // Members that replace those of the next "ready" frames (another user id,
    // another protocol version, ...).
    void setReadyOverrides(Json members) { _readyOverrides = std::move(members); }

    // Every link accepted so far, oldest first.
    const std::vector<Link>& links() const { return _links; }
    std::size_t connectionCount() const { return _links.size(); }
    std::size_t openCount() const;

    // One event to every authenticated open link of these users, each with
    // the members made for its user. Event ids are decimal texts that ascend
    // over the server's life. Answers how many links it reached.
    std::size_t publish(const std::vector<QString>& userIds, const QString& type,
                        const std::function<Json(const QString& userId)>& members);
    // A user is online while one of their links is signed in; last seen when the last one closed.
    bool isOnline(const QString& userId) const;
    std::optional<QDateTime> lastSeen(const QString& userId) const;
    // The id of the newest published event; 0 before the first.
    qint64 lastEventId() const { return _lastEventId; }

    // To the newest open link; false when there is none.
    bool sendEvent(const QString& type, const std::optional<QString>& eventId, const Json& members = {});
    bool sendText(const QString& text);
    bool sendBinary(const QByteArray& data);
    // Closes the newest open link with that close code.
    bool close(quint16 closeCode = 1000);
    // Drops the newest open link's connection without a close frame.
    bool drop();

signals:
    void linkOpened();
    void frameReceived();
    void linkClosed();

private:
    struct Peer {
        std::unique_ptr<QWebSocket> socket;
        std::size_t link = 0;
    };

    void accept(QAbstractHttpServer& front, bool tls);
    void onText(QWebSocket* socket, const QString& text);
    void onClosed(QWebSocket* socket);
    Peer* peerOf(QWebSocket* socket);
    QWebSocket* newestOpen();

    TestServer& _server;
    Greeting _greeting = Greeting::ready;
    Json _readyOverrides = Json::object();
    std::vector<Link> _links;
    std::vector<Peer> _peers;
    qint64 _lastEventId = 0;
    std::map<QString, QDateTime> _lastSeen;  // user id -> when their last link closed (UTC)
};

}  // namespace corvena::testserver

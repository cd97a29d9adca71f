#pragma once

#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "server_state_meetings.h"
#include "server_types.h"

namespace corvena::testserver {

class TestServer;

// The room service's socket beside its POST routes. A member's first frame is
// {"type": "join", "token": ...}; the hub answers with the member's state
// ({"type": "state", "present", "permissions", "tracks"}, the first one with
// "pingInterval" and "pingTimeout" in milliseconds) and pushes a new state
// whenever it changes: a grant given or taken, the host's mutes, removal, the
// meeting's end ("ended", then a normal close) and a renewed token ("token").
// A ping goes out every interval. A token the service does not know, or one
// that ran out, closes the socket with 4401.
class RoomServiceHub : public QObject {
public:
    static constexpr quint16 kRefusedCloseCode = 4401;

    // What the hub saw of one socket.
    struct Link {
        QUrl url;
        QString token;  // the token it joined with
        bool answered = false;
        bool open = true;
        int states = 0;  // state frames sent
        int pongs = 0;
    };

    RoomServiceHub(TestServer& server, MeetingDesk& desk, QObject* parent);
    ~RoomServiceHub() override;

    void accept(std::unique_ptr<QWebSocket> socket);
    // Looks at every member's state again and pushes those that changed.
    void refresh();

    void setPingTimings(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);
    // A silent service sends nothing and answers no join, as one that stopped
    // answering; the joins that came meanwhile are answered when it speaks again.
    void setSilent(bool silent);
    // Drops every socket without a close frame.
    void dropAll();

    const std::vector<Link>& links() const { return _links; }
    std::size_t openCount() const;

private:
    struct Peer {
        std::unique_ptr<QWebSocket> socket;
        std::size_t link = 0;
        std::optional<RoomGrant> grant;  // once joined
        QString token;                   // the newest token the member holds
        Json last;                       // the state last sent, without its token
        bool held = false;               // joined while the service was silent
    };

    void received(QWebSocket* socket, const QString& text);
    void closed(QWebSocket* socket);
    // Sends the peer's state when it changed (always when `force`); false when the socket closed.
    bool look(Peer& peer, bool force);
    void send(Peer& peer, const Json& frame);
    void ping();
    void scheduleRenewals();
    Peer* peerOf(QWebSocket* socket);

    MeetingDesk& _desk;
    std::vector<Link> _links;
    std::vector<Peer> _peers;
    QTimer _ping;
    QTimer _renewal;  // the next moment a token passes half its life or runs out
    std::chrono::milliseconds _pingTimeout{3000};
    bool _silent = false;
    bool _looking = false;
};

}  // namespace corvena::testserver

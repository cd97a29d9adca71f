/*
 * Serves the meeting room sockets: a member joins with a room token, then receives state frames
 * and pings. received checks the join and stores the grant, and look compares the desk's current
 * state with the last one sent, sending, renewing or closing as needed. refresh repeats that for
 * every peer after each answered request and whenever the renewal timer fires, then sets the timer
 * for the next token deadline. Silent mode suspends these answers and holds new joins until it is
 * lifted. Closing removes the peer but keeps its link record.
 */
#include "room_service_hub.h"

#include <QDateTime>
#include <algorithm>

#include "test_server.h"

namespace corvena::testserver {

RoomServiceHub::RoomServiceHub(TestServer& server, MeetingDesk& desk, QObject* parent)
    : QObject(parent), _desk(desk) {
    // Only the interval is set here; look starts the timer when a link gets its first state.
    _ping.setInterval(1000);
    connect(&_ping, &QTimer::timeout, this, &RoomServiceHub::ping);
    _renewal.setSingleShot(true);
    connect(&_renewal, &QTimer::timeout, this, &RoomServiceHub::refresh);
    // Every request may have changed what a member is allowed or whether it is still in.
    connect(&server, &TestServer::requestAnswered, this, &RoomServiceHub::refresh);
}

RoomServiceHub::~RoomServiceHub() {
    for (Peer& peer : _peers) {
        // Disconnected first, so that an abort cannot reach closed() and erase from _peers during
        // the loop.
        peer.socket->disconnect(this);
        peer.socket->abort();
    }
}

void RoomServiceHub::accept(std::unique_ptr<QWebSocket> socket) {
    QWebSocket* raw = socket.get();
    _links.push_back(Link{raw->requestUrl(), {}, false, true, 0, 0});
    // The peer starts without a grant, which marks it as not yet joined.
    _peers.push_back(Peer{std::move(socket), _links.size() - 1, std::nullopt, {}, Json(), false});
    connect(raw, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString& text) { received(raw, text); });
    connect(raw, &QWebSocket::disconnected, this, [this, raw] { closed(raw); });
}

void RoomServiceHub::received(QWebSocket* socket, const QString& text) {
    Peer* peer = peerOf(socket);
    if (peer == nullptr) {
        return;
    }
    const Json frame = Json::parse(text.toStdString(), nullptr, false);
    const std::string type = frame.is_object() ? frame.value("type", std::string()) : std::string();
    if (type == "pong") {
        ++_links[peer->link].pongs;
        return;
    }
    // A link joins once; after a grant is stored, another join is ignored.
    if (type != "join" || peer->grant) {
        return;
    }
    const QString token = QString::fromStdString(frame.value("token", std::string()));
    // Recorded before the check, so the link also shows a token that was refused.
    _links[peer->link].token = token;
    const auto grant = _desk.grantOf(token);
    // Tested before the plain refusal, so a member of an ended meeting gets a normal close and an
    // "ended" state, not the refusal code.
    if (!grant && _desk.endedMeetingToken(token)) {
        // The meeting ended while this member's socket was on its way.
        send(*peer, Json{{"type", "state"}, {"present", false}, {"ended", true}});
        socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("the meeting ended"));
        return;
    }
    if (!grant) {
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(kRefusedCloseCode),
                      QStringLiteral("room token refused"));
        return;
    }
    peer->grant = grant;
    peer->token = token;
    if (_silent) {
        // The join is accepted but unanswered; setSilent(false) sends the first state later.
        peer->held = true;
        return;
    }
    if (look(*peer, true)) {
        scheduleRenewals();
    }
}

// Returns true when the peer remains joined, whether or not a frame was sent, and false when it is
// not joined, held, not connected or closed here. With force, the state is sent even if unchanged.
bool RoomServiceHub::look(Peer& peer, bool force) {
    if (!peer.grant || peer.held || peer.socket->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    Json state = _desk.memberState(*peer.grant);
    // Comes before the token check, so the end of a meeting is reported as such even if the token
    // has run out too.
    if (state.value("ended", false)) {
        send(peer, Json{{"type", "state"}, {"present", false}, {"ended", true}});
        peer.socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("the meeting ended"));
        return false;
    }
    if (!_desk.grantOf(peer.token)) {
        peer.socket->close(static_cast<QWebSocketProtocol::CloseCode>(kRefusedCloseCode),
                           QStringLiteral("room token expired"));
        return false;
    }
    const QString renewed = _desk.renewedToken(peer.token);
    if (!force && renewed.isEmpty() && state == peer.last) {
        return true;
    }
    // Saved before the type, token and ping members are added; otherwise the comparison above
    // would never find an unchanged state.
    peer.last = state;
    state["type"] = "state";
    if (!renewed.isEmpty()) {
        // The member holds the new token from now on; the old one runs out on its own.
        state["token"] = renewed.toStdString();
        peer.token = renewed;
    }
    // The ping timings go out only with the first state of a link. Starting the shared timer again
    // restarts its current interval for all peers.
    if (!_links[peer.link].answered) {
        _links[peer.link].answered = true;
        state["pingInterval"] = static_cast<qint64>(_ping.interval());
        state["pingTimeout"] = static_cast<qint64>(_pingTimeout.count());
        _ping.start();
    }
    ++_links[peer.link].states;
    send(peer, state);
    return true;
}

void RoomServiceHub::send(Peer& peer, const Json& frame) {
    peer.socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

void RoomServiceHub::refresh() {
    // A close inside a look lands in closed(), which changes _peers: look at a copy of the sockets.
    if (_silent || _looking) {
        return;
    }
    // Keeps a refresh triggered from within a look from starting a second pass over the peers.
    _looking = true;
    std::vector<QWebSocket*> sockets;
    for (const Peer& peer : _peers) {
        sockets.push_back(peer.socket.get());
    }
    for (QWebSocket* socket : sockets) {
        // Each pointer is only compared until peerOf confirms it, so a peer removed by an earlier
        // look is skipped.
        if (Peer* peer = peerOf(socket)) {
            look(*peer, false);
        }
    }
    _looking = false;
    scheduleRenewals();
}

// Finds the nearest future moment at which a token can be renewed or runs out, and sets the
// single-shot timer to it. Peers without a valid grant are left out.
void RoomServiceHub::scheduleRenewals() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<qint64> soonest;
    for (const Peer& peer : _peers) {
        const auto grant = peer.grant ? _desk.grantOf(peer.token) : std::nullopt;
        if (!grant) {
            continue;
        }
        // Renewed once less than half its life is left (whole seconds), refused once it ran out.
        const QDateTime half = grant->expiresAt.addSecs(-(_desk.tokenLifetime() / 2) + 1);
        for (const QDateTime& moment : {half, grant->expiresAt}) {
            // Moments already past are skipped, so after the halfway point only the expiry counts.
            if (const qint64 wait = now.msecsTo(moment); wait > 0 && (!soonest || wait < *soonest)) {
                soonest = wait;
            }
        }
    }
    if (soonest) {
        // The cap of 86400000 ms fits an int; a timer that fires early just leads to a refresh,
        // which works out the wait again.
        _renewal.start(static_cast<int>(std::min<qint64>(*soonest, 24LL * 3600 * 1000)));
    } else {
        _renewal.stop();
    }
}

void RoomServiceHub::ping() {
    if (_silent) {
        return;
    }
    for (Peer& peer : _peers) {
        // Pings go only to members whose first state has told them the timings.
        if (peer.grant && !peer.held && _links[peer.link].answered &&
            peer.socket->state() == QAbstractSocket::ConnectedState) {
            send(peer, Json{{"type", "ping"}});
        }
    }
}

// Links already answered are not told the new values, since the timings travel only in the first
// state.
void RoomServiceHub::setPingTimings(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
    _ping.setInterval(static_cast<int>(interval.count()));
    _pingTimeout = timeout;
}

void RoomServiceHub::setSilent(bool silent) {
    _silent = silent;
    if (silent) {
        return;
    }
    std::vector<QWebSocket*> held;
    for (Peer& peer : _peers) {
        if (peer.held) {
            // Cleared before the look, which turns held peers away. The looks wait for a second
            // loop because a close there may erase from _peers.
            peer.held = false;
            held.push_back(peer.socket.get());
        }
    }
    for (QWebSocket* socket : held) {
        if (Peer* peer = peerOf(socket)) {
            look(*peer, true);
        }
    }
    // Catches up the other members on changes made during the silence.
    refresh();
}

void RoomServiceHub::dropAll() {
    // Copied first, because each abort can lead to closed(), which erases from _peers.
    std::vector<QWebSocket*> sockets;
    for (const Peer& peer : _peers) {
        sockets.push_back(peer.socket.get());
    }
    for (QWebSocket* socket : sockets) {
        socket->abort();
    }
}

void RoomServiceHub::closed(QWebSocket* socket) {
    const auto found = std::find_if(_peers.begin(), _peers.end(),
                                    [socket](const Peer& peer) { return peer.socket.get() == socket; });
    if (found == _peers.end()) {
        return;
    }
    _links[found->link].open = false;
    // Called from the socket's own signal: free it later.
    found->socket->disconnect(this);
    // Ownership is released before the erase, so the socket is not deleted inside its own signal.
    found->socket.release()->deleteLater();
    _peers.erase(found);
}

RoomServiceHub::Peer* RoomServiceHub::peerOf(QWebSocket* socket) {
    for (Peer& peer : _peers) {
        if (peer.socket.get() == socket) {
            return &peer;
        }
    }
    return nullptr;
}

std::size_t RoomServiceHub::openCount() const {
    return static_cast<std::size_t>(
        std::count_if(_links.begin(), _links.end(), [](const Link& link) { return link.open; }));
}

}  // namespace corvena::testserver

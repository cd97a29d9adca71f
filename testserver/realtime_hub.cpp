/*
 * Accepts WebSocket links from the attached listeners, answers their authenticate frames and
 * pushes events to them. Each link has a lasting Link record and, while its socket lives, a Peer
 * that owns the socket and refers to the record by index. Frames enter through onText, which signs
 * the link in; publish then reaches signed-in links by user, while the sendEvent, sendText,
 * sendBinary, close and drop calls act on the newest connected one. onClosed removes the Peer but
 * keeps the Link, so tests can inspect it afterwards.
 */
#include "realtime_hub.h"

#include "test_server.h"

namespace corvena::testserver {

namespace {

const QString kRealtimePath = QStringLiteral("/v1/realtime");

}  // namespace

RealtimeHub::RealtimeHub(TestServer& server) : QObject(&server), _server(server) {}

RealtimeHub::~RealtimeHub() {
    for (Peer& peer : _peers) {
        // Disconnected first, because abort can emit disconnected, and onClosed would then erase
        // from _peers during this loop.
        peer.socket->disconnect(this);
        peer.socket->abort();
    }
}

void RealtimeHub::attach(QAbstractHttpServer& front, bool tls) {
    connect(&front, &QAbstractHttpServer::newWebSocketConnection, this,
            [this, &front, tls] { accept(front, tls); });
}

void RealtimeHub::accept(QAbstractHttpServer& front, bool tls) {
    while (front.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = front.nextPendingWebSocketConnection();
        if (!socket) {
            continue;
        }
        // A routed socket is handed over with its ownership and leaves no Link or Peer here.
        if (const auto* take = _server.socketRoute(socket->requestUrl().path())) {
            (*take)(std::move(socket));
            continue;
        }
        QWebSocket* raw = socket.get();
        _links.push_back(Link{raw->requestUrl().path(), tls, {}, false, true});
        // Links are only ever appended, so the index stays right, whereas a pointer would dangle
        // once the vector grows.
        _peers.push_back(Peer{std::move(socket), _links.size() - 1});
        connect(raw, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString& text) { onText(raw, text); });
        connect(raw, &QWebSocket::disconnected, this, [this, raw] { onClosed(raw); });
        // Emitted before the path check, so a link to an unknown path is also recorded and
        // announced before it is closed.
        emit linkOpened();
        if (_links.back().path != kRealtimePath) {
            raw->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
        }
    }
}

void RealtimeHub::onText(QWebSocket* socket, const QString& text) {
    Peer* peer = peerOf(socket);
    if (peer == nullptr) {
        return;
    }
    Link& link = _links[peer->link];
    // With exceptions turned off, broken JSON comes back as a discarded value; it is announced by
    // frameReceived but not recorded.
    const Json frame = Json::parse(text.toStdString(), nullptr, false);
    if (frame.is_discarded()) {
        emit frameReceived();
        return;
    }
    link.received.push_back(frame);
    // The object test must come first, since value() throws on other JSON types. Once a link is
    // signed in, further authenticate frames are recorded but not answered.
    const bool authenticate =
        frame.is_object() && frame.value("type", Json()) == "authenticate" && !link.authenticated;
    if (authenticate && _greeting != Greeting::silent) {
        const Json token = frame.value("accessToken", Json());
        // The refuse greeting skips the session lookup, so even a live token ends in the 4401
        // close below.
        const auto session = token.is_string() && _greeting == Greeting::ready
                                 ? _server.state().session(QString::fromStdString(token.get<std::string>()))
                                 : std::nullopt;
        if (!session) {
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(kUnauthorizedCloseCode),
                          QStringLiteral("unauthorized"));
        } else {
            Json ready{{"type", "ready"}, {"userId", session->userId.toStdString()}, {"protocolVersion", 1}};
            // Overrides are merged last and so win over the real members; the link itself still
            // keeps the session's own user id.
            ready.update(_readyOverrides);
            link.authenticated = true;
            link.userId = session->userId;
            socket->sendTextMessage(QString::fromStdString(ready.dump()));
        }
    }
    emit frameReceived();
}

// Runs on the socket's disconnected signal, whichever side ended the connection.
void RealtimeHub::onClosed(QWebSocket* socket) {
    const auto found = std::find_if(_peers.begin(), _peers.end(),
                                    [socket](const Peer& peer) { return peer.socket.get() == socket; });
    if (found == _peers.end()) {
        return;
    }
    _links[found->link].open = false;
    if (_links[found->link].authenticated) {
        // Written at every close of a signed-in link, even if the user has another one open; the
        // latest close wins.
        _lastSeen[_links[found->link].userId] = QDateTime::currentDateTimeUtc();
    }
    // Called from the socket's own signal: free it later.
    found->socket->disconnect(this);
    // The unique_ptr must let go before the erase, or it would delete the socket while its signal
    // is still running.
    found->socket.release()->deleteLater();
    _peers.erase(found);
    emit linkClosed();
}

RealtimeHub::Peer* RealtimeHub::peerOf(QWebSocket* socket) {
    for (Peer& peer : _peers) {
        if (peer.socket.get() == socket) {
            return &peer;
        }
    }
    return nullptr;
}

// Searches from the back, where accept adds new peers, and skips sockets that are already closing.
// The link need not be signed in.
QWebSocket* RealtimeHub::newestOpen() {
    for (auto peer = _peers.rbegin(); peer != _peers.rend(); ++peer) {
        if (peer->socket->state() == QAbstractSocket::ConnectedState) {
            return peer->socket.get();
        }
    }
    return nullptr;
}

std::size_t RealtimeHub::openCount() const {
    return static_cast<std::size_t>(
        std::count_if(_links.begin(), _links.end(), [](const Link& link) { return link.open; }));
}

bool RealtimeHub::isOnline(const QString& userId) const {
    return std::any_of(_links.begin(), _links.end(), [&](const Link& link) {
        return link.open && link.authenticated && link.userId == userId;
    });
}

std::optional<QDateTime> RealtimeHub::lastSeen(const QString& userId) const {
    const auto found = _lastSeen.find(userId);
    return found == _lastSeen.end() ? std::nullopt : std::optional(found->second);
}

std::size_t RealtimeHub::publish(const std::vector<QString>& userIds, const QString& type,
                                 const std::function<Json(const QString& userId)>& members) {
    // The number goes up even when no link is reached, so ids can have gaps from a client's view;
    // all links get the same id for one event.
    const QString eventId = QString::number(++_lastEventId);
    std::size_t reached = 0;
    for (Peer& peer : _peers) {
        const Link& link = _links[peer.link];
        if (!link.authenticated || std::find(userIds.begin(), userIds.end(), link.userId) == userIds.end() ||
            peer.socket->state() != QAbstractSocket::ConnectedState) {
            continue;
        }
        Json frame{{"type", type.toStdString()}, {"eventId", eventId.toStdString()}};
        // The callback runs once per link, so twice for a user with two links, and its members can
        // replace "type" and "eventId".
        frame.update(members(link.userId));
        peer.socket->sendTextMessage(QString::fromStdString(frame.dump()));
        ++reached;
    }
    return reached;
}

// Builds a frame without touching the publish counter, so tests can leave out the event id or send
// a repeated one.
bool RealtimeHub::sendEvent(const QString& type, const std::optional<QString>& eventId, const Json& members) {
    Json frame{{"type", type.toStdString()}};
    if (eventId) {
        frame["eventId"] = eventId->toStdString();
    }
    // The default argument is a null value, which update() would reject, so anything but an object
    // is skipped.
    if (members.is_object()) {
        frame.update(members);
    }
    return sendText(QString::fromStdString(frame.dump()));
}

bool RealtimeHub::sendText(const QString& text) {
    QWebSocket* socket = newestOpen();
    if (socket == nullptr) {
        return false;
    }
    socket->sendTextMessage(text);
    return true;
}

bool RealtimeHub::sendBinary(const QByteArray& data) {
    QWebSocket* socket = newestOpen();
    if (socket == nullptr) {
        return false;
    }
    socket->sendBinaryMessage(data);
    return true;
}

bool RealtimeHub::close(quint16 closeCode) {
    QWebSocket* socket = newestOpen();
    if (socket == nullptr) {
        return false;
    }
    // The link counts as open until the disconnected signal brings onClosed.
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode),
                  QStringLiteral("closed by the test"));
    return true;
}

bool RealtimeHub::drop() {
    QWebSocket* socket = newestOpen();
    if (socket == nullptr) {
        return false;
    }
    socket->abort();
    return true;
}

}  // namespace corvena::testserver

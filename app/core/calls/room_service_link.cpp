/*
 * Keeps a WebSocket session with the room service alive: it joins with a token, answers pings,
 * passes on state frames and reconnects after a drop. Socket failures and silence lead to down(),
 * which either schedules another attempt or ends the link on a refused token. Three one-shot
 * timers drive this: one for silence, one for the next attempt and one for giving up altogether.
 * _health decides which events still count, and end() is the common way into the closed, refused
 * and lost states.
 */
#include "core/calls/room_service_link.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <algorithm>

namespace corvena::calls {

namespace {

constexpr std::chrono::milliseconds kShortestPingTimeout{100};
constexpr std::chrono::milliseconds kLongestPingTimeout{60'000};

QString compact(const QJsonObject& frame) {
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

}  // namespace

RoomServiceLink::RoomServiceLink(QUrl socketUrl, RoomLinkTimings timings, QObject* parent)
    : QObject(parent), _url(std::move(socketUrl)), _timings(timings) {
    for (QTimer* timer : {&_silence, &_retry, &_giveUp}) {
        timer->setSingleShot(true);
    }
    QObject::connect(&_silence, &QTimer::timeout, this, [this] { down(false); });
    QObject::connect(&_retry, &QTimer::timeout, this, &RoomServiceLink::attempt);
    // The link is fully stopped before the signal goes out, so a listener may call open() again at
    // once.
    QObject::connect(&_giveUp, &QTimer::timeout, this, [this] {
        end(Health::lost);
        emit lost();
    });
}

RoomServiceLink::~RoomServiceLink() {
    close();
}

// Closing first lets a running link be opened anew. The give-up timer starts here and not in
// attempt(), so one lostAfter period spans all attempts until the first state frame.
void RoomServiceLink::open(QString token) {
    close();
    _token = std::move(token);
    _health = Health::connecting;
    _failures = 0;
    _giveUp.start(_timings.lostAfter);
    attempt();
}

void RoomServiceLink::close() {
    end(Health::closed);
}

void RoomServiceLink::attempt() {
    dropSocket();
    _answered = false;
    _socket = std::make_unique<QWebSocket>();
    // Each handler compares its own socket with the current one, so a late signal from a replaced
    // socket changes nothing.
    QWebSocket* socket = _socket.get();
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == _socket.get()) {
            socket->sendTextMessage(compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("join")},
                                                        {QStringLiteral("token"), _token}}));
        }
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == _socket.get()) {
            received(text);
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == _socket.get()) {
            // Only this close code marks the token as refused; any other close leads to a retry.
            down(socket->closeCode() == kRefusedCloseCode);
        }
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket] {
                         if (socket == _socket.get()) {
                             down(false);
                         }
                     });
    // Bounds the connect and the first answer as well as the silence after it.
    _silence.start(silenceWindow());
    socket->open(QNetworkRequest(_url));
}

// The server's ping timeout applies once a state frame has given one; until then answerWithin
// does.
std::chrono::milliseconds RoomServiceLink::silenceWindow() const {
    return _pingTimeout.count() > 0 ? _pingTimeout : _timings.answerWithin;
}

void RoomServiceLink::received(const QString& text) {
    // Any text frame proves the peer alive, even one of an unknown type, so the silence timer
    // restarts before the frame is parsed.
    _silence.start(silenceWindow());
    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = frame.value(QStringLiteral("type")).toString();
    if (type == u"ping") {
        _socket->sendTextMessage(compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")}}));
        return;
    }
    if (type != u"state") {
        return;
    }
    if (const qint64 timeout = frame.value(QStringLiteral("pingTimeout")).toInteger(); timeout > 0) {
        // Keeps the server's figure in a workable range: 5 ms becomes 100 ms and 120000 ms becomes
        // 60000 ms.
        _pingTimeout =
            std::clamp(std::chrono::milliseconds(timeout), kShortestPingTimeout, kLongestPingTimeout);
        // Started again because the restart above still used the previous window.
        _silence.start(_pingTimeout);
    }
    if (const QString renewed = frame.value(QStringLiteral("token")).toString(); !renewed.isEmpty()) {
        _token = renewed;  // the next attempt joins with it
    }
    const QPointer<RoomServiceLink> self(this);
    // Only the first state frame of an attempt counts as success. An opened socket alone neither
    // clears the failure count nor stops the give-up timer, so a server that accepts but never
    // answers still ends as lost.
    if (!_answered) {
        _answered = true;
        _failures = 0;
        _giveUp.stop();
        const Health was = _health;
        _health = Health::connected;
        if (was == Health::connecting) {
            emit connected();
        } else if (was == Health::reconnecting) {
            emit reconnected();
        }
    }
    // A listener may have closed or deleted the link meanwhile.
    if (self && _health == Health::connected) {
        emit stateReceived(frame);
    }
}

void RoomServiceLink::down(bool refusedToken) {
    // A link that is closed, refused or lost stays so; only a new open() revives it.
    if (_health != Health::connecting && _health != Health::connected && _health != Health::reconnecting) {
        return;
    }
    dropSocket();
    _silence.stop();
    if (refusedToken) {
        end(Health::refused);
        emit refused();
        return;
    }
    // A drop from a working link begins a new lostAfter period; failures while connecting or
    // reconnecting use up the one already running.
    if (_health == Health::connected) {
        _health = Health::reconnecting;
        _giveUp.start(_timings.lostAfter);
    }
    // The wait doubles with each failure: firstRetry times 1, 2, 4 and so on, up to longestRetry.
    // Capping the exponent at 16 keeps the shift in range however long the failures go on.
    const std::chrono::milliseconds wait = std::min<std::chrono::milliseconds>(
        _timings.firstRetry * (1 << std::min(_failures, 16)), _timings.longestRetry);
    ++_failures;
    _retry.start(wait);
    // Sent once per outage, at the first failure after a working connection. The retry is already
    // scheduled by then, so a listener that calls close() also stops it.
    if (_health == Health::reconnecting && _failures == 1) {
        emit reconnecting();
    }
}

// Emits nothing itself; callers send their signal afterwards, when timers and socket are already
// gone.
void RoomServiceLink::end(Health health) {
    _silence.stop();
    _retry.stop();
    _giveUp.stop();
    dropSocket();
    _health = health;
}

void RoomServiceLink::dropSocket() {
    if (!_socket) {
        return;
    }
    // This may run inside one of the socket's own signals: it goes later.
    QWebSocket* socket = _socket.release();
    // Must come before abort(), which can emit disconnected and would otherwise lead back into
    // down().
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}  // namespace corvena::calls

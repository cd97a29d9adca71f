/*
 * Keeps one WebSocket link to the server going. _connect resolves an origin, _openChannel wires
 * and opens the socket, and _onFrame takes the frames: first an accepted "ready", then events.
 * Faults meet in _disconnect, which closes the socket and arms a timer that calls _connect again.
 * Each attempt has a generation number; suspending, reconnecting, disposing or failing raises it,
 * so callbacks and awaits of an older attempt see a mismatch and stop. Signal listeners may call
 * back into the object or delete it, so state is checked again after emitting.
 */
#include "core/api/realtime/realtime_transport.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QWebSocket>
#include <algorithm>

#include "core/api/api_client.h"
#include "core/api/realtime/realtime_frame.h"
#include "core/base/errors.h"
#include "core/base/text_length.h"

namespace corvena::api {

namespace {

// UTF-8 needs at most three bytes per UTF-16 unit: anything longer on the
// wire is over the frame limit, and Qt may refuse it before we see it.
constexpr qint64 kMaximumWireBytes = 3 * LocalRealtimeTransport::maximumFrameLength;

// Takes only scheme, host and port from the origin; its path and query are dropped. An origin
// without a port gives -1, which setPort takes as "none", so the scheme's default applies.
QUrl realtimeUrl(const QUrl& origin) {
    QUrl url;
    url.setScheme(origin.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(origin.host());
    url.setPort(origin.port());
    url.setPath(QStringLiteral("/v1/realtime"));
    return url;
}

// None for a missing member and for one that is not text, so comparing the result with a QString
// fails in both cases.
std::optional<QString> textMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

QString toString(RealtimeStatus status) {
    switch (status) {
        case RealtimeStatus::connecting:
            return QStringLiteral("RealtimeStatus.connecting");
        case RealtimeStatus::connected:
            return QStringLiteral("RealtimeStatus.connected");
        case RealtimeStatus::reconnecting:
            return QStringLiteral("RealtimeStatus.reconnecting");
        case RealtimeStatus::stopped:
            return QStringLiteral("RealtimeStatus.stopped");
        case RealtimeStatus::unauthorized:
            return QStringLiteral("RealtimeStatus.unauthorized");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("RealtimeStatus.stopped");
}

LocalRealtimeTransport::OriginResolver LocalRealtimeTransport::probingOrigins(
    std::weak_ptr<RuvexApiClient> client) {
    // Holds the client weakly, so the transport does not keep it alive. Once the client is gone
    // the call throws, which _connect counts as a failed attempt.
    return [client = std::move(client)] {
        const auto alive = client.lock();
        if (!alive) {
            throw StateException("API client is closed");
        }
        return alive->probeOrigins(false);
    };
}

// Gives 2000, 4000, 8000 and 16000 ms for 0 to 3 failures; from 4 on, 32000 is cut to 30000.
// Clamping the exponent also keeps the shift from overflowing after many failures.
std::chrono::milliseconds LocalRealtimeTransport::reconnectCeiling(int failedBefore) {
    const int exponent = std::clamp(failedBefore, 0, 4);
    return std::min(std::chrono::milliseconds(2000 * (1 << exponent)), std::chrono::milliseconds(30000));
}

// The event types accepted after "ready". _onFrame drops the link on a type not listed here, so a
// new server event must be added before the server sends it.
const QSet<QString>& LocalRealtimeTransport::eventTypes() {
    static const QSet<QString> types{
        QStringLiteral("message.created"),   QStringLiteral("message.recalled"),
        QStringLiteral("chat.read"),         QStringLiteral("notifications.changed"),
        QStringLiteral("chat.revoked"),      QStringLiteral("relationships.changed"),
        QStringLiteral("group.changed"),     QStringLiteral("call.changed"),
        QStringLiteral("chat.pins.changed"), QStringLiteral("chat.encryption.changed"),
        QStringLiteral("profile.updated"),
    };
    return types;
}

void LocalRealtimeTransport::SocketDeleter::operator()(QWebSocket* socket) const {
    // An open link gets a proper closing handshake; one still connecting has nothing to say
    // goodbye to and is cut off.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->close();
    } else {
        socket->abort();
    }
    // May be called from one of the socket's own signals.
    socket->deleteLater();
}

// bounded() excludes its upper limit, hence the ceiling + 1: a ceiling of 2000 can yield 0 to
// 2000. The generator is held by pointer because the lambda's call operator is const while drawing
// a number changes the generator.
LocalRealtimeTransport::LocalRealtimeTransport(QString accessToken, OriginResolver resolveOrigin,
                                               QString userId, RealtimeTransportOptions options,
                                               QObject* parent)
    : RealtimeTransport(parent),
      accessToken(std::move(accessToken)),
      userId(std::move(userId)),
      _resolveOrigin(std::move(resolveOrigin)),
      _sslConfiguration(std::move(options.sslConfiguration)),
      _timers(options.timers ? std::move(options.timers) : TimerSource::qt()),
      _random(options.random
                  ? std::move(options.random)
                  : [generator = std::make_shared<QRandomGenerator>(QRandomGenerator::securelySeeded())](
                        int ceiling) { return static_cast<int>(generator->bounded(ceiling + 1)); }) {}

LocalRealtimeTransport::~LocalRealtimeTransport() {
    dispose();
}

void LocalRealtimeTransport::start() {
    if (_started || _disposed) {
        return;
    }
    _started = true;
    _connect();
}

void LocalRealtimeTransport::suspend() {
    if (_disposed) {
        return;
    }
    _suspended = true;
    // Makes an origin lookup still being awaited give up when it returns, as no timer or socket
    // exists yet to cancel.
    ++_generation;
    _reconnectTimer.reset();
    _readyTimer.reset();
    _closeChannel();
    _setStatus(RealtimeStatus::stopped);
}

void LocalRealtimeTransport::reconnect() {
    _suspended = false;
    if (_disposed || _status == RealtimeStatus::unauthorized) {
        return;
    }
    _reconnectTimer.reset();
    _readyTimer.reset();
    ++_generation;
    _closeChannel();
    _attempt = 0;
    _connect();
}

// Sets no final status: status() keeps its last value and listeners are not told.
void LocalRealtimeTransport::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    ++_generation;
    _reconnectTimer.reset();
    _readyTimer.reset();
    _closeChannel();
    // No listener hears anything after this.
    disconnect(this, nullptr, nullptr, nullptr);
}

QCoro::Task<> LocalRealtimeTransport::_connect() {
    if (_suspended || _disposed || _status == RealtimeStatus::unauthorized) {
        co_return;
    }
    // This attempt's own number; whatever raises _generation later makes it stale.
    const std::uint64_t generation = ++_generation;
    const QPointer<LocalRealtimeTransport> self(this);
    _setStatus(_attempt > 0 ? RealtimeStatus::reconnecting : RealtimeStatus::connecting);
    // A listener of the status may have suspended, disposed or even deleted us.
    if (!self || _disposed || generation != _generation) {
        co_return;
    }

    std::optional<QUrl> origin;
    // The call itself is inside the try as well, because a resolver may throw before it returns a
    // task.
    try {
        auto resolving = _resolveOrigin();
        origin = co_await std::move(resolving);
    } catch (...) {
        // No healthy origin: retried like any other failed attempt.
    }
    // self is tested first, since the other two read members of an object that may be gone.
    if (!self || _disposed || generation != _generation) {
        co_return;
    }
    // An unusable origin takes the same path as a lost link, so it lengthens the back-off too.
    if (!origin || !origin->isValid() || origin->host().isEmpty()) {
        _disconnect(generation);
        co_return;
    }
    _openChannel(*origin, generation);
}

void LocalRealtimeTransport::_openChannel(const QUrl& origin, std::uint64_t generation) {
    const QUrl url = realtimeUrl(origin);
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    _channel.reset(socket);
    // Both limits are 393216 bytes. Text within them can still exceed 131072 UTF-16 units, which
    // readRealtimeFrame then refuses.
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaximumWireBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(kMaximumWireBytes));
    if (url.scheme() == QLatin1String("wss") && _sslConfiguration) {
        socket->setSslConfiguration(*_sslConfiguration);
    }

    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, generation](const QString& frame) { _onFrame(frame, generation); });
    // Only text frames are part of the protocol.
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, generation](const QByteArray&) { _disconnect(generation); });
    // An error may arrive after the server's close frame (the peer then drops
    // the connection): the close code still decides.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, generation](QAbstractSocket::SocketError) { _onChannelEnd(generation); });
    // A failure can raise both error and disconnected; the first one handled raises the
    // generation, so the second is ignored and one attempt is counted.
    connect(socket, &QWebSocket::disconnected, this, [this, generation] { _onChannelEnd(generation); });
    connect(socket, &QWebSocket::connected, this, [this, generation] {
        if (_disposed || generation != _generation || !_channel) {
            return;
        }
        const Json authenticate{
            {"type", "authenticate"}, {"accessToken", accessToken.toStdString()}, {"stickers", true}};
        _channel->sendTextMessage(QString::fromStdString(authenticate.dump()));
    });

    // Connecting, authenticating and the "ready" answer together must fit in it.
    _readyTimer = _timers->start(readyTimeout, false, [this, generation] { _disconnect(generation); });
    // Opened last, with the handlers and the time limit already in place.
    socket->open(url);
}

void LocalRealtimeTransport::_onChannelEnd(std::uint64_t generation) {
    if (_disposed || generation != _generation) {
        return;
    }
    // Read before _disconnect, which releases the socket and the close code with it.
    const bool unauthorized = _channel && _channel->closeCode() == closeCodeUnauthorized;
    _disconnect(generation, unauthorized);
}

void LocalRealtimeTransport::_onFrame(const QString& frame, std::uint64_t generation) {
    if (_disposed || generation != _generation) {
        return;
    }
    std::optional<RealtimeFrame> read = readRealtimeFrame(frame);
    if (!read) {
        _disconnect(generation);
        return;
    }
    const Json& value = read->value;
    const QString& type = read->type;

    if (type == QLatin1String("ready")) {
        const auto version = value.find("protocolVersion");
        // A second "ready" on a connected link is refused, as are another user's id and another
        // protocol version. The integer check precedes get, which throws on a value that is not a
        // number.
        const bool accepted = _status != RealtimeStatus::connected && textMember(value, "userId") == userId &&
                              version != value.end() && version->is_number_integer() &&
                              version->get<std::int64_t>() == protocolVersion;
        if (!accepted) {
            _disconnect(generation);
            return;
        }
        const QPointer<LocalRealtimeTransport> self(this);
        _readyTimer.reset();
        // Only an accepted "ready" clears the count, so a server that takes connections but fails
        // to authenticate them still meets growing delays.
        _attempt = 0;
        // Listeners hear of the connected status before they receive the "ready" frame. One of
        // them may suspend or delete the transport, hence the check before delivery.
        _setStatus(RealtimeStatus::connected);
        if (self && !_disposed && generation == _generation) {
            _deliver(value);
        }
        return;
    }

    // An event before "ready" is a protocol fault, just like an unknown type.
    if (_status != RealtimeStatus::connected || !eventTypes().contains(type)) {
        _disconnect(generation);
        return;
    }
    switch (_acceptEventId(value)) {
        case EventIdCheck::invalid:
            _disconnect(generation);
            return;
        case EventIdCheck::duplicate:
            return;
        case EventIdCheck::fresh:
            _deliver(value);
            return;
    }
}

// Frames without an id, or with a null one, count as fresh each time and are not remembered. Ids
// are kept across reconnects, so an event repeated on a new link is still recognised.
LocalRealtimeTransport::EventIdCheck LocalRealtimeTransport::_acceptEventId(const Json& frame) {
    const auto found = frame.find("eventId");
    if (found == frame.end() || found->is_null()) {
        return EventIdCheck::fresh;
    }
    if (!found->is_string()) {
        return EventIdCheck::invalid;
    }
    const QString id = QString::fromStdString(found->get<std::string>());
    const qsizetype length = text::utf16Units(id);
    if (length < 1 || length > maximumEventIdLength) {
        return EventIdCheck::invalid;
    }
    if (_seenEventIds.contains(id)) {
        return EventIdCheck::duplicate;
    }
    _seenEventIds.insert(id);
    _eventIdOrder.push_back(id);
    // The set answers lookups and the deque keeps their age; both must change together. The 4097th
    // id pushes out the oldest, which would then count as fresh again.
    if (_eventIdOrder.size() > eventIdMemory) {
        _seenEventIds.remove(_eventIdOrder.front());
        _eventIdOrder.pop_front();
    }
    return EventIdCheck::fresh;
}

void LocalRealtimeTransport::_disconnect(std::uint64_t generation, bool unauthorized) {
    if (_disposed || generation != _generation) {
        return;
    }
    // Raised before closing, so later signals or timeouts of this link cannot count as another
    // failure.
    ++_generation;
    _readyTimer.reset();
    _closeChannel();
    if (unauthorized) {
        _reconnectTimer.reset();
        _setStatus(RealtimeStatus::unauthorized);
        return;
    }
    if (_suspended) {
        _setStatus(RealtimeStatus::stopped);
        return;
    }
    // The old value picks the ceiling: the first failure uses 0 and waits up to 2 s, the next uses
    // 1 and waits up to 4 s. The raised count makes _connect report reconnecting.
    const int failedBefore = _attempt++;
    const int ceiling = static_cast<int>(reconnectCeiling(failedBefore).count());
    // Keeps a random source supplied through the options within range.
    const int delay = std::clamp(_random(ceiling), 0, ceiling);
    // The timer is in place before listeners hear of the change, so one that
    // suspends or disposes from there cancels it.
    _reconnectTimer = _timers->start(std::chrono::milliseconds(delay), false, [this] { _connect(); });
    _setStatus(RealtimeStatus::reconnecting);
}

void LocalRealtimeTransport::_closeChannel() {
    if (!_channel) {
        return;
    }
    // Must come before the reset: closing can emit disconnected, which would otherwise come back
    // as a link failure.
    disconnect(_channel.get(), nullptr, this, nullptr);
    _channel.reset();
}

void LocalRealtimeTransport::_setStatus(RealtimeStatus status) {
    if (_disposed || status == _status) {
        return;
    }
    // Stored before the signal, so a listener calling status() sees the new value. Nothing here
    // touches the object after emitting, as a listener may have deleted it.
    _status = status;
    emit statusChanged(status);
}

void LocalRealtimeTransport::_deliver(const Json& frame) {
    if (!_disposed) {
        emit events(frame);
    }
}

}  // namespace corvena::api

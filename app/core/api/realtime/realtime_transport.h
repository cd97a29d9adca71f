#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/realtime/realtime_frame.h"
#include "core/api/timer_source.h"
#include "core/base/json_reader.h"

class QWebSocket;

namespace corvena::api {

class RuvexApiClient;
using Json = json::Json;

enum class RealtimeStatus {
    connecting,    // an attempt with no failed attempt before it
    connected,     // the server's "ready" was accepted
    reconnecting,  // waiting for or making a further attempt
    stopped,       // not started, or suspended
    unauthorized,  // the server closed the link as unauthorised; final
};

// "RealtimeStatus.connected", ...
QString toString(RealtimeStatus status);

// The server's push link of one account: a change notifier of its status and
// the stream of delivered frames (`events`, one call per frame, the "ready"
// frame included). After dispose neither says anything more.
class RealtimeTransport : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual RealtimeStatus status() const = 0;
    virtual void start() = 0;
    // Drops the link and stays stopped until reconnect.
    virtual void suspend() = 0;
    // Connects again at once with the back-off reset.
    virtual void reconnect() = 0;
    virtual void dispose() = 0;

signals:
    void statusChanged(corvena::api::RealtimeStatus status);
    void events(const corvena::api::Json& frame);
};

struct RealtimeTransportOptions {
    // TLS settings of "wss" links; verification stays on.
    std::optional<QSslConfiguration> sslConfiguration;
    // Qt timers when absent.
    std::shared_ptr<TimerSource> timers;
    // A whole number from 0 to the ceiling, both included, drawn uniformly;
    // a plain generator when absent.
    std::function<int(int ceiling)> random;
};

// The WebSocket "/v1/realtime" of one account: finds the working origin,
// authenticates with the session's token, waits for "ready", filters and
// deduplicates the event frames, and on any fault drops the link and tries
// again after a growing, randomised delay. A close with code 4401 ends it
// for good (the session is no longer valid).
//
// Lives on one thread; every callback of a link carries the generation it
// was made for and is ignored once that generation has passed.
class LocalRealtimeTransport final : public RealtimeTransport {
    Q_OBJECT

public:
    // The API origin to use (the client's probeOrigins without force).
    using OriginResolver = std::function<QCoro::Task<QUrl>()>;

    static constexpr std::chrono::milliseconds readyTimeout{8000};
    static constexpr qsizetype maximumFrameLength = kMaximumRealtimeFrameLength;  // UTF-16 units
    static constexpr qsizetype maximumEventIdLength = 128;                        // UTF-16 units
    static constexpr std::size_t eventIdMemory = 4096;
    static constexpr int protocolVersion = 1;
    static constexpr int closeCodeUnauthorized = 4401;

    // The client's probeOrigins without force, while the client lives.
    static OriginResolver probingOrigins(std::weak_ptr<RuvexApiClient> client);

    // The back-off ceiling after `failedBefore` failed attempts: 2 s doubling
    // up to 30 s.
    static std::chrono::milliseconds reconnectCeiling(int failedBefore);
    static const QSet<QString>& eventTypes();

    LocalRealtimeTransport(QString accessToken, OriginResolver resolveOrigin, QString userId,
                           RealtimeTransportOptions options = {}, QObject* parent = nullptr);
    ~LocalRealtimeTransport() override;

    const QString accessToken;
    const QString userId;

    RealtimeStatus status() const override { return _status; }
    void start() override;
    void suspend() override;
    void reconnect() override;
    void dispose() override;

    bool isDisposed() const { return _disposed; }

private:
    enum class EventIdCheck { fresh, duplicate, invalid };
    struct SocketDeleter {
        void operator()(QWebSocket* socket) const;
    };

    QCoro::Task<> _connect();
    void _openChannel(const QUrl& origin, std::uint64_t generation);
    void _onFrame(const QString& frame, std::uint64_t generation);
    void _disconnect(std::uint64_t generation, bool unauthorized = false);
    void _onChannelEnd(std::uint64_t generation);
    // Cancels the subscription and closes the channel.
    void _closeChannel();
    void _setStatus(RealtimeStatus status);
    // Remembers a new event id; an invalid one drops the link.
    EventIdCheck _acceptEventId(const Json& frame);
    void _deliver(const Json& frame);

    const OriginResolver _resolveOrigin;
    const std::optional<QSslConfiguration> _sslConfiguration;
    const std::shared_ptr<TimerSource> _timers;
    const std::function<int(int)> _random;
    RealtimeStatus _status = RealtimeStatus::stopped;
    std::unique_ptr<QWebSocket, SocketDeleter> _channel;
    std::unique_ptr<TimerHandle> _reconnectTimer;
    std::unique_ptr<TimerHandle> _readyTimer;
    int _attempt = 0;
    std::uint64_t _generation = 0;
    bool _disposed = false;
    bool _started = false;
    bool _suspended = false;
    QSet<QString> _seenEventIds;
    std::deque<QString> _eventIdOrder;  // oldest first
};

}  // namespace corvena::api

Q_DECLARE_METATYPE(corvena::api::RealtimeStatus)

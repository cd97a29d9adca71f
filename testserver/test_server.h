#pragma once

#include <QHostAddress>
#include <QObject>
#include <QWebSocket>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "fault_plan.h"
#include "media_rooms.h"
#include "realtime_hub.h"
#include "request_log.h"
#include "router.h"
#include "server_envelope.h"
#include "server_state.h"
#include "server_types.h"
#include "test_certificates.h"

namespace corvena::testserver {

class HttpFront;

struct TestServerOptions {
    QHostAddress address = QHostAddress::LocalHost;
    bool http = true;      // listen for plain HTTP
    quint16 httpPort = 0;  // 0: any free port
    // Also listen for TLS with this server certificate; must outlive the server.
    const TestCertificates* tls = nullptr;
    quint16 tlsPort = 0;
    // The key for sealed requests; a fresh one when absent. Making RSA keys
    // is slow, so a suite of tests may share one.
    std::shared_ptr<const TransportKey> transportKey;
    // Calls and meetings travel through a media server the server starts on
    // the first call (Janus on loopback); without it, through the old relay.
    std::optional<MediaRoomsOptions> mediaServer;
};

// The local stand-in for the service's server: the "/v1/" interface on
// loopback over HTTP and TLS, with sealed requests, a record of every request
// and faults on demand. Everything runs on the thread that created it.
class TestServer : public QObject {
    Q_OBJECT

public:
    // Listens at once; throws std::runtime_error when a port cannot be bound.
    explicit TestServer(const TestServerOptions& options = {}, QObject* parent = nullptr);
    ~TestServer() override;

    // "http://127.0.0.1:<port>" and "https://127.0.0.1:<port>"; empty when not listening.
    QString httpOrigin() const;
    QString tlsOrigin() const;
    quint16 httpPort() const { return _httpPort; }
    quint16 tlsPort() const { return _tlsPort; }

    Router& router() { return _router; }
    ServerState& state() { return _state; }
    RequestLog& log() { return _log; }
    // The realtime socket "/v1/realtime" on the same ports.
    RealtimeHub& realtime() { return *_realtime; }
    // The RTC and room service; null when the server runs without a media server.
    MediaRooms* mediaRooms() { return _mediaRooms.get(); }
    const RequestLog& log() const { return _log; }
    void addFault(FaultRule rule) { _faults.add(std::move(rule)); }
    // WebSocket upgrades on `path` go to `take` instead of the realtime socket.
    using SocketTaker = std::function<void(std::unique_ptr<QWebSocket> socket)>;
    void addSocketRoute(const QString& path, SocketTaker take) { _socketRoutes[path] = std::move(take); }
    const SocketTaker* socketRoute(const QString& path) const;
    void clearFaults() { _faults.clear(); }

    const TransportKey& transportKey() const { return *_transportKey; }
    // A new key; envelopes sealed to the old one get 409 "TRANSPORT_KEY_EXPIRED".
    void rotateTransportKey();
    // The server's clock runs this far ahead of the machine's (negative: behind).
    void setClockSkew(std::chrono::milliseconds skew) { _clockSkew = skew; }
    qint64 nowMillis() const;
    // How far a sealed request's "iat" may be from the server's clock.
    static constexpr std::chrono::milliseconds kEnvelopeClockTolerance{5 * 60 * 1000};

    // The list "/v1/app/api-endpoints" answers; by default the server's own origins.
    void setApiEndpoints(const std::vector<std::pair<QString, bool>>& baseUrlsAndEnabled);
    Json apiEndpoints() const;

    // From now on every new QR-login challenge is approved as this user after
    // `delay`, as a phone that scans at once would (a timer on this thread).
    void approveQrLoginsAs(const QString& userId, std::chrono::milliseconds delay);
    // Likewise, the first new challenge as the first of `userIds`, the second
    // as the second, and every one after the list as its last.
    void approveQrLoginsInTurnAs(std::vector<QString> userIds, std::chrono::milliseconds delay);

    // The session of the request's bearer token, if it is a live one.
    std::optional<ServerSession> authenticate(const ServerRequest& request) const;

    // What the front ends send back for one request.
    struct Outcome {
        ServerResponse response;
        std::chrono::milliseconds delay{0};
        bool dropConnection = false;
    };
    Outcome handle(ServerRequest request);

signals:
    // A message was posted to a chat and its members were told.
    void messagePosted(const QString& chatId, const QString& senderId, const QString& messageId);
    // A request was answered; the state it changed may concern open sockets.
    void requestAnswered();

private:
    ServerResponse answer(const ServerRequest& request, const std::optional<FaultRule>& fault);

    Router _router;
    ServerState _state;
    RequestLog _log;
    FaultPlan _faults;
    std::shared_ptr<const TransportKey> _transportKey;
    std::chrono::milliseconds _clockSkew{0};
    std::optional<Json> _apiEndpoints;
    std::vector<QByteArray> _seenJtis;
    HttpFront* _httpFront = nullptr;
    HttpFront* _tlsFront = nullptr;
    RealtimeHub* _realtime = nullptr;
    std::unique_ptr<MediaRooms> _mediaRooms;
    std::map<QString, SocketTaker> _socketRoutes;
    quint16 _httpPort = 0;
    quint16 _tlsPort = 0;
};

}  // namespace corvena::testserver

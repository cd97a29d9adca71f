/*
 * Answers requests for a local test server: the front ends pass each one to handle(), which
 * records it, opens a sealed envelope if there is one, finds the caller and any planned fault, and
 * gets a response from the router or the fault. The answer to an accepted envelope is sealed again
 * before it goes back. The constructor registers the routes and the realtime hub before it opens a
 * port. The session state, clock skew, transport key and list of seen envelope ids are shared by
 * all requests and are used without locks, so everything must stay on one thread.
 */
#include "test_server.h"

#include <openssl/evp.h>

#include <QDateTime>
#include <stdexcept>

#include "http_front.h"
#include "qr_login_desk.h"
#include "routes/routes.h"

namespace corvena::testserver {

namespace {

// The buffer has room for the largest digest; length says how much was filled. SHA-256 gives 32
// bytes, so 64 lower-case hex characters.
QByteArray sha256Hex(const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

// The envelope must describe the very request that carries it.
void checkAgainstRequest(const OpenedEnvelope& envelope, const ServerRequest& outer, qint64 serverNow) {
    const Json& p = envelope.plaintext;
    const QString& target = outer.target;
    // A missing header counts as empty, so a request without authorization must still carry the
    // hash of empty input in "auth", and one without an idempotency key an empty "idempotency".
    const QByteArray auth = sha256Hex(outer.header("authorization").value_or(QByteArray()));
    const QByteArray idempotency = outer.header("idempotency-key").value_or(QByteArray());
    // The envelope's "path" is compared with the request's target, not with its path field.
    if (p["method"].get<std::string>() != outer.method.toStdString() ||
        p["path"].get<std::string>() != target.toStdString() ||
        p["auth"].get<std::string>() != auth.toStdString() ||
        p["idempotency"].get<std::string>() != idempotency.toStdString()) {
        throw EnvelopeError(400, QStringLiteral("ENVELOPE_MISMATCH"), "envelope does not match the request");
    }
    // Both times are in milliseconds and the limit holds in both directions: an "iat" 300000 ms
    // away passes, one 300001 ms away is stale. The server time includes the clock skew, so a skew
    // of ten minutes makes a correctly timed envelope fail.
    const qint64 drift = p["iat"].get<qint64>() - serverNow;
    if (std::abs(drift) > TestServer::kEnvelopeClockTolerance.count()) {
        throw EnvelopeError(400, QStringLiteral("ENVELOPE_STALE"), "envelope time is off");
    }
}

}  // namespace

TestServer::TestServer(const TestServerOptions& options, QObject* parent)
    : QObject(parent),
      _log(this),
      _transportKey(options.transportKey ? options.transportKey : std::make_shared<const TransportKey>()) {
    addSystemRoutes(*this);
    addAuthRoutes(*this);
    addChatRoutes(*this);
    addGroupRoutes(*this);
    addGroupDirectoryRoutes(*this);
    addPostCommentRoutes(*this);
    addRelationPrivacyRoutes(*this);
    addSocialRoutes(*this);
    addNotificationRoutes(*this);
    addAdvertisingDeskRoutes(*this);
    addAdvertiserWalletRoutes(*this);
    addAdvertisingRoutes(*this);
    addBoostRoutes(*this);
    addRechargeRoutes(*this);
    addRewardRoutes(*this);
    addCoinRoutes(*this);
    addGroupAdminRoutes(*this);
    addMeetingRoutes(*this);
    if (options.mediaServer) {
        _mediaRooms = std::make_unique<MediaRooms>(*options.mediaServer);
    }
    addCallRoutes(*this);
    addMeRoutes(*this);
    addEnterpriseRoutes(*this);
    addPaymentRoutes(*this);
    addMembershipRoutes(*this);
    addAccountRoutes(*this);
    addChatActionRoutes(*this);
    addMediaEndpointRoutes(*this);
    addStickerRoutes(*this);
    addE2eeRoutes(*this);
    addPostMediaRoutes(*this);
    addMediaStorageRoutes(*this);
    addReadPositionRoutes(*this);
    addTelemetryRoutes(*this);
    addPasswordRoutes(*this);
    addLoginSessionRoutes(*this);
    addReportRoutes(*this);

    // Each front gets the hub attached before it listens, so the realtime socket is there for the
    // first connection.
    _realtime = new RealtimeHub(*this);
    if (options.http) {
        _httpFront = new HttpFront(*this, false);
        _realtime->attach(*_httpFront, false);
        // The returned port is the one really bound, which matters when the options ask for 0, any
        // free port. A returned 0 means that listening failed.
        _httpPort = _httpFront->listen(options.address, options.httpPort);
        if (_httpPort == 0) {
            throw std::runtime_error("test server: cannot listen for HTTP");
        }
    }
    if (options.tls != nullptr) {
        _tlsFront = new HttpFront(*this, true);
        _realtime->attach(*_tlsFront, true);
        // The certificate and key are set before the port opens, since a connection needs them for
        // its handshake.
        _tlsFront->sslSetup(options.tls->serverConfiguration());
        _tlsPort = _tlsFront->listen(options.address, options.tlsPort);
        if (_tlsPort == 0) {
            throw std::runtime_error("test server: cannot listen for TLS");
        }
    }
}

TestServer::~TestServer() = default;

QString TestServer::httpOrigin() const {
    return _httpPort == 0 ? QString() : QStringLiteral("http://127.0.0.1:%1").arg(_httpPort);
}

QString TestServer::tlsOrigin() const {
    return _tlsPort == 0 ? QString() : QStringLiteral("https://127.0.0.1:%1").arg(_tlsPort);
}

// Only this server's pointer changes; others sharing the old key keep it. A reference taken from
// transportKey() earlier may no longer be valid, so fetch it again.
void TestServer::rotateTransportKey() {
    _transportKey = std::make_shared<const TransportKey>();
}

qint64 TestServer::nowMillis() const {
    return QDateTime::currentMSecsSinceEpoch() + _clockSkew.count();
}

// An empty list is also a setting: apiEndpoints() then answers no items instead of falling back to
// the server's own origins.
void TestServer::setApiEndpoints(const std::vector<std::pair<QString, bool>>& baseUrlsAndEnabled) {
    Json items = Json::array();
    for (const auto& [baseUrl, enabled] : baseUrlsAndEnabled) {
        items.push_back(Json{{"baseUrl", baseUrl.toStdString()}, {"enabled", enabled}});
    }
    _apiEndpoints = Json{{"items", items}};
}

Json TestServer::apiEndpoints() const {
    if (_apiEndpoints) {
        return *_apiEndpoints;
    }
    Json items = Json::array();
    // TLS comes first in the default list. An origin is empty when its front is not listening, and
    // is then left out.
    for (const QString& origin : {tlsOrigin(), httpOrigin()}) {
        if (!origin.isEmpty()) {
            items.push_back(Json{{"baseUrl", origin.toStdString()}, {"enabled", true}});
        }
    }
    return Json{{"items", items}};
}

void TestServer::approveQrLoginsAs(const QString& userId, std::chrono::milliseconds delay) {
    // A list of one is enough, because its last user is also used for every later challenge.
    approveQrLoginsInTurnAs({userId}, delay);
}

void TestServer::approveQrLoginsInTurnAs(std::vector<QString> userIds, std::chrono::milliseconds delay) {
    QrLoginDesk::of(*this).approveInTurnAs(std::move(userIds), delay);
}

std::optional<ServerSession> TestServer::authenticate(const ServerRequest& request) const {
    const auto token = request.bearerToken();
    if (!token) {
        return std::nullopt;
    }
    return _state.session(*token);
}

namespace {

// The service keeps what a signed-in client's headers say of its device for
// the login devices list.
void noteDevice(ServerState& state, const ServerRequest& request, const QString& token) {
    // Headers that are missing or blank are skipped. When none is left, nothing is passed on, so a
    // request without device headers causes no update of the session.
    static const std::pair<const char*, const char*> kHeaders[] = {
        {"x-ruvex-device-label", "device_label"},
        {"x-ruvex-platform", "platform"},
        {"x-ruvex-app-version", "app_version"},
        {"x-ruvex-os-version", "os_version"},
    };
    std::map<std::string, std::string> device;
    for (const auto& [header, key] : kHeaders) {
        const std::optional<QByteArray> value = request.header(header);
        if (value && !value->trimmed().isEmpty()) {
            device[key] = value->trimmed().toStdString();
        }
    }
    if (!device.empty()) {
        state.noteSessionDevice(token, device);
    }
}

}  // namespace

// The request is taken by value because an opened envelope replaces its body before the router
// sees it.
TestServer::Outcome TestServer::handle(ServerRequest request) {
    // Copied before the body is replaced, so the log keeps the body as it arrived; the opened
    // content goes into the record's envelope fields.
    RecordedRequest record{request.method,
                           request.path,
                           request.query,
                           request.headers,
                           request.body,
                           request.tls,
                           request.localPort,
                           {},
                           {},
                           {},
                           {}};
    record.target = request.target;

    // The envelope header wins over the body. Without it, a content type that starts with
    // "application/jose" marks the whole body as the envelope, so parameters after the type do no
    // harm.
    std::optional<QByteArray> compact = request.header("x-corvena-envelope");
    if (compact) {
        record.envelopeCarrier = QStringLiteral("header");
    } else if (request.header("content-type").value_or(QByteArray()).startsWith("application/jose")) {
        compact = request.body;
        record.envelopeCarrier = QStringLiteral("body");
    }

    std::optional<OpenedEnvelope> envelope;
    std::optional<ServerResponse> envelopeFailure;
    if (compact) {
        try {
            OpenedEnvelope opened = openRequestEnvelope(*compact, *_transportKey);
            // Stored before the checks, so the log also shows the content of an envelope that
            // opened but was then refused.
            record.envelope = opened.plaintext;
            record.envelopeHeader = opened.header;
            checkAgainstRequest(opened, request, nowMillis());
            if (std::find(_seenJtis.begin(), _seenJtis.end(), opened.jti()) != _seenJtis.end()) {
                throw EnvelopeError(409, QStringLiteral("ENVELOPE_REPLAYED"), "envelope seen before");
            }
            // An id is remembered only after the match and time checks pass. A stale envelope sent
            // twice is thus reported as stale both times, not as replayed.
            _seenJtis.push_back(opened.jti());
            const Json& body = opened.plaintext["body"];
            // A missing or null body becomes empty bytes. Any other is written out again as JSON,
            // so routes get equivalent text, not necessarily the sender's exact bytes.
            request.body = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
            // Set only when every check has passed, so the error answer to a refused envelope is
            // sent unsealed.
            envelope = std::move(opened);
        } catch (const EnvelopeError& error) {
            record.envelopeError = error.code;
            envelopeFailure =
                ServerResponse::error(error.status, QString::fromUtf8(error.what()), error.code);
        }
    }
    // Logged before an answer is chosen, so refused, faulted and dropped requests appear too.
    _log.append(record);

    // The caller is needed before the router runs, because a fault can be looked up by user. This
    // happens for refused envelopes as well.
    const std::optional<ServerSession> caller = authenticate(request);
    if (caller) {
        noteDevice(_state, request, caller->token);
    }
    const std::optional<FaultRule> fault =
        _faults.take(request.method, request.path, caller ? caller->userId : QString());
    // A fault with its own status or body comes first, then the envelope error, then the router. A
    // replayed envelope normally gets 409, but with a planned 503 it gets 503. A fault with only a
    // delay leaves the 409 in place and still delays it.
    ServerResponse response = envelopeFailure && !(fault && (fault->status || fault->body))
                                  ? *envelopeFailure
                                  : answer(request, fault);

    // A 204 has no body to seal. The tamper settings point into the fault, which lives until the
    // end of this call; with leavePlain the client gets an unsealed answer to a sealed request.
    if (envelope && response.status != 204) {
        const SealedAnswerTamper* tamper = fault && fault->tamper ? &*fault->tamper : nullptr;
        if (tamper == nullptr || !tamper->leavePlain) {
            response.body = sealAnswer(response.body, response.status, *envelope, tamper);
            response.setHeader("content-type", "application/json; charset=utf-8");
        }
    }
    // The delay and the dropped connection are only reported here; carrying them out is left to
    // the caller.
    Outcome outcome{std::move(response), {}, false};
    if (fault) {
        outcome.delay = fault->delay;
        outcome.dropConnection = fault->dropConnection;
    }
    // Emitted before the return, so directly connected slots run before the caller has the
    // response to send.
    emit requestAnswered();
    return outcome;
}

// The pointer leads into the map, so a later addSocketRoute() for the same path changes what it
// refers to.
const TestServer::SocketTaker* TestServer::socketRoute(const QString& path) const {
    const auto found = _socketRoutes.find(path);
    return found == _socketRoutes.end() ? nullptr : &found->second;
}

ServerResponse TestServer::answer(const ServerRequest& request, const std::optional<FaultRule>& fault) {
    ServerResponse response;
    // Such a fault keeps the router from running, so no route changes any state. A status alone
    // gives an empty body; a body alone is sent with status 200.
    if (fault && (fault->status || fault->body)) {
        response.status = fault->status.value_or(200);
        response.body = fault->body.value_or(QByteArray());
        response.headers = {{"content-type", "application/json"}};
    } else {
        response = _router.dispatch(request);
        // The session is looked up again because the route may have changed or ended it. The
        // header then shows the expiry after the request, and is absent if the token no longer has
        // a session.
        const auto session = authenticate(request);
        if (session && response.status >= 200 && response.status < 300) {
            response.setHeader("x-corvena-session-expires-at", isoUtc(session->expiresAt).toUtf8());
        }
    }
    if (fault) {
        // Fault headers are applied last, so they can replace those set above, the content type
        // included. Names are lower-cased to match the names used here.
        for (const auto& [name, value] : fault->headers) {
            response.setHeader(name.toLower(), value);
        }
    }
    return response;
}

}  // namespace corvena::testserver

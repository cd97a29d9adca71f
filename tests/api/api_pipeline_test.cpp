// The request pipeline against the local server over HTTP and TLS: headers,
// the mapping of answers and failures, the session hooks and the time limit.
#include <QTcpServer>

#include "core/api/client_metadata.h"
#include "core/base/errors.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using api::ApiException;
using api::ApiTransportException;
using api::RequestOptions;

class PipelineTest : public ApiServerTest, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override {
        server = &startServer(GetParam());
        origin = originOf(*server, GetParam());
    }

    // Runs a request whose outcome does not matter to the test.
    void send(api::RuvexApiClient& apiClient, const QString& method, const QString& path,
              RequestOptions requestOptions = {}) {
        try {
            run(apiClient._request(method, path, std::move(requestOptions)));
        } catch (const std::exception&) {
        }
    }

    TestServer* server = nullptr;
    QString origin;
};

TEST_P(PipelineTest, EveryRequestCarriesTheClientHeaders) {
    const auto& user = server->state().addUser("alice", "Alice");
    const QString token = server->state().createSession(user.id).token;
    const struct {
        bool signedIn;
        QString method;
        QString path;
        std::optional<QString> key;
        std::optional<Json> body;
    } cases[] = {
        {false, "GET", "/v1/chats", std::nullopt, std::nullopt},
        {true, "GET", "/v1/chats", std::nullopt, std::nullopt},
        {true, "POST", "/v1/feed/posts", QStringLiteral("compose_1_2"), Json{{"text", "你好"}}},
        {true, "DELETE", "/v1/feed/posts/1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.path).toStdString());
        const auto apiClient = client(origin, c.signedIn ? std::optional(token) : std::nullopt);
        send(*apiClient, c.method, c.path, RequestOptions{std::nullopt, c.body, c.key});

        const auto record = server->log().all().back();
        EXPECT_EQ(record.method, c.method.toUtf8());
        EXPECT_EQ(customHeaderNames(record),
                  QStringList({"x-corvena-stickers", "x-ruvex-api-origin", "x-ruvex-platform",
                               "x-ruvex-app-version", "x-ruvex-app-version-code", "x-ruvex-device-label",
                               "x-ruvex-os-version"}));
        EXPECT_EQ(record.header("accept"), "application/json");
        EXPECT_EQ(record.header("x-corvena-stickers"), "1");
        EXPECT_EQ(record.header("x-ruvex-api-origin"), origin.toUtf8());
        EXPECT_EQ(record.header("x-ruvex-platform"), "linux");
        EXPECT_EQ(record.header("x-ruvex-app-version"), "0.4.30+213");
        EXPECT_EQ(record.header("x-ruvex-app-version-code"), "213");
        EXPECT_EQ(record.header("x-ruvex-device-label"),
                  api::loadPlatformDeviceMetadata().deviceName().toUtf8());
        EXPECT_FALSE(record.header("x-ruvex-os-version").value_or("").isEmpty());
        EXPECT_EQ(record.header("idempotency-key"), c.key ? std::optional(c.key->toUtf8()) : std::nullopt);
        EXPECT_EQ(record.header("authorization"),
                  c.signedIn ? std::optional(("Bearer " + token).toUtf8()) : std::nullopt);
        if (c.body) {
            EXPECT_EQ(record.header("content-type"), "application/json");
            EXPECT_EQ(Json::parse(record.body.toStdString()), *c.body);
        } else {
            EXPECT_EQ(record.header("content-type"), std::nullopt);
            EXPECT_TRUE(record.body.isEmpty());
        }
    }
}

TEST_P(PipelineTest, QueryValuesTravelPercentEncoded) {
    const QString userId = server->state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
    const auto apiClient = client(origin, server->state().createSession(userId).token);
    run(apiClient->_request(
        "GET", "/v1/users/search",
        RequestOptions{api::QueryItems{{"q", "a b&c=d+二"}, {"tag", "x"}, {"tag", "y"}}}));
    const auto record = server->log().all().back();
    EXPECT_EQ(record.query, "q=a%20b%26c%3Dd%2B%E4%BA%8C&tag=x&tag=y");
}

struct AnswerCase {
    const char* name;
    QString path;
    int status;
    QByteArray body;
    testserver::HeaderList headers;
    enum { Object, Api, Transport } outcome;
    int expectedStatus;  // of the exception
    QString message;
    std::optional<int> retryAfter;
    Json object;
};

QByteArray utf16le(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

std::vector<AnswerCase> answerCases() {
    const QString path = QStringLiteral("/v1/things");
    const QString coins = QStringLiteral("/v1/coins/recharge/orders");
    const QString busy = QStringLiteral("操作过于频繁，请稍后重试。");
    std::vector<AnswerCase> cases = {
        {"2xx object",
         path,
         200,
         R"({"id":"a","n":1})",
         {},
         AnswerCase::Object,
         0,
         {},
         {},
         {{"id", "a"}, {"n", 1}}},
        {"2xx object in another charset",
         path,
         200,
         utf16le(QStringLiteral(R"({"n":"奂"})")),
         {{"content-type", "application/json; charset=utf-16le"}},
         AnswerCase::Object,
         0,
         {},
         {},
         {{"n", "奂"}}},
        {"2xx not JSON",
         path,
         200,
         "<html>",
         {{"content-type", "text/html"}},
         AnswerCase::Api,
         502,
         "API 返回了无效 JSON",
         {},
         {}},
        {"2xx malformed UTF-8",
         path,
         200,
         "{\"a\":\"\xff\"}",
         {},
         AnswerCase::Api,
         502,
         "API 返回了无效 JSON",
         {},
         {}},
        {"2xx list", path, 200, "[1,2]", {}, AnswerCase::Api, 502, "API 响应不是 JSON 对象", {}, {}},
        {"2xx scalar", path, 201, "7", {}, AnswerCase::Api, 502, "API 响应不是 JSON 对象", {}, {}},
        {"200 empty", path, 200, "", {}, AnswerCase::Api, 502, "API 响应不是 JSON 对象", {}, {}},
        {"204 empty", path, 204, "", {}, AnswerCase::Object, 0, {}, {}, Json::object()},
        {"4xx with message",
         path,
         404,
         R"({"message":"用户不存在"})",
         {},
         AnswerCase::Api,
         404,
         "用户不存在",
         {},
         {}},
        {"4xx with message list",
         path,
         400,
         R"({"message":["名字太长","简介太长"]})",
         {},
         AnswerCase::Api,
         400,
         "名字太长; 简介太长",
         {},
         {}},
        {"4xx without message",
         path,
         409,
         R"({"code":"X"})",
         {},
         AnswerCase::Api,
         409,
         "API 请求失败",
         {},
         {}},
        {"4xx not JSON",
         path,
         400,
         "bad",
         {{"content-type", "text/plain"}},
         AnswerCase::Api,
         400,
         "API 请求失败",
         {},
         {}},
        {"429 retryAfterSeconds 0",
         path,
         429,
         R"({"retryAfterSeconds":0})",
         {},
         AnswerCase::Api,
         429,
         busy,
         1,
         {}},
        {"429 retryAfterSeconds huge",
         path,
         429,
         R"({"retryAfterSeconds":99999999})",
         {},
         AnswerCase::Api,
         429,
         busy,
         2592000,
         {}},
        {"429 retryAfterSeconds text",
         path,
         429,
         R"({"retryAfterSeconds":"45"})",
         {},
         AnswerCase::Api,
         429,
         busy,
         45,
         {}},
        {"429 retryAfterSeconds fraction",
         path,
         429,
         R"({"retryAfterSeconds":1.5})",
         {},
         AnswerCase::Api,
         429,
         busy,
         60,
         {}},
        {"429 body value wins over header",
         path,
         429,
         R"({"retryAfterSeconds":5})",
         {{"retry-after", "120"}},
         AnswerCase::Api,
         429,
         busy,
         5,
         {}},
        {"429 retry-after header",
         path,
         429,
         R"({"retryAfterSeconds":null})",
         {{"retry-after", "120"}},
         AnswerCase::Api,
         429,
         busy,
         120,
         {}},
        {"429 retry-after date",
         path,
         429,
         "",
         {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}},
         AnswerCase::Api,
         429,
         busy,
         60,
         {}},
        {"429 neither", path, 429, "", {}, AnswerCase::Api, 429, busy, 60, {}},
        {"429 stranger limit keeps the server's words",
         path,
         429,
         R"({"code":"STRANGER_DAILY_LIMIT","message":"今天已向陌生人发送太多消息"})",
         {},
         AnswerCase::Api,
         429,
         "今天已向陌生人发送太多消息",
         60,
         {}},
        {"500",
         path,
         500,
         R"({"message":"boom"})",
         {},
         AnswerCase::Transport,
         500,
         "服务暂时不可用 (500)",
         {},
         {}},
        {"502", path, 502, "", {}, AnswerCase::Transport, 502, "服务暂时不可用 (502)", {}, {}},
        {"504", path, 504, "", {}, AnswerCase::Transport, 504, "服务暂时不可用 (504)", {}, {}},
        {"503 elsewhere",
         path,
         503,
         R"({"message":"金币充值暂未开放"})",
         {},
         AnswerCase::Transport,
         503,
         "服务暂时不可用 (503)",
         {},
         {}},
        {"503 of the coin service, another text",
         coins,
         503,
         R"({"message":"维护中"})",
         {},
         AnswerCase::Transport,
         503,
         "服务暂时不可用 (503)",
         {},
         {}},
        {"503 of the coin service, not JSON",
         coins,
         503,
         "down",
         {{"content-type", "text/plain"}},
         AnswerCase::Transport,
         503,
         "服务暂时不可用 (503)",
         {},
         {}},
    };
    for (const char* notice : {"金币服务暂不可用", "金币充值配置暂不可用", "金币充值暂未开放",
                               "该支付方式未配置", "支付凭据不可用", "支付平台查单暂不可用，请稍后重试"}) {
        cases.push_back({"503 coin notice",
                         coins,
                         503,
                         QByteArray::fromStdString(Json{{"message", notice}}.dump()),
                         {},
                         AnswerCase::Api,
                         503,
                         QString::fromUtf8(notice),
                         {},
                         {}});
    }
    return cases;
}

TEST_P(PipelineTest, AnswersMapToObjectsAndExceptions) {
    const auto apiClient = client(origin);
    std::vector<bool> outcomes;
    apiClient->onTransportOutcome = [&](bool reached) { outcomes.push_back(reached); };
    for (const AnswerCase& c : answerCases()) {
        SCOPED_TRACE(c.name);
        server->clearFaults();
        server->addFault(answer(c.path, c.status, c.body, c.headers));
        outcomes.clear();
        auto request = apiClient->_request("GET", c.path);
        switch (c.outcome) {
            case AnswerCase::Object:
                EXPECT_EQ(run(std::move(request)), c.object);
                EXPECT_EQ(outcomes, std::vector<bool>{true});
                break;
            case AnswerCase::Api: {
                const ApiException failure = failureOf<ApiException>(std::move(request));
                EXPECT_EQ(failure.statusCode(), c.expectedStatus);
                EXPECT_EQ(failure.message(), c.message);
                EXPECT_EQ(failure.retryAfter(), c.retryAfter);
                EXPECT_EQ(failure.text(),
                          c.expectedStatus == 429
                              ? c.message
                              : QStringLiteral("Ruvex API %1: %2").arg(c.expectedStatus).arg(c.message));
                EXPECT_EQ(outcomes, std::vector<bool>{true});
                break;
            }
            case AnswerCase::Transport: {
                const ApiTransportException failure = failureOf<ApiTransportException>(std::move(request));
                EXPECT_EQ(failure.message(), c.message);
                EXPECT_EQ(failure.statusCode(), c.expectedStatus);
                EXPECT_EQ(outcomes, std::vector<bool>{false});
                break;
            }
        }
    }
}

TEST_P(PipelineTest, TooManyRequestsRaisesTheNoticeForWritesOnly) {
    api::RateLimitEvents events;
    int notices = 0;
    QObject::connect(&events, &api::RateLimitEvents::notice, [&] { ++notices; });
    auto clientOptions = options();
    clientOptions.rateLimitEvents = &events;
    const auto apiClient = client(origin, QStringLiteral("token"), clientOptions);
    const struct {
        QString method;
        QString path;
        int notices;
    } cases[] = {
        {"POST", "/v1/feed/posts", 1},
        {"GET", "/v1/feed/posts", 0},
        {"POST", "/v1/auth/heartbeat", 0},
        {"POST", "/v1/chats/0b9d3c1e-6f1a-4c8e-9a7b-2d4e6f8a0b1c/read", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.path).toStdString());
        server->clearFaults();
        server->addFault(answer(c.path, 429, ""));
        notices = 0;
        EXPECT_EQ(failureOf<ApiException>(apiClient->_request(c.method, c.path)).statusCode(), 429);
        EXPECT_EQ(notices, c.notices);
    }
}

TEST_P(PipelineTest, UnauthorisedAndRestrictedAnswersFireTheSessionHooks) {
    const QByteArray pending =
        R"({"code":"ACCOUNT_DELETION_PENDING","message":"账号注销中","deleteAt":"2026-02-01"})";
    const struct {
        const char* name;
        bool signedIn;
        int status;
        QByteArray body;
        int unauthorised;
        std::optional<Json> restricted;
    } cases[] = {
        {"401 with a token", true, 401, R"({"message":"登录已过期"})", 1, std::nullopt},
        {"401 without a token", false, 401, R"({"message":"登录已过期"})", 0, std::nullopt},
        {"403 deletion pending", true, 403, pending, 0,
         Json{{"code", "ACCOUNT_DELETION_PENDING"},
              {"message", "账号注销中"},
              {"deleteAt", "2026-02-01"},
              {"pending", true}}},
        {"403 deletion pending without a token", false, 403, pending, 0, std::nullopt},
        {"403 for another reason", true, 403, R"({"code":"FORBIDDEN","message":"无权限"})", 0, std::nullopt},
        {"403 not JSON", true, 403, "denied", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearFaults();
        server->addFault(answer("/v1/account/profile", c.status, c.body));
        const auto apiClient = client(origin, c.signedIn ? std::optional<QString>("token") : std::nullopt);
        int unauthorised = 0;
        std::optional<Json> restricted;
        apiClient->onUnauthorized = [&] { ++unauthorised; };
        apiClient->onAccountRestricted = [&](const Json& answer) { restricted = answer; };
        EXPECT_EQ(failureOf<ApiException>(apiClient->_request("GET", "/v1/account/profile")).statusCode(),
                  c.status);
        EXPECT_EQ(unauthorised, c.unauthorised);
        EXPECT_EQ(restricted, c.restricted);
    }
}

TEST_P(PipelineTest, SessionExpiryMovesOnlyForwardWithinAMonth) {
    const auto clock = std::make_shared<ManualClock>();  // 2026-01-01T00:00:00Z
    const auto apiClient = client(origin, QStringLiteral("token"), options(kElsewhereOfficialOrigin, clock));
    std::vector<QDateTime> renewals;
    apiClient->onSessionExpiresAt = [&](const QDateTime& expiresAt) { renewals.push_back(expiresAt); };
    const struct {
        QByteArray header;
        std::optional<QString> accepted;
    } steps[] = {
        {"2026-01-10T00:00:00", std::nullopt},   // no zone
        {"2025-12-31T00:00:00Z", std::nullopt},  // past
        {"2026-02-05T00:00:00Z", std::nullopt},  // beyond 31 days
        {"yesterday", std::nullopt},
        {"2026-01-10T00:00:00Z", "2026-01-10T00:00:00Z"},
        {"2026-01-09T00:00:00+00:00", std::nullopt},  // earlier than the last
        {"2026-01-10T00:00:00.000Z", std::nullopt},   // the same
        {"2026-01-11T08:00:00+08:00", "2026-01-11T00:00:00Z"},
        {"2026-02-01T00:00:00Z", "2026-02-01T00:00:00Z"},  // exactly 31 days
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.header.toStdString());
        server->clearFaults();
        server->addFault(
            answer("/v1/account/profile", 200, "{}", {{"x-corvena-session-expires-at", step.header}}));
        renewals.clear();
        const auto before = apiClient->sessionExpiresAt;
        run(apiClient->_request("GET", "/v1/account/profile"));
        if (step.accepted) {
            const QDateTime expected = QDateTime::fromString(*step.accepted, Qt::ISODate);
            EXPECT_EQ(renewals, std::vector<QDateTime>{expected});
            EXPECT_EQ(apiClient->sessionExpiresAt, expected);
        } else {
            EXPECT_TRUE(renewals.empty());
            EXPECT_EQ(apiClient->sessionExpiresAt, before);
        }
    }
    // A signed-out client has no session to renew.
    const auto signedOut = client(origin, std::nullopt, options(kElsewhereOfficialOrigin, clock));
    server->clearFaults();
    server->addFault(
        answer("/v1/account/profile", 200, "{}", {{"x-corvena-session-expires-at", "2026-01-20T00:00:00Z"}}));
    run(signedOut->_request("GET", "/v1/account/profile"));
    EXPECT_EQ(signedOut->sessionExpiresAt, std::nullopt);
}

quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TEST_P(PipelineTest, TimeOutsAreToldApartFromConnectionFailures) {
    const QString timedOut = QStringLiteral("请求超时；写入结果未知，请保留内容并重试。");
    const QString noConnection = QStringLiteral("无法连接服务，请检查网络和服务地址。");
    const QString scheme = GetParam() == Transport::Http ? "http" : "https";
    const struct {
        const char* name;
        std::optional<FaultRule> fault;
        QString base;
        QString message;
    } cases[] = {
        {"no answer in time", FaultRule{"", "/v1/slow", -1, std::chrono::seconds(2)}, origin, timedOut},
        {"connection refused", std::nullopt, scheme + "://127.0.0.1:" + QString::number(closedPort()),
         noConnection},
        {"connection dropped", FaultRule{"", "/v1/slow", -1, {}, true}, origin, noConnection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearFaults();
        if (c.fault) {
            server->addFault(*c.fault);
        }
        const auto apiClient = client(c.base);
        std::vector<bool> outcomes;
        apiClient->onTransportOutcome = [&](bool reached) { outcomes.push_back(reached); };
        const auto failure = failureOf<ApiTransportException>(apiClient->_request(
            "POST", "/v1/slow",
            RequestOptions{std::nullopt, Json::object(), std::nullopt, std::chrono::milliseconds(200)}));
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.statusCode(), std::nullopt);
        EXPECT_EQ(outcomes, std::vector<bool>{false});
    }
}

// The whole-exchange deadline runs on the client's timers for exactly the
// request's limit, and only its firing times the exchange out.
TEST_P(PipelineTest, TheDeadlineIsArmedForTheWholeLimitOnTheClientsTimers) {
    server->addFault(FaultRule{"", "/v1/slow", -1, std::chrono::seconds(5)});
    const auto timers = std::make_shared<ManualTimers>();
    auto settings = options();
    settings.timers = timers;
    const auto apiClient = client(origin, std::nullopt, settings);
    std::vector<std::chrono::milliseconds> armed;
    QObject::connect(&server->log(), &testserver::RequestLog::recorded, &server->log(), [&] {
        for (const auto& timer : timers->live()) {
            armed.push_back(timer->delay);
        }
        ManualTimers::fire(timers->live().front());
    });
    const auto failure = failureOf<ApiTransportException>(
        apiClient->_request("POST", "/v1/slow", RequestOptions{std::nullopt, Json::object()}));
    EXPECT_EQ(armed, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(8000)});
    EXPECT_EQ(failure.message(), QStringLiteral("请求超时；写入结果未知，请保留内容并重试。"));
    EXPECT_TRUE(timers->live().empty());
}

TEST_P(PipelineTest, ClosingFailsRequestsUnderWayAndRefusesNewOnes) {
    server->addFault(FaultRule{"", "/v1/slow", -1, std::chrono::seconds(5)});
    const auto apiClient = client(origin);
    // Close while the server holds the request.
    QObject::connect(&server->log(), &testserver::RequestLog::recorded, &server->log(),
                     [&] { apiClient->close(); });
    EXPECT_EQ(failureOf<ApiTransportException>(apiClient->_request("GET", "/v1/slow")).message(),
              "无法连接服务，请检查网络和服务地址。");

    int outcomes = 0;
    apiClient->onTransportOutcome = [&](bool) { ++outcomes; };
    const auto refused = failureOf<StateException>(apiClient->_request("GET", "/v1/chats"));
    EXPECT_STREQ(refused.what(), "API client is closed");
    EXPECT_EQ(outcomes, 0);
    EXPECT_EQ(server->log().count(), 1u);
}

TEST_P(PipelineTest, ByteCapStopsLongAnswers) {
    const QByteArray body = QByteArray::fromStdString(Json{{"data", std::string(1000, 'x')}}.dump());
    server->addFault(answer("/v1/media/1/content", 200, body));
    const auto apiClient = client(origin);
    const api::HttpRequest request{"GET", QUrl(origin + "/v1/media/1/content"), {}, std::nullopt};

    const auto tooLong = failureOf<ApiException>(
        apiClient->_exchange(request, api::ExchangeLimits{std::chrono::seconds(2), 100, {}}));
    EXPECT_EQ(tooLong.statusCode(), 502);
    EXPECT_EQ(tooLong.message(), "附件响应超出大小限制");

    std::vector<std::pair<qint64, qint64>> progress;
    const auto response = run(apiClient->_exchange(
        request, api::ExchangeLimits{std::chrono::seconds(2), 5000, [&](qint64 received, qint64 total) {
                                         progress.emplace_back(received, total);
                                     }}));
    EXPECT_EQ(response.body, body);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(body.size()), qint64(body.size())));
    EXPECT_EQ(apiClient->diagnostics().at("media.requests"), 2);
    EXPECT_EQ(apiClient->diagnostics().at("media.transportFailures"), 1);
}

INSTANTIATE_TEST_SUITE_P(OverHttpAndTls, PipelineTest, ::testing::Values(Transport::Http, Transport::Tls),
                         transportName);

// Verification is never switched off: a client that does not trust the test
// authority cannot talk to the TLS server.
TEST_F(ApiServerTest, UntrustedCertificatesAreRefused) {
    TestServer& server = startServer(Transport::Tls);
    auto untrusting = options();
    untrusting.sslConfiguration = QSslConfiguration::defaultConfiguration();
    const auto apiClient = client(server.tlsOrigin(), std::nullopt, untrusting);
    EXPECT_EQ(failureOf<ApiTransportException>(apiClient->_request("GET", "/v1/chats")).message(),
              "无法连接服务，请检查网络和服务地址。");
    EXPECT_EQ(server.log().count(), 0u);
}

}  // namespace
}  // namespace corvena::apitest

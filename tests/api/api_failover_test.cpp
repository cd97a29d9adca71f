// Several origins: fail-over after transport failures, hedged list reads and
// the health probe. Fallback origins are https only, so the second origin is
// always a TLS server; the first is reached over HTTP or TLS.
#include "core/base/errors.h"
#include "support/api_test_support.h"

namespace corvena::apitest {
namespace {

using api::ApiTransportException;
using api::RequestOptions;
using namespace std::chrono_literals;

const QString kChats = QStringLiteral("/v1/chats");

FaultRule stall(const QString& path, std::chrono::milliseconds delay = 2s, int uses = -1) {
    FaultRule rule;
    rule.pathPattern = QRegularExpression::escape(path);
    rule.delay = delay;
    rule.uses = uses;
    return rule;
}

FaultRule drop(const QString& path) {
    FaultRule rule;
    rule.pathPattern = QRegularExpression::escape(path);
    rule.dropConnection = true;
    return rule;
}

class OriginsTest : public ApiServerTest, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override {
        first = &startServer(GetParam());
        second = &startServer(Transport::Tls);
        firstOrigin = originOf(*first, GetParam());
        secondOrigin = second->tlsOrigin();
        // The same account on both origins; its one chat names the origin that answered.
        for (const auto& [server, name] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
            auto& state = server->state();
            const QString userId = state.addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
            state.createSession(userId, 3600, QStringLiteral("token"));
            state.addChat(QStringLiteral("group"), QString::fromLatin1(name), {userId});
        }
    }

    // Which origin answered the chat list.
    static std::string answeredBy(const Json& chats) { return chats.at("items").at(0).at("title"); }

    // A client of the first origin that falls back to the second.
    std::shared_ptr<api::RuvexApiClient> twoOriginClient(
        std::shared_ptr<const Clock> clock = Clock::system()) {
        auto apiClient =
            client(firstOrigin, QStringLiteral("token"), options(kElsewhereOfficialOrigin, clock));
        apiClient->configureOrigins({firstOrigin, secondOrigin});
        apiClient->onOriginChanged = [this](const QUrl& origin) { originChanges.append(origin.toString()); };
        apiClient->onTransportOutcome = [this](bool reached) { outcomes.push_back(reached); };
        return apiClient;
    }

    static std::size_t asked(const TestServer& server, const QString& path) {
        return server.log().withPath(path).size();
    }

    TestServer* first = nullptr;
    TestServer* second = nullptr;
    QString firstOrigin;
    QString secondOrigin;
    QStringList originChanges;
    std::vector<bool> outcomes;
};

TEST_P(OriginsTest, OnlyRequestsThatMayRepeatMoveToTheNextOrigin) {
    const QString path = QStringLiteral("/v1/things");
    const FaultRule unavailable = answer(path, 503, "");
    const struct {
        const char* name;
        QString method;
        std::optional<QString> key;
        FaultRule firstFault;
        bool movesOn;
        QString failure;  // when it does not
    } cases[] = {
        {"GET after 503", "GET", std::nullopt, unavailable, true, {}},
        {"GET after a time-out", "GET", std::nullopt, stall(path), true, {}},
        {"GET after a dropped connection", "GET", std::nullopt, drop(path), true, {}},
        {"HEAD after 503", "HEAD", std::nullopt, unavailable, true, {}},
        {"POST with a key after a time-out", "POST", QStringLiteral("coins_1_2"), stall(path), true, {}},
        {"PUT with a key after 503", "PUT", QStringLiteral("post-update_1_2"), unavailable, true, {}},
        {"POST without a key after 503", "POST", std::nullopt, unavailable, false, "服务暂时不可用 (503)"},
        {"POST without a key after a time-out", "POST", std::nullopt, stall(path), false,
         "请求超时；写入结果未知，请保留内容并重试。"},
        {"DELETE without a key after a dropped connection", "DELETE", std::nullopt, drop(path), false,
         "无法连接服务，请检查网络和服务地址。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        first->clearFaults();
        first->log().clear();
        second->clearFaults();
        second->log().clear();
        first->addFault(c.firstFault);
        second->addFault(
            answer(path, c.method == "HEAD" ? 204 : 200, c.method == "HEAD" ? "" : R"({"from":"second"})"));
        originChanges.clear();
        outcomes.clear();
        const auto apiClient = twoOriginClient();
        // Long enough for a TLS handshake on a busy machine, short of the stall.
        auto request = apiClient->_request(
            c.method, path,
            RequestOptions{std::nullopt, c.method == "POST" ? std::optional(Json::object()) : std::nullopt,
                           c.key, 1s});
        if (c.movesOn) {
            const Json answer = run(std::move(request));
            EXPECT_EQ(answer, (c.method == "HEAD" ? Json::object() : Json{{"from", "second"}}));
            ASSERT_EQ(asked(*second, path), 1u);
            const auto record = second->log().withPath(path).front();
            EXPECT_EQ(record.header("idempotency-key"),
                      c.key ? std::optional(c.key->toUtf8()) : std::nullopt);
            EXPECT_EQ(record.header("x-ruvex-api-origin"), secondOrigin.toUtf8());
            EXPECT_EQ(originChanges, QStringList{secondOrigin});
            EXPECT_EQ(outcomes, std::vector<bool>{true});
        } else {
            EXPECT_EQ(failureOf<ApiTransportException>(std::move(request)).message(), c.failure);
            EXPECT_EQ(asked(*second, path), 0u);
            EXPECT_EQ(outcomes, std::vector<bool>{false});
            // The write is not repeated, but the next request starts at the other origin.
            EXPECT_EQ(apiClient->activeOrigin()->toString(), secondOrigin);
            EXPECT_TRUE(originChanges.isEmpty());
            run(apiClient->_request("GET", path));
            EXPECT_EQ(asked(*second, path), 1u);
        }
        // A write reaches each origin at most once. The HTTP stack may resend a
        // read on a broken connection by itself, which is harmless.
        if (c.method == "GET" || c.method == "HEAD") {
            EXPECT_GE(asked(*first, path), 1u);
        } else {
            EXPECT_EQ(asked(*first, path), 1u);
        }
    }
}

TEST_P(OriginsTest, WhenEveryOriginFailsTheLastFailureIsReported) {
    first->addFault(answer("/v1/things", 503, ""));
    second->addFault(answer("/v1/things", 504, ""));
    const auto apiClient = twoOriginClient();
    const auto failure = failureOf<ApiTransportException>(apiClient->_request("GET", "/v1/things"));
    EXPECT_EQ(failure.message(), "服务暂时不可用 (504)");
    EXPECT_EQ(failure.statusCode(), 504);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

TEST_P(OriginsTest, TheTokenNeverReachesAnotherServer) {
    const struct {
        const char* name;
        QString official;  // the official origin of the client's settings
        QString base;
    } cases[] = {
        // The official client has no other origin to fail over to.
        {"official client", firstOrigin, firstOrigin},
        // A development client never falls back to the official origin.
        {"development client", secondOrigin, firstOrigin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.official == firstOrigin && GetParam() == Transport::Http) {
            continue;  // the official origin is https by definition
        }
        first->clearFaults();
        first->addFault(answer("/v1/things", 503, ""));
        second->log().clear();
        const auto apiClient = client(c.base, QStringLiteral("token"), options(c.official));
        apiClient->configureOrigins({firstOrigin, secondOrigin});
        EXPECT_EQ(failureOf<ApiTransportException>(apiClient->_request("GET", "/v1/things")).statusCode(),
                  503);
        EXPECT_EQ(second->log().count(), 0u);
    }
}

// --- Hedged reads ---------------------------------------------------------------

TEST_P(OriginsTest, TheSecondOriginIsAskedOnlyWhenTheFirstIsSlowOrUnusable) {
    const struct {
        const char* name;
        std::optional<FaultRule> firstFault;
        bool secondAsked;
    } cases[] = {
        {"first answers at once", std::nullopt, false},
        {"first stalls", stall(kChats), true},
        {"first answers with no JSON object", answer(kChats, 200, "<html>", {{"content-type", "text/html"}}),
         true},
        {"first is unavailable", answer(kChats, 502, ""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        first->clearFaults();
        first->log().clear();
        second->clearFaults();
        second->log().clear();
        if (c.firstFault) {
            first->addFault(*c.firstFault);
        }
        const auto apiClient = twoOriginClient();

        const Json chats = run(apiClient->_request("GET", kChats));
        EXPECT_EQ(answeredBy(chats), c.secondAsked ? "second" : "first");
        EXPECT_EQ(asked(*first, kChats), 1u);
        EXPECT_EQ(asked(*second, kChats), c.secondAsked ? 1u : 0u);
        EXPECT_EQ(apiClient->activeOrigin()->toString(), c.secondAsked ? secondOrigin : firstOrigin);
    }
}

TEST_P(OriginsTest, ASlowOriginIsAskedLastForThirtySeconds) {
    const auto clock = std::make_shared<ManualClock>();
    const auto apiClient = twoOriginClient(clock);
    first->addFault(stall(kChats, 2s, 1));
    second->addFault(answer("/health", 503, ""));
    // A probe that finds only the first origin healthy makes it current again.
    const auto makeFirstCurrent = [&] {
        ASSERT_EQ(run(apiClient->probeOrigins(true)).toString(), firstOrigin);
    };

    EXPECT_EQ(answeredBy(run(apiClient->_request("GET", kChats))), "second");
    makeFirstCurrent();

    // Within 30 s the first origin, though current, is asked last.
    clock->advance(29s);
    EXPECT_EQ(answeredBy(run(apiClient->_request("GET", kChats))), "second");
    EXPECT_EQ(asked(*first, kChats), 1u);
    EXPECT_EQ(asked(*second, kChats), 2u);

    // Afterwards it takes its place again.
    makeFirstCurrent();
    clock->advance(2s);
    EXPECT_EQ(answeredBy(run(apiClient->_request("GET", kChats))), "first");
    EXPECT_EQ(asked(*first, kChats), 2u);
    EXPECT_EQ(asked(*second, kChats), 2u);
}

TEST_P(OriginsTest, AHedgedReadFailsWithTheLastFailureWhenNoOriginAnswers) {
    first->addFault(answer(kChats, 503, ""));
    second->addFault(answer(kChats, 200, "[]"));
    const auto apiClient = twoOriginClient();
    // The first fails at once, so the second is asked at once and fails last.
    const auto failure = failureOf<ApiTransportException>(apiClient->_request("GET", kChats));
    EXPECT_EQ(failure.message(), "接口返回了无效响应，请重试");
    EXPECT_EQ(asked(*second, kChats), 1u);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

// --- Probing --------------------------------------------------------------------

TEST_P(OriginsTest, TheProbeChoosesAHealthyOrigin) {
    const QByteArray unhealthy = R"({"status":"ok","transport":"websocket-gateway"})";
    const struct {
        const char* name;
        QByteArray health;
        int status;
        bool firstHealthy;
    } cases[] = {
        {"status ok", R"({"status":"ok"})", 200, true},
        {"the expected transport", R"({"status":"ok","transport":"nestjs-express"})", 200, true},
        {"transport null", R"({"status":"ok","transport":null})", 200, true},
        {"another transport", unhealthy, 200, false},
        {"status down", R"({"status":"down"})", 200, false},
        {"unavailable", R"({"status":"ok"})", 503, false},
        {"not JSON", "ok", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        first->clearFaults();
        second->clearFaults();
        first->addFault(answer("/health", c.status, c.health));
        // The other origin is healthy exactly when the first is not, so the winner is certain.
        if (c.firstHealthy) {
            second->addFault(answer("/health", 503, ""));
        }
        originChanges.clear();
        const auto apiClient = twoOriginClient();
        const QString expected = c.firstHealthy ? firstOrigin : secondOrigin;
        EXPECT_EQ(run(apiClient->probeOrigins()).toString(), expected);
        EXPECT_EQ(apiClient->activeOrigin()->toString(), expected);
        EXPECT_EQ(originChanges, QStringList{expected});
        // Probes carry none of the API headers, the token least of all.
        ASSERT_TRUE(waitUntil([&] { return !first->log().withPath("/health").empty(); }));
        const auto probe = first->log().withPath("/health").back();
        EXPECT_TRUE(customHeaderNames(probe).isEmpty());
        EXPECT_EQ(probe.header("authorization"), std::nullopt);
    }

    first->clearFaults();
    second->clearFaults();
    first->addFault(answer("/health", 200, unhealthy));
    second->addFault(answer("/health", 500, ""));
    EXPECT_EQ(failureOf<ApiTransportException>(twoOriginClient()->probeOrigins()).message(),
              "所有 API 接口暂时不可用，请重试连接");
}

TEST_P(OriginsTest, ARecentSuccessMakesTheProbeUnnecessaryAndCallersShareOne) {
    const auto clock = std::make_shared<ManualClock>();
    const auto apiClient = twoOriginClient(clock);
    const auto probes = [&] { return asked(*first, "/health") + asked(*second, "/health"); };
    // The winner answers late, so every probe sent has arrived before the result.
    first->addFault(answer("/health", 503, ""));
    second->addFault(stall("/health", 100ms));

    // Two callers at once share one probe of both origins.
    auto one = apiClient->probeOrigins();
    auto two = apiClient->probeOrigins();
    const QUrl chosen = run(std::move(one));
    EXPECT_EQ(chosen.toString(), secondOrigin);
    EXPECT_EQ(run(std::move(two)), chosen);
    EXPECT_EQ(probes(), 2u);

    clock->advance(29s);
    EXPECT_EQ(run(apiClient->probeOrigins()), chosen);
    EXPECT_EQ(probes(), 2u);
    run(apiClient->probeOrigins(true));
    EXPECT_EQ(probes(), 4u);
    clock->advance(31s);
    run(apiClient->probeOrigins());
    EXPECT_EQ(probes(), 6u);
}

INSTANTIATE_TEST_SUITE_P(FirstOverHttpAndTls, OriginsTest, ::testing::Values(Transport::Http, Transport::Tls),
                         transportName);

}  // namespace
}  // namespace corvena::apitest

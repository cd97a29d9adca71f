// The sealed envelope between the official client and the TLS test server,
// which opens every envelope with its own code and seals its answers.
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "support/api_test_support.h"

namespace corvena::apitest {
namespace {

using api::ApiException;
using api::ApiTransportException;
using api::RequestOptions;
using namespace std::chrono_literals;

// The client gets the server's transport key here before it seals a request, so the number of
// requests to this path shows when a key was fetched and when a kept one was used.
const QString kTransportPath = QStringLiteral("/v1/security/transport");
// The two texts tell the stages apart: this one means an answer failed its check, the next that no
// usable key could be had and the request was not sent. Both are compared word for word.
const QString kVerificationFailed = QStringLiteral("安全响应校验失败，请重试");
const QString kSecureConnectionUnavailable = QStringLiteral("安全连接暂不可用，请稍后重试");

// Gives each test its own TLS server with one user and a valid session. A test builds its client
// through officialClient() to have requests sealed, then reads back from the server's log how they
// arrived.
class EnvelopeTest : public ApiServerTest {
protected:
    void SetUp() override {
        server = &startServer(false, true);
        const auto& user = server->state().addUser("alice", "Alice");
        token = server->state().createSession(user.id).token;
    }

    // A client whose base is the official origin: the test server.
    std::shared_ptr<api::RuvexApiClient> officialClient(
        std::shared_ptr<const Clock> clock = Clock::system()) {
        // Passing the same origin as base and as official origin is what makes the client seal.
        // The development client further down has the same base but no such options, and its
        // requests stay plain.
        return client(server->tlsOrigin(), token, options(server->tlsOrigin(), std::move(clock)));
    }

    // The last request to the path, which must have come.
    testserver::RecordedRequest lastTo(const QString& path) const {
        // Paths are matched without their query, which the record keeps apart. A missing request
        // throws because a gtest ASSERT can't be used in a function that returns a value, and
        // back() on an empty list is undefined.
        const auto records = server->log().withPath(path);
        if (records.empty()) {
            throw std::logic_error("no request to " + path.toStdString());
        }
        // Returns a copy, so the record stays valid when the log is cleared or grows.
        return records.back();
    }

    // Counts from the last time the log was cleared, or from the start of the test.
    std::size_t keyFetches() const { return server->log().withPath(kTransportPath).size(); }

    TestServer* server = nullptr;
    QString token;
};

TEST_F(EnvelopeTest, ExactlyTheSensitiveRoutesOfTheOfficialOriginAreSealed) {
    // The plain rows mark the edges of the rule: /v1/authority begins with the letters of /v1/auth
    // but is another segment, /v2/auth/session has another version, and the notify, callback,
    // webhook and return routes stay plain although their neighbours under the same prefix are
    // sealed.
    const struct {
        QString method;
        QString path;
        bool sealed;
    } cases[] = {
        {"POST", "/v1/auth/heartbeat", true},
        {"GET", "/v1/auth", true},
        {"GET", "/v1/account/security/status", true},
        {"POST", "/v1/coins/recharge/orders", true},
        {"GET", "/v1/membership/plans", true},
        {"GET", "/v1/advertising/campaigns", true},
        {"POST", "/v1/ecosystem/bind", true},
        {"POST", "/v1/post-boost/orders", true},
        {"POST", "/v1/rewards/claim", true},
        {"POST", "/v1/refunds/requests", true},
        {"POST", "/v1/apple-iap/verify", true},
        {"POST", "/v1/coins/notify", false},
        {"POST", "/v1/membership/orders/callback", false},
        {"POST", "/v1/apple-iap/webhook", false},
        {"GET", "/v1/rewards/return", false},
        {"GET", "/v1/account/notifications", false},
        {"GET", "/v1/coins/return/summary", false},
        {"GET", "/v1/authority", false},
        {"GET", "/v1/chats", false},
        {"GET", "/v1/notifications", false},
        {"GET", "/v2/auth/session", false},
    };
    const auto official = officialClient();
    for (const auto& c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.path).toStdString());
        try {
            run(official->_request(c.method, c.path));
        } catch (const ApiException&) {
            // Unknown routes answer 404: what matters is how the request travelled.
        }
        // The catch above hides how the call ended, but lastTo throws if the request did not
        // arrive, so a call that failed before sending can't pass.
        const auto record = lastTo(c.path);
        EXPECT_EQ(record.sealed(), c.sealed);
        EXPECT_TRUE(record.envelopeError.isEmpty()) << record.envelopeError.toStdString();
        if (c.sealed) {
            // The optional must be checked before it is read. A failed ASSERT leaves the whole
            // test, so later rows and the development client are then not tried.
            ASSERT_TRUE(record.envelope.has_value());
            EXPECT_EQ((*record.envelope)["method"], c.method.toStdString());
            EXPECT_EQ((*record.envelope)["path"], c.path.toStdString());
        }
    }

    // No request to any other server is sealed, the same routes included.
    const auto development = client(server->tlsOrigin(), token);
    // The log still holds the first pass, so the check relies on lastTo returning the newest
    // record. An older one from a sealed row would fail here.
    for (const auto& c : cases) {
        try {
            run(development->_request(c.method, c.path));
        } catch (const ApiException&) {
        }
        EXPECT_FALSE(lastTo(c.path).sealed()) << c.path.toStdString();
    }
}

TEST_F(EnvelopeTest, TheSealedAnswerIsOpenedForTheCaller) {
    const auto official = officialClient();
    const Json answer = run(official->_request("POST", "/v1/auth/heartbeat"));
    EXPECT_EQ(answer["ok"], true);
    const auto record = lastTo("/v1/auth/heartbeat");
    ASSERT_TRUE(record.sealed());
    // The heartbeat needed one key, and opening its answer took no second fetch: the answer is
    // opened with what the request itself carried.
    EXPECT_EQ(keyFetches(), 1u);
}

TEST_F(EnvelopeTest, TheEnvelopeCarriesTheWholeRequest) {
    const QString path = QStringLiteral("/v1/account/devices");
    // Non-ASCII text, a number and a null in a nested list show that the body arrives in the
    // envelope as the same JSON value.
    const Json body = {{"name", "书房"}, {"tags", {1, "二", nullptr}}};
    const struct {
        QString method;
        std::optional<api::QueryItems> query;
        std::optional<Json> body;
        std::optional<QString> key;
        // Where the envelope travels. GET, HEAD and a DELETE without a body put it in a header; a
        // DELETE with a body, PATCH and POST put it in the body, POST even when it has nothing to
        // send.
        QString carrier;
    } cases[] = {
        {"GET", api::QueryItems{{"limit", "5"}, {"cursor", "a b"}}, std::nullopt, std::nullopt, "header"},
        {"HEAD", std::nullopt, std::nullopt, std::nullopt, "header"},
        {"DELETE", std::nullopt, std::nullopt, QStringLiteral("identity_1_2"), "header"},
        {"DELETE", std::nullopt, body, std::nullopt, "body"},
        {"POST", std::nullopt, body, QStringLiteral("coins_1_2"), "body"},
        {"POST", std::nullopt, std::nullopt, std::nullopt, "body"},
        {"PATCH", std::nullopt, body, std::nullopt, "body"},
    };
    const auto official = officialClient();
    for (const auto& c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.carrier).toStdString());
        server->clearFaults();
        // The path is the same in each row, so the old rule is cleared first. HEAD gets 204 and no
        // text, since an answer to HEAD carries no body.
        server->addFault(answer(path, c.method == "HEAD" ? 204 : 200, c.method == "HEAD" ? "" : "{}"));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        run(official->_request(c.method, path, RequestOptions{c.query, c.body, c.key}));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        const auto record = lastTo(path);
        ASSERT_EQ(record.envelopeCarrier, c.carrier);
        ASSERT_TRUE(record.envelope.has_value()) << record.envelopeError.toStdString();
        const Json& sealed = *record.envelope;
        // The envelope must name the target exactly as the URL sent it, escapes included: the
        // first row gives /v1/account/devices?limit=5&cursor=a%20b.
        const QString target = record.query.isEmpty() ? path : path + '?' + record.query;
        if (c.query) {
            EXPECT_EQ(record.query, "limit=5&cursor=a%20b");  // the URL keeps its query
        }
        if (c.carrier == "body") {
            EXPECT_EQ(record.header("content-type"), "application/jose");
        } else {
            EXPECT_TRUE(record.body.isEmpty());
        }
        EXPECT_EQ(sealed["v"], 1);
        EXPECT_EQ(sealed["method"], c.method.toStdString());
        EXPECT_EQ(sealed["path"], target.toStdString());
        // The hash covers the whole header value, "Bearer " included, not the token alone.
        EXPECT_EQ(sealed["auth"], crypto::sha256Hex(("Bearer " + token).toUtf8()).toStdString());
        // A request without a key seals an empty string, and one without a body seals JSON null.
        // The fields are still there to compare.
        EXPECT_EQ(sealed["idempotency"], c.key.value_or(QString()).toStdString());
        EXPECT_EQ(sealed["body"], c.body.value_or(Json()));
        // The stamp follows the client's idea of the server's clock, not the local one read here,
        // so a second of slack is allowed on both sides.
        EXPECT_GE(sealed["iat"].get<qint64>(), before - 1000);
        EXPECT_LE(sealed["iat"].get<qint64>(), after + 1000);
        EXPECT_EQ(sealed["jti"].get<std::string>().size(), 16u);
        EXPECT_EQ(sealed["responseKey"].get<std::string>().size(), 43u);
        // Compares the whole header, so an extra member fails as well as a missing or changed one.
        EXPECT_EQ(*record.envelopeHeader, (Json{{"alg", "RSA-OAEP-256"},
                                                {"enc", "A256GCM"},
                                                {"typ", "corvena-request+jwe"},
                                                {"kid", server->transportKey().kid().toStdString()}}));
        // The bearer token and the key still travel as headers.
        EXPECT_EQ(record.header("authorization"), ("Bearer " + token).toUtf8());
        // Without a key the header must be absent, not empty, unlike the sealed field above.
        EXPECT_EQ(record.header("idempotency-key"), c.key ? std::optional(c.key->toUtf8()) : std::nullopt);
    }
}

TEST_F(EnvelopeTest, ASealedAnswerThatDoesNotVerifyIsATransportFailure) {
    const QString path = QStringLiteral("/v1/account/profile");
    using Tamper = testserver::SealedAnswerTamper;
    const struct {
        const char* name;
        int status;
        QByteArray body;
        // The JSON part replaces members of the sealed answer, such as status 201 on an HTTP 200.
        // The first flag spoils the tag, the second sends the answer unsealed.
        Tamper tamper;
        std::optional<QString> failure;  // of verification; else the mapped answer
        Json answer;
    } cases[] = {
        {"intact", 200, R"({"ok":true})", Tamper{}, std::nullopt, {{"ok", true}}},
        {"changed tag", 200, R"({"ok":true})", Tamper{Json::object(), true, false}, kVerificationFailed, {}},
        {"another status", 200, "{}", Tamper{{{"status", 201}}, false, false}, kVerificationFailed, {}},
        {"another request's jti",
         200,
         "{}",
         Tamper{{{"jti", "AAAAAAAAAAAAAAAA"}}, false, false},
         kVerificationFailed,
         {}},
        {"compressed", 200, "{}", Tamper{{{"zip", "DEF"}}, false, false}, kVerificationFailed, {}},
        {"critical extension", 200, "{}", Tamper{{{"crit", {"exp"}}}, false, false}, kVerificationFailed, {}},
        {"another algorithm", 200, "{}", Tamper{{{"alg", "A256KW"}}, false, false}, kVerificationFailed, {}},
        {"another type", 200, "{}", Tamper{{{"typ", "JWT"}}, false, false}, kVerificationFailed, {}},
        {"plain success",
         200,
         R"({"ok":true})",
         Tamper{Json::object(), false, true},
         kVerificationFailed,
         {}},
        {"no content", 204, "", Tamper{}, std::nullopt, Json::object()},
    };
    const auto official = officialClient();
    std::vector<bool> outcomes;
    official->onTransportOutcome = [&](bool reached) { outcomes.push_back(reached); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearFaults();
        auto rule = answer(path, c.status, c.body);
        rule.tamper = c.tamper;
        server->addFault(rule);
        outcomes.clear();
        if (c.failure) {
            EXPECT_EQ(failureOf<ApiTransportException>(official->_request("GET", path)).message(),
                      *c.failure);
            // An answer that fails its check counts as not reaching the server, although HTTP
            // delivered a 200, and it is reported once.
            EXPECT_EQ(outcomes, std::vector<bool>{false});
        } else {
            EXPECT_EQ(run(official->_request("GET", path)), c.answer);
        }
    }

    // An error may come back plain and is mapped as usual.
    server->clearFaults();
    // The same plain form is refused above for a 200. With a 404 the caller gets the server's own
    // status and message.
    auto plainError = answer(path, 404, R"({"message":"资料不存在"})");
    plainError.tamper = Tamper{Json::object(), false, true};
    server->addFault(plainError);
    const auto failure = failureOf<ApiException>(official->_request("GET", path));
    EXPECT_EQ(failure.statusCode(), 404);
    EXPECT_EQ(failure.message(), "资料不存在");
}

TEST_F(EnvelopeTest, AnUnacceptableKeyDocumentIsRefusedAndFetchedAgainNextTime) {
    // The rows each start from a copy of this. The expiry is judged against the document's own
    // serverTime, not the local date: 2000 is later than 1000, while the first row makes both 1000
    // and is refused.
    const Json good = {{"version", 1},
                       {"jwk", server->transportKey().publicJwk()},
                       {"expiresAt", 2000},
                       {"serverTime", 1000}};
    const auto with = [&](const std::function<void(Json&)>& change) {
        Json document = good;
        change(document);
        return QByteArray::fromStdString(document.dump());
    };
    // The numeric rows sit just outside a limit or far beyond it: -1e19 is below the lowest signed
    // 64-bit value, about -9.22e18; 18446744073709551615 is 2^64 - 1; 9007199254740994 is the next
    // double after 2^53.
    const struct {
        const char* name;
        int status;
        QByteArray body;
    } cases[] = {
        {"expires when issued", 200, with([](Json& d) { d["expiresAt"] = d["serverTime"]; })},
        {"a signing key", 200, with([](Json& d) { d["jwk"]["use"] = "sig"; })},
        {"an empty kid", 200, with([](Json& d) { d["jwk"]["kid"] = ""; })},
        {"another version", 200, with([](Json& d) { d["version"] = 2; })},
        {"another key type", 200, with([](Json& d) { d["jwk"]["kty"] = "EC"; })},
        {"no modulus", 200, with([](Json& d) { d["jwk"].erase("n"); })},
        {"a short modulus", 200, with([](Json& d) { d["jwk"]["n"] = "AQAB"; })},
        {"times as text", 200, with([](Json& d) { d["serverTime"] = "1000"; })},
        // Past what a 64-bit clock offset holds.
        {"a server time beyond 64 bits", 200, with([](Json& d) {
             // The expiry is raised as well, so it stays later than the server time and the
             // refusal can only come from the size of the numbers.
             d["serverTime"] = 1e300;
             d["expiresAt"] = 2e300;
         })},
        {"a server time far below zero", 200, with([](Json& d) { d["serverTime"] = -1e19; })},
        {"an expiry beyond 64 bits", 200, with([](Json& d) { d["expiresAt"] = 18446744073709551615ULL; })},
        {"an expiry just past 2^53", 200, with([](Json& d) { d["expiresAt"] = 9007199254740994.0; })},
        {"not an object", 200, "[]"},
        {"not JSON", 200, "<html>"},
        {"unavailable", 404, R"({"message":"no"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client holds no key from the row before, so its first request must fetch one.
        const auto official = officialClient();
        server->clearFaults();
        server->log().clear();
        auto rule = answer(kTransportPath, c.status, c.body);
        // The bad document is served once. The second fetch gets the server's real key, which lets
        // the retry below succeed.
        rule.uses = 1;
        server->addFault(rule);
        const auto failure =
            failureOf<ApiTransportException>(official->_request("POST", "/v1/auth/heartbeat"));
        EXPECT_EQ(failure.message(), kSecureConnectionUnavailable);
        // Without a key the request is held back, not sent in plain form.
        EXPECT_TRUE(server->log().withPath("/v1/auth/heartbeat").empty());
        // Nothing of the failed fetch stays behind: the next request fetches afresh and succeeds.
        EXPECT_EQ(run(official->_request("POST", "/v1/auth/heartbeat"))["ok"], true);
        EXPECT_EQ(keyFetches(), 2u);
    }
}

TEST_F(EnvelopeTest, KeysAreSharedRenewedAfterFiveMinutesAndWhenTheServerRotates) {
    const auto clock = std::make_shared<ManualClock>();
    const auto official = officialClient(clock);

    // Concurrent requests share one fetch.
    auto one = official->_request("POST", "/v1/auth/heartbeat");
    // Both requests are created before either is run to its end, so the second finds the first
    // one's fetch still under way.
    auto two = official->_request("GET", "/v1/account/no-such-route");
    run(std::move(one));
    EXPECT_THROW(run(std::move(two)), ApiException);  // 404: no such route on the test server
    EXPECT_EQ(keyFetches(), 1u);

    clock->advance(299s);
    run(official->_request("POST", "/v1/auth/heartbeat"));
    EXPECT_EQ(keyFetches(), 1u);
    // Now 301 s after the fetch, past the five minutes; at 299 s the key was still good. Its use
    // at 299 s did not extend its life, which counts from the fetch.
    clock->advance(2s);
    run(official->_request("POST", "/v1/auth/heartbeat"));
    EXPECT_EQ(keyFetches(), 2u);

    // A rotated key: the request meets 409, the next one fetches the new key.
    server->rotateTransportKey();
    // The client hands the 409 to the caller and does not repeat the request itself, so the count
    // stays at 2. It does drop the old key: the clock has not moved, yet the next request fetches
    // again.
    const auto expired = failureOf<ApiException>(official->_request("POST", "/v1/auth/heartbeat"));
    EXPECT_EQ(expired.statusCode(), 409);
    EXPECT_EQ(keyFetches(), 2u);
    EXPECT_EQ(run(official->_request("POST", "/v1/auth/heartbeat"))["ok"], true);
    EXPECT_EQ(keyFetches(), 3u);
}

TEST_F(EnvelopeTest, TheTimeStampFollowsTheServersClock) {
    // Set before the first request, because the client learns the server's time from the key
    // document.
    server->setClockSkew(std::chrono::hours(2));
    const auto official = officialClient();
    EXPECT_EQ(run(official->_request("POST", "/v1/auth/heartbeat"))["ok"], true);
    const qint64 iat = (*lastTo("/v1/auth/heartbeat").envelope)["iat"].get<qint64>();
    // The bound lies halfway: a stamp from the local clock would be near now, one from the
    // server's near now plus 7,200,000 ms, and the test asks for more than 3,600,000.
    EXPECT_GT(iat, QDateTime::currentMSecsSinceEpoch() + 3600 * 1000);
}

TEST_F(EnvelopeTest, ARateLimitedKeyFetchIsTheCallersAnswer) {
    api::RateLimitEvents events;
    int notices = 0;
    QObject::connect(&events, &api::RateLimitEvents::notice, [&] { ++notices; });
    auto clientOptions = options(server->tlsOrigin());
    // The client keeps a pointer to events, which is declared earlier and so outlives it.
    clientOptions.rateLimitEvents = &events;
    const auto official = client(server->tlsOrigin(), token, clientOptions);
    auto limited = answer(kTransportPath, 429, R"({"retryAfterSeconds":30})");
    limited.uses = 1;
    server->addFault(limited);

    // Unlike the other failed key fetches, a 429 is not turned into the "secure connection" text:
    // status and waiting time reach the caller as if its own request had been limited.
    const auto failure = failureOf<ApiException>(official->_request("POST", "/v1/coins/recharge/orders"));
    EXPECT_EQ(failure.statusCode(), 429);
    EXPECT_EQ(failure.retryAfter(), 30);
    // One notice, though the limit met the key fetch and not the order itself.
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(server->log().withPath("/v1/coins/recharge/orders").empty());
    EXPECT_EQ(run(official->_request("POST", "/v1/auth/heartbeat"))["ok"], true);
}

// Plain http is only ever a loopback host: an official origin there is a
// development server, and its account routes go unsealed instead of failing.
TEST_F(ApiServerTest, AnOfficialOriginOnLoopbackHttpIsADevelopmentServer) {
    // Uses the base fixture, since EnvelopeTest would start a TLS server.
    TestServer& server = startServer(Transport::Http);
    const QString userId = server.state().addUser(QStringLiteral("alice"), QStringLiteral("Alice")).id;
    const QString token = server.state().createSession(userId).token;
    // Base and official origin are equal, as in officialClient(), so the plain http loopback
    // address alone makes the difference.
    const auto official = client(server.httpOrigin(), token, options(server.httpOrigin()));
    EXPECT_EQ(run(official->_request("POST", "/v1/auth/heartbeat"))["ok"], true);
    const auto requests = server.log().withPath(u"/v1/auth/heartbeat"_qs);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests.front().sealed());
    // No key was asked for at all: the client chose to send plainly from the start, not after a
    // failed fetch.
    EXPECT_TRUE(server.log().withPath(u"/v1/security/transport"_qs).empty());
}

}  // namespace
}  // namespace corvena::apitest

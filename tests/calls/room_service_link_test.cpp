// A meeting member's socket to the local server's room service: it joins
// with the token in its first frame, hands on what the service pushes, keeps
// a renewed token for its next attempts, reconnects after a drop or a silence,
// is lost when the service stays away, and ends at once on a refused token.
#include "core/calls/room_service_link.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "room_service_hub.h"
#include "server_state_meetings.h"
#include "support/api_test_support.h"

namespace corvena::calls {
namespace {

using apitest::waitUntil;
using Health = RoomServiceLink::Health;

// What one link reported, in order.
struct Seen {
    // Holds signal names in the order the link emitted them. Some tests compare the whole list, so
    // a repeated or extra signal fails them, not only a missing one.
    std::vector<std::string> events;
    // Kept apart from events, so that pushed states do not disturb the exact comparisons of the
    // event list.
    std::vector<QJsonObject> states;

    bool has(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

// Runs a local server with one token for room-1 that has already joined over HTTP. The tests then
// open links with that token and steer the service from its own side through desk() and service().
class RoomServiceLinkTest : public apitest::ApiServerTest {
protected:
    void SetUp() override {
        server = &startServer(apitest::Transport::Http);
        // Both timings are cut to fractions of a second, so that repeated pings and a silent
        // service show up within a test's wait.
        service().setPingTimings(std::chrono::milliseconds(50), std::chrono::milliseconds(300));
        token =
            desk().issueRoomToken(QStringLiteral("room-1"), QStringLiteral("u1"), QStringLiteral("林晓"), 7);
        // A fatal failure in SetUp keeps the test body from running, so no test starts with a
        // token that has not joined.
        ASSERT_EQ(roomRequest("join", token).status, 200);
    }

    testserver::MeetingDesk& desk() { return testserver::meetingDesk(*server); }
    testserver::RoomServiceHub& service() { return testserver::roomService(*server); }

    // Calls the server's handler directly rather than over the network, so the response is there
    // on return. The body is taken by value because the token is written into it, replacing any
    // token the caller had put there.
    testserver::ServerResponse roomRequest(const char* action, const QString& roomToken,
                                           testserver::Json body = testserver::Json::object()) {
        body["token"] = roomToken.toStdString();
        testserver::ServerRequest request;
        request.method = "POST";
        request.path = QStringLiteral("/v1/rtc/room/") + QLatin1String(action);
        request.target = request.path;
        request.body = QByteArray::fromStdString(body.dump());
        request.headers = {{"content-type", "application/json"}};
        return server->handle(request).response;
    }

    // The connected lambdas hold a reference to seen, so it must outlive the link. The tests
    // declare Seen first, which makes the link the first of the two to be destroyed.
    std::unique_ptr<RoomServiceLink> makeLink(Seen& seen) {
        RoomLinkTimings timings;
        // The waits between attempts run from 50 to 200 ms, well below the 1500 ms after which the
        // link is lost, so there is time for several attempts. The last test counts on at least
        // two.
        timings.lostAfter = std::chrono::milliseconds(1500);
        timings.firstRetry = std::chrono::milliseconds(50);
        timings.longestRetry = std::chrono::milliseconds(200);
        auto link = std::make_unique<RoomServiceLink>(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/rtc/room/socket").arg(server->httpPort())), timings);
        const auto note = [&seen](const char* event) {
            return [&seen, event] { seen.events.push_back(event); };
        };
        QObject::connect(link.get(), &RoomServiceLink::connected, note("connected"));
        QObject::connect(link.get(), &RoomServiceLink::reconnecting, note("reconnecting"));
        QObject::connect(link.get(), &RoomServiceLink::reconnected, note("reconnected"));
        QObject::connect(link.get(), &RoomServiceLink::lost, note("lost"));
        QObject::connect(link.get(), &RoomServiceLink::refused, note("refused"));
        QObject::connect(link.get(), &RoomServiceLink::stateReceived,
                         [&seen](const QJsonObject& state) { seen.states.push_back(state); });
        return link;
    }

    apitest::TestServer* server = nullptr;
    QString token;
};

TEST_F(RoomServiceLinkTest, JoinsWithTheTokenInItsFirstFrameAndHandsOnEachPushedState) {
    Seen seen;
    auto link = makeLink(seen);
    link->open(token);
    // Waits for both because the checks below read states[0], which does not exist until the first
    // push has arrived.
    ASSERT_TRUE(waitUntil([&] { return seen.has("connected") && !seen.states.empty(); }));
    EXPECT_EQ(link->health(), Health::connected);
    EXPECT_TRUE(seen.states[0].value(QStringLiteral("present")).toBool());
    const auto& joined = service().links().back();
    EXPECT_EQ(joined.token, token);
    EXPECT_FALSE(joined.url.toString().contains(token)) << "the token stays out of the address";
    EXPECT_TRUE(joined.url.query().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return service().links().back().pongs >= 2; })) << "pings are answered";

    // The change is made over HTTP, not through the link, so the second state can reach the link
    // only as a push from the service.
    ASSERT_EQ(
        roomRequest("track", token, {{"source", "microphone"}, {"published", true}, {"muted", true}}).status,
        200);
    ASSERT_TRUE(waitUntil([&] { return seen.states.size() == 2; }));
    const QJsonArray tracks = seen.states[1].value(QStringLiteral("tracks")).toArray();
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_TRUE(tracks[0].toObject().value(QStringLiteral("muted")).toBool());
    EXPECT_EQ(service().links().size(), 1U) << "one socket while nothing went wrong";
    EXPECT_EQ(seen.events, std::vector<std::string>{"connected"});
}

// The case that revokes the fixture's token comes last, since that token cannot join again
// afterwards.
TEST_F(RoomServiceLinkTest, ARefusedTokenEndsTheLinkAtOnceWithoutAnotherAttempt) {
    struct Case {
        const char* what;
        bool revokeWhileOpen;
    };
    for (const Case& test : {Case{"a made-up token", false}, Case{"a token taken back while open", true}}) {
        SCOPED_TRACE(test.what);
        Seen seen;
        auto link = makeLink(seen);
        // Counted before opening, so that only this case's socket is measured. A refused join is
        // counted as well: the made-up token also has to raise the count by exactly one.
        const std::size_t before = service().links().size();
        link->open(test.revokeWhileOpen ? token : QStringLiteral("lk-made-up"));
        if (test.revokeWhileOpen) {
            // Revoking before the link is connected would only repeat the first case, a refusal at
            // the join.
            ASSERT_TRUE(waitUntil([&] { return seen.has("connected"); }));
            desk().revokeToken(token);
        }
        ASSERT_TRUE(waitUntil([&] { return seen.has("refused"); }));
        EXPECT_EQ(link->health(), Health::refused);
        EXPECT_FALSE(seen.has("reconnecting"));
        EXPECT_FALSE(seen.has("lost"));
        EXPECT_EQ(service().links().size(), before + 1);
    }
}

TEST_F(RoomServiceLinkTest, ARenewedTokenIsKeptAndTheNextAttemptJoinsWithIt) {
    Seen seen;
    auto link = makeLink(seen);
    link->open(token);
    ASSERT_TRUE(waitUntil([&] { return seen.has("connected"); }));
    // Longer tokens from now on: the one in use is past half its life and the service renews it.
    desk().setTokenLifetime(4 * testserver::MeetingDesk::kTokenSeconds);
    // With the new lifetime at four times kTokenSeconds, a token issued for kTokenSeconds has at
    // most a quarter of it left, which is under half. The link takes over the renewed token while
    // its socket stays open.
    ASSERT_TRUE(waitUntil([&] { return link->token() != token; }));
    const QString renewed = link->token();
    EXPECT_TRUE(desk().grantOf(renewed));
    // With the old token revoked, an attempt that still used it would be refused, so coming back
    // proves that the renewed one was sent.
    desk().revokeToken(token);

    service().dropAll();
    ASSERT_TRUE(waitUntil([&] { return seen.has("reconnected"); }));
    EXPECT_EQ(seen.events, (std::vector<std::string>{"connected", "reconnecting", "reconnected"}));
    EXPECT_EQ(service().links().back().token, renewed);
    EXPECT_EQ(link->health(), Health::connected);
}

TEST_F(RoomServiceLinkTest, ALinkDroppedOrSilencedComesBackAndOneThatStaysAwayIsLost) {
    struct Case {
        const char* what;
        // The dropped case needs no recovery step, because the service goes on accepting sockets
        // after dropAll. Silence lasts until it is switched off.
        std::function<void(testserver::RoomServiceHub&)> outage, recovery;
    };
    const std::vector<Case> cases = {
        {"the socket dropped", [](auto& hub) { hub.dropAll(); }, [](auto&) {}},
        {"the service silent", [](auto& hub) { hub.setSilent(true); },
         [](auto& hub) { hub.setSilent(false); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Seen seen;
        auto link = makeLink(seen);
        link->open(token);
        ASSERT_TRUE(waitUntil([&] { return seen.has("connected"); }));
        test.outage(service());
        // Recovery has to wait for this. If the silence ended before the link noticed it, there
        // would be no reconnection to observe.
        ASSERT_TRUE(waitUntil([&] { return seen.has("reconnecting"); }));
        EXPECT_EQ(link->health(), Health::reconnecting);
        test.recovery(service());
        ASSERT_TRUE(waitUntil([&] { return seen.has("reconnected"); }));
        EXPECT_EQ(link->health(), Health::connected);
        EXPECT_FALSE(seen.has("lost"));
    }

    // Silent for good: reconnecting, a few attempts, then lost.
    Seen seen;
    auto link = makeLink(seen);
    link->open(token);
    ASSERT_TRUE(waitUntil([&] { return seen.has("connected"); }));
    // Taken after connecting, so this link's first socket is already included. With a count of 5
    // here, the check below needs at least 7, that is two further attempts.
    const std::size_t before = service().links().size();
    service().setSilent(true);
    ASSERT_TRUE(waitUntil([&] { return seen.has("lost"); }));
    EXPECT_EQ(seen.events, (std::vector<std::string>{"connected", "reconnecting", "lost"}));
    EXPECT_EQ(link->health(), Health::lost);
    EXPECT_GT(service().links().size(), before + 1) << "it tried again before giving up";
    service().setSilent(false);
}

}  // namespace
}  // namespace corvena::calls

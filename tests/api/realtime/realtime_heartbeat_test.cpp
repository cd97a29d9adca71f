// The presence heartbeat against the test server: what it sends, when the
// app's lifecycle lets it, the 45-second rule and its failures.
#include "core/api/endpoints/account_endpoints.h"
#include "core/api/realtime/presence_heartbeat.h"
#include "platform/app_lifecycle.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using api::PresenceHeartbeat;
using State = AppLifecycle::State;
using namespace std::chrono_literals;

// Counts heartbeats where the client is asked to send them and compares the count with what the
// server logged. Each test builds one heartbeat over a counting wrapper around the real client,
// moves a manual clock and fires the repeating timer by hand. Lifecycle changes are passed in by a
// direct call or through the lifecycle's signal. Requests really travel to the server, so a test
// settles, which means waiting for the wrapper's in-flight count to reach zero, before it relies
// on a request having ended.
const QString kHeartbeat = QStringLiteral("/v1/auth/heartbeat");

// The account endpoints over the real client, with a count of the requests
// made and still under way.
class CountingRequester final : public api::AccountEndpoints {
public:
    explicit CountingRequester(std::shared_ptr<api::RuvexApiClient> inner) : _inner(std::move(inner)) {}

    // The counters go up before the first suspension, and a QCoro task starts running when it is
    // called, so a test can read calls right after whatever caused the send.
    QCoro::Task<Json> _request(QString method, QString path, api::RequestOptions options = {}) override {
        ++calls;
        ++inFlight;
        // The copy in the coroutine frame keeps the client alive across the await. The wrapper
        // itself must live as long, because inFlight is written afterwards.
        const auto inner = _inner;
        std::optional<Json> answer;
        std::exception_ptr failure;
        try {
            auto requesting = inner->_request(std::move(method), std::move(path), std::move(options));
            answer = co_await std::move(requesting);
        } catch (...) {
            // Kept instead of rethrown here, so that success and failure both pass the decrement
            // below. Without it settle would never see zero after a failed request.
            failure = std::current_exception();
        }
        --inFlight;
        if (failure) {
            std::rethrow_exception(failure);
        }
        // A failed request has already thrown above, so the answer is present here.
        co_return Json(*answer);
    }

    // Passed on without counting, so settle does not wait for these exchanges.
    QCoro::Task<api::HttpResponse> _exchange(api::HttpRequest request,
                                             api::ExchangeLimits limits = {}) override {
        return _inner->_exchange(std::move(request), std::move(limits));
    }

    int calls = 0;
    int inFlight = 0;

private:
    std::shared_ptr<api::RuvexApiClient> _inner;
};

class PresenceHeartbeatTest : public ApiServerTest {
protected:
    void SetUp() override {
        server = &startServer(Transport::Http);
        const QString userId = server->state().addUser(QStringLiteral("bob"), QStringLiteral("Bob")).id;
        token = server->state().createSession(userId).token;
        requester = std::make_shared<CountingRequester>(client(server->httpOrigin(), token));
    }

    // The heartbeat goes before the base class clears up, so it cannot start another request
    // during that.
    void TearDown() override {
        _heartbeat.reset();
        ApiServerTest::TearDown();
    }

    // Without a lifecycle the heartbeat sends from its constructor, so the first call is already
    // counted when this returns. The reference holds until the next makeHeartbeat or TearDown.
    PresenceHeartbeat& makeHeartbeat(AppLifecycle* lifecycle = nullptr) {
        _heartbeat = std::make_unique<PresenceHeartbeat>(requester, lifecycle,
                                                         api::PresenceHeartbeatOptions{clock, timers});
        return *_heartbeat;
    }

    // Waits until no heartbeat is under way.
    void settle() {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return requester->inFlight == 0; }));
    }

    // The periodic tick (the heartbeat's only timer).
    void tick() {
        // The timer is checked before it is fired, so a second timer, another interval or a
        // single-shot timer fails here.
        const auto live = timers->live();
        ASSERT_EQ(live.size(), 1U);
        ASSERT_EQ(live.front()->delay, PresenceHeartbeat::interval);
        ASSERT_TRUE(live.front()->repeating);
        ManualTimers::fire(live.front());
    }

    TestServer* server = nullptr;
    QString token;
    std::shared_ptr<CountingRequester> requester;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();

private:
    std::unique_ptr<PresenceHeartbeat> _heartbeat;
};

TEST_F(PresenceHeartbeatTest, SendsAtOnceThenOnEveryTickWithTheSession) {
    auto& heartbeat = makeHeartbeat();
    EXPECT_EQ(requester->calls, 1);
    EXPECT_TRUE(heartbeat.isRunning());
    settle();
    // The clock has not moved since the first send, so a resume at this moment would send nothing.
    tick();  // the tick ignores the 45-second rule
    settle();
    EXPECT_EQ(requester->calls, 2);

    const auto records = server->log().withPath(kHeartbeat);
    ASSERT_EQ(records.size(), 2U);
    for (const auto& record : records) {
        EXPECT_EQ(record.method, "POST");
        // The body stays empty; the bearer token alone tells the server whose heartbeat it is.
        EXPECT_TRUE(record.body.isEmpty());
        EXPECT_EQ(record.header("authorization"), "Bearer " + token.toUtf8());
    }
}

TEST_F(PresenceHeartbeatTest, FollowsTheLifecycleAndTheFortyFiveSecondRule) {
    const struct {
        const char* what;
        // Applied before the step's state or tick, so the steps add up. The sends fall at 0, 50,
        // 52 and 112 seconds: the resume at 30 comes too early after 0, and the one at 51 too
        // early after 50.
        std::chrono::milliseconds advance;
        std::optional<State> state;  // absent: a tick
        int calls;                   // sent so far
        bool running;
    } steps[] = {
        {"resumed 30 s after the first send", 30s, State::resumed, 1, true},
        {"inactive changes nothing", 0s, State::inactive, 1, true},
        {"resumed 50 s after the last send", 20s, State::resumed, 2, true},
        {"hidden stops the timer", 0s, State::hidden, 2, false},
        {"resumed at once restarts the timer without sending", 1s, State::resumed, 2, true},
        {"the tick sends regardless", 1s, std::nullopt, 3, true},
        {"paused stops the timer", 0s, State::paused, 3, false},
        {"detached keeps it stopped", 0s, State::detached, 3, false},
        {"resumed a minute later sends", 60s, State::resumed, 4, true},
    };
    auto& heartbeat = makeHeartbeat();
    settle();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        clock->advance(step.advance);
        if (step.state) {
            heartbeat.didChangeAppLifecycleState(*step.state);
        } else {
            tick();
        }
        settle();
        EXPECT_EQ(requester->calls, step.calls);
        EXPECT_EQ(heartbeat.isRunning(), step.running);
        // Stopping has to remove the timer, not just ignore its ticks.
        EXPECT_EQ(timers->live().size(), step.running ? 1U : 0U);
    }
    // The first send is included, so the server saw as many heartbeats as the wrapper counted.
    EXPECT_EQ(server->log().withPath(kHeartbeat).size(), 4U);
}

TEST_F(PresenceHeartbeatTest, WaitsForTheForegroundAndHearsNothingAfterDispose) {
    AppLifecycle lifecycle;  // no window: detached
    auto& heartbeat = makeHeartbeat(&lifecycle);
    EXPECT_EQ(requester->calls, 0);
    EXPECT_FALSE(heartbeat.isRunning());

    // The count is read straight after the emit, with no event loop in between, so the signal must
    // be handled directly.
    emit lifecycle.stateChanged(State::resumed);
    EXPECT_EQ(requester->calls, 1);
    EXPECT_TRUE(heartbeat.isRunning());
    settle();

    heartbeat.dispose();
    EXPECT_TRUE(timers->live().empty());
    // Well past 45 seconds, so that rule cannot be what keeps the resumes below from sending.
    clock->advance(120s);
    emit lifecycle.stateChanged(State::hidden);
    emit lifecycle.stateChanged(State::resumed);
    // Dispose must shut both ways in, the signal and this direct call.
    heartbeat.didChangeAppLifecycleState(State::resumed);
    EXPECT_EQ(requester->calls, 1);
    EXPECT_TRUE(timers->live().empty());
}

TEST_F(PresenceHeartbeatTest, FailuresAreIgnoredAndASendUnderWayIsNotDoubled) {
    FaultRule slowFailure = answer(kHeartbeat, 503, "");
    // The fault covers the first request alone; the later tick gets the server's normal answer.
    slowFailure.uses = 1;
    // Keeps the first request under way long enough for the tick below to meet it.
    slowFailure.delay = 50ms;
    server->addFault(slowFailure);

    makeHeartbeat();
    EXPECT_EQ(requester->calls, 1);
    tick();  // while the first is under way
    EXPECT_EQ(requester->calls, 1);
    settle();

    // tick also checks that the repeating timer survived the 503. This send goes through because
    // the failed one no longer counts as under way.
    tick();
    settle();
    EXPECT_EQ(requester->calls, 2);
    EXPECT_EQ(server->log().withPath(kHeartbeat).size(), 2U);
}

}  // namespace
}  // namespace corvena::apitest

// The splash advertisement: inert on the desktop host, and, for a host that
// opens an attempt, its stages and their telemetry against the local server.
#include "core/payments/splash_ads.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/api/api_exceptions.h"
#include "core/api/async_result.h"
#include "core/api/media/telemetry_queues.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/storage/preferences_store.h"
#include "reward_desk.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using payments::SplashAdsController;
using payments::SplashAdTelemetry;
using namespace std::chrono_literals;

// With no attempt opened, play has nothing to show and an event has no attempt to belong to, so
// the report callback stays at zero calls. Calling play or dispose a second time must be harmless.
TEST(SplashAdsControllerTest, OnTheDesktopPlayEndsAtOnceAndNothingIsReported) {
    int reported = 0;
    auto clock = std::make_shared<ManualClock>();
    SplashAdsController splash([&](const Json&) { ++reported; }, clock);
    // The manual clock is never advanced here, so both plays have to finish without time passing
    // on it.
    corvena::testing::waitForTask(splash.play());
    corvena::testing::waitForTask(splash.play());
    splash.event(QStringLiteral("shown"));
    splash.dispose();
    splash.dispose();
    EXPECT_TRUE(splash.disposed());
    EXPECT_EQ(reported, 0);
}

// Follows one attempt from beginAttempt to closed. Five calls leave two reports: a repeated stage
// and a stage after closed are both dropped.
TEST(SplashAdsControllerTest, AnAttemptReportsEachStageOnceUntilItEnds) {
    std::vector<Json> events;
    auto clock = std::make_shared<ManualClock>();
    SplashAdsController splash([&](const Json& event) { events.push_back(event); }, clock);
    splash.beginAttempt(QStringLiteral("attempt-1"));
    clock->advance(1500ms);
    // The code is filtered, not rejected: spaces, the slash and the Chinese characters go, while
    // letters, digits, colon, dot, hyphen and underscore stay, which gives E403:x.y-z_.
    splash.event(QStringLiteral("presenting"), {}, QStringLiteral("E 40/3 错误:x.y-z_"));
    // A dropped repeat must not use up a sequence number, so closed below still gets 1.
    splash.event(QStringLiteral("presenting"));
    EXPECT_TRUE(splash.adVisible());
    // With the earlier 1500 ms the clock now stands at 661,500 ms, past the limit, so the second
    // report carries kMaxElapsedMs instead of the real time.
    clock->advance(std::chrono::minutes(11));
    // The 100 characters given as the code are all allowed ones, so only the length limit applies
    // and 64 remain.
    splash.event(QStringLiteral("closed"), QStringLiteral("user"), QString(100, QLatin1Char('a')));
    splash.event(QStringLiteral("shown"));
    EXPECT_FALSE(splash.adVisible());
    // An assertion that stops the test, because the lines below index both events.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0]["sequence"], 0);
    EXPECT_EQ(events[0]["stage"], "presenting");
    EXPECT_EQ(events[0]["platform"], "android");
    EXPECT_EQ(events[0]["elapsedMs"], 1500);
    EXPECT_EQ(events[0]["sdkCode"], "E403:x.y-z_");
    EXPECT_EQ(events[0]["reason"], "");
    EXPECT_EQ(events[1]["sequence"], 1);
    EXPECT_EQ(events[1]["elapsedMs"], SplashAdsController::kMaxElapsedMs);
    EXPECT_EQ(events[1]["sdkCode"].get<std::string>().size(), 64U);
    // Compares the key order as well as the names, so it holds only while Json keeps insertion
    // order. A sorted object would put elapsedMs right after attemptId.
    std::vector<std::string> keys;
    for (const auto& [key, value] : events[0].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"attemptId", "sequence", "stage", "platform", "elapsedMs",
                                              "observedAt", "reason", "sdkCode"}));
}

// Runs SplashAdTelemetry against a local server with a real preferences file, while timers and the
// client version stay under the test's control. The telemetry is built by make, not in SetUp, so
// each test decides first whether the version is known.
class SplashTelemetryTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        meId = server->state().addUser(QStringLiteral("tester"), QStringLiteral("测试者")).id;
        token = server->state().createSession(meId).token;
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("prefs.json")));
    }
    // The order matters. The telemetry goes first, while the preferences and timers it uses still
    // exist. Setting the version then releases a loadVersion call that is still waiting, as after
    // make(false), and the queued calls run before the server is taken down.
    void TearDown() override {
        telemetry.reset();
        version->setValue(QString());
        corvena::testing::settleQueuedCalls();
        ApiServerTest::TearDown();
    }
    // Builds the telemetry and keeps it in the fixture, so the returned reference is good until
    // the next make or TearDown. With versionKnown false the version stays pending, and only the
    // version time limit can end the wait.
    SplashAdTelemetry& make(bool versionKnown = true) {
        payments::SplashTelemetryServices services;
        services.origin = server->httpOrigin();
        services.token = token;
        services.preferences = preferences.get();
        services.createClient = [this](const QString& origin, const QString& bearer) {
            return api::RuvexApiClient::create(bearer, origin, options(), false);
        };
        if (versionKnown) {
            version->setValue(QStringLiteral("3.2.0+320"));
        }
        // The member version is read before the coroutine suspends. After that only the local
        // waiting is used, which lives in the coroutine's own frame.
        services.loadVersion = [this]() -> QCoro::Task<QString> {
            auto waiting = api::AsyncResult<QString>::wait(version);
            co_return co_await waiting;
        };
        services.timers = timers;
        telemetry = std::make_unique<SplashAdTelemetry>(std::move(services));
        return *telemetry;
    }
    // The attempt id and sequence together form the event id the server stores: a1 with sequence 0
    // becomes a1:0. No clientVersion is given, since the telemetry has to add it.
    static Json event(int sequence) {
        return Json{
            {"attemptId", "a1"},
            {"sequence", sequence},
            {"stage", "shown"},
            {"observedAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()}};
    }
    // Waits until a timer with the flush delay is live, then fires it by hand, so no real delay
    // passes. Timers are told apart by their delay alone. A failed assertion leaves only this
    // helper, and the calling test goes on.
    void flushAfter() {
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& timer : timers->live()) {
                if (timer->delay == SplashAdTelemetry::kFlushDelay) {
                    ManualTimers::fire(timer);
                    return true;
                }
            }
            return false;
        }));
    }
    // A reference into the running server's own list, so each call sees what has arrived so far.
    // It needs the server that SetUp starts.
    std::vector<Json>& stored() { return testserver::RewardDesk::of(*server).splashEvents; }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString meId;
    QString token;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<api::AsyncResult<QString>> version = std::make_shared<api::AsyncResult<QString>>();
    // Declared last so that it is destroyed before the preferences, to which it holds a plain
    // pointer.
    std::unique_ptr<SplashAdTelemetry> telemetry;
};

TEST_F(SplashTelemetryTest, EventsAreStampedQueuedAndSentInABatch) {
    auto& splash = make();
    // The queue key hashes the origin, a colon and the token, so another account or server gets a
    // queue of its own and the token does not appear in the key.
    const std::string expectedKey =
        "corvena_splash_queue_v1:" +
        crypto::sha256Hex((server->httpOrigin() + QStringLiteral(":") + token).toUtf8())
            .toLower()
            .toStdString();
    EXPECT_EQ(splash.storedKey(), expectedKey);
    splash.record(event(0));
    splash.record(event(1));
    // Both events must be in the stored queue before the flush fires, or the batch might hold only
    // the first.
    ASSERT_TRUE(waitUntil([&] {
        const auto queued = preferences->value(expectedKey);
        return queued && queued->size() == 2;
    }));
    flushAfter();
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }));
    EXPECT_EQ(stored()[0]["clientVersion"], "3.2.0+320");
    EXPECT_EQ(stored()[0]["eventId"], "a1:0");
    EXPECT_EQ(stored()[1]["eventId"], "a1:1");
}

// Calls send directly with a stored batch, so each server answer can be tied to its exception and
// to what becomes of the queue.
TEST_F(SplashTelemetryTest, APartlyStoredBatchFailsAndA403EndsTheRun) {
    auto& splash = make(false);
    // The version did not come within 500 ms.
    for (const auto& timer : timers->live()) {
        // Firing the limit ends the wait for the version. Events recorded from then on carry an
        // empty clientVersion instead of being held back.
        if (timer->delay == SplashAdTelemetry::kVersionLimit) {
            ManualTimers::fire(timer);
        }
    }
    splash.record(event(0));
    ASSERT_TRUE(waitUntil([&] { return preferences->value(splash.storedKey()).has_value(); }));
    EXPECT_EQ((*preferences->value(splash.storedKey()))[0]["clientVersion"], "");
    // A copy of the queue, so both sends below use the same single event whatever happens to the
    // stored one.
    const Json batch = *preferences->value(splash.storedKey());

    // Fewer accepted than sent: the batch fails, so the queue keeps it.
    server->addFault(FaultRule{.method = "POST",
                               .pathPattern = QStringLiteral("/v1/telemetry/splash/batch"),
                               .uses = 1,
                               .status = 200,
                               .body = QByteArrayLiteral("{\"persisted\":true,\"accepted\":0}")});
    // A 200 answer is not enough: one event was sent and zero were accepted. The failure is not
    // final, so the run stays open.
    EXPECT_THROW(run(splash.send(batch)), StateException);
    EXPECT_FALSE(splash.ended());

    server->addFault(FaultRule{.method = "POST",
                               .pathPattern = QStringLiteral("/v1/telemetry/splash/batch"),
                               .uses = 1,
                               .status = 403,
                               .body = QByteArrayLiteral("{\"error\":\"禁止访问\"}")});
    // A 403 is final: the run ends and its stored queue is removed.
    EXPECT_THROW(run(splash.send(batch)), api::ApiException);
    EXPECT_TRUE(splash.ended());
    EXPECT_FALSE(preferences->contains(splash.storedKey()));
    splash.record(event(1));
    // Gives a late write the chance to happen, so that the missing key proves the event was
    // ignored.
    corvena::testing::settleQueuedCalls();
    EXPECT_FALSE(preferences->contains(splash.storedKey()));
    // The two requests are the two direct sends. Both were answered by faults, so the server
    // stored nothing, and the last record caused no third request.
    EXPECT_EQ(server->log().withPath(QStringLiteral("/v1/telemetry/splash/batch")).size(), 2U);
    EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace corvena::apitest

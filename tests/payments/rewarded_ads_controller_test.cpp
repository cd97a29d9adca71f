// The rewarded video controller against the local server's reward desk and a
// scripted ad host, with timers fired by hand: a watch that ends credited,
// claims that stay pending, sessions adopted or restored, failures, and the
// desktop host where no ad plays but pending sessions are still claimed.
#include "core/payments/rewarded_ads_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/payments/reward_ad_sdk.h"
#include "core/storage/preferences_store.h"
#include "payments/reward_ad_host.h"
#include "reward_desk.h"
#include "support/api_test_support.h"
#include "support/realtime_test_timers.h"

namespace corvena::apitest {
namespace {

using payments::RewardedAdsController;
using payments::RewardWatchState;
using payments::ZerraSdk;
using namespace std::chrono_literals;

const QString kNamespace = QStringLiteral("http://127.0.0.1:tester");
// Built from the same prefix and namespace the controller gets, so tests can plant and read its
// saved entries directly.
const std::string kPendingKey = std::string(RewardedAdsController::kPendingPrefix) + kNamespace.toStdString();
const std::string kCelebratedKey =
    std::string(RewardedAdsController::kCelebratedPrefix) + kNamespace.toStdString();

// Each test gets its own server, user and preferences file. The controller is created by make(),
// since the tests differ in whether ads are supported and whether a host answers. Time passes only
// when a test fires a timer.
class RewardedAdsTest : public ApiServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server = &startServer(Transport::Http);
        meId = server->state().addUser(QStringLiteral("tester"), QStringLiteral("测试者")).id;
        api = client(server->httpOrigin(), server->state().createSession(meId).token);
        preferences = std::make_unique<PreferencesStore>(folder.filePath(QStringLiteral("prefs.json")));
    }
    // The controller goes first, while the link, SDK and timers it uses still exist. Queued calls
    // are then run before the base class takes its turn.
    void TearDown() override {
        controller.reset();
        corvena::testing::settleQueuedCalls();
        ApiServerTest::TearDown();
    }

    testserver::RewardDesk& desk() { return testserver::RewardDesk::of(*server); }

    // May be called several times in a test: the new controller replaces the old one but shares
    // preferences, timers and server, so a saved session carries over. Support and host are
    // separate switches, which allows a controller that claims support with no host behind it.
    RewardedAdsController& make(bool supported, bool withHost = true) {
        payments::RewardedAdsServices services;
        services.client = api;
        services.cacheNamespace = kNamespace;
        services.preferences = preferences.get();
        services.sdk = withHost ? &sdk : &desktopSdk;
        services.timers = timers;
        services.supported = supported;
        controller = std::make_unique<RewardedAdsController>(std::move(services));
        QObject::connect(controller.get(), &RewardedAdsController::changed, [this] { ++notifications; });
        return *controller;
    }

    // Matches the end of the path, so requests are counted whatever session id they contain. The
    // log covers the whole test unless it is cleared.
    std::size_t requests(const QString& suffix) const {
        std::size_t count = 0;
        for (const auto& request : server->log().all()) {
            count += request.path.endsWith(suffix) ? 1 : 0;
        }
        return count;
    }
    std::vector<std::chrono::milliseconds> liveDelays() const {
        std::vector<std::chrono::milliseconds> delays;
        for (const auto& timer : timers->live()) {
            delays.push_back(timer->delay);
        }
        return delays;
    }
    // Fires the one live timer of that delay.
    void fire(std::chrono::milliseconds delay) {
        // Stops right after firing, because the callback may start a new timer with the same delay
        // that must wait for its own turn.
        for (const auto& timer : timers->live()) {
            if (timer->delay == delay) {
                ManualTimers::fire(timer);
                return;
            }
        }
        ADD_FAILURE() << "no live timer of " << delay.count() << " ms";
    }
    // A session the server holds as pending for this user.
    QString pendingOnServer() {
        // Opening a session is not enough; the account must also name it as pending for a refresh
        // to pick it up. Nothing is saved in the preferences.
        const auto session = desk().openSession(meId);
        const QString id = QString::fromStdString(session["id"].get<std::string>());
        desk().account(meId).pendingSessionId = id;
        return id;
    }
    QString message() const { return controller->statusMessage().value_or(QString()); }

    QTemporaryDir folder;
    TestServer* server = nullptr;
    QString meId;
    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<PreferencesStore> preferences;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    embedding::LocalMessengerLink link;
    payments::testing::RewardAdHost host{link};
    ZerraSdk sdk{link.app()};
    embedding::LocalMessengerLink desktopLink;  // no host handlers, like the desktop host
    ZerraSdk desktopSdk{desktopLink.app()};
    std::unique_ptr<RewardedAdsController> controller;
    int notifications = 0;
};

TEST_F(RewardedAdsTest, AWatchedVideoIsClaimedOnceAndCredited) {
    // The first claim is answered as pending and the second one credits.
    desk().claimsBeforeCredit = 1;
    auto& rewards = make(true);
    run(rewards.refresh());
    ASSERT_TRUE(rewards.config().has_value());
    EXPECT_EQ((*rewards.overview())["balance"], "1280");

    rewards.resetCompleted();
    auto watching = rewards.watch();
    // The ad ends, rewards and closes at once: one claim loop, which finds it pending first.
    ASSERT_TRUE(
        waitUntil([&] { return requests(QStringLiteral("/claim")) == 1 && !timers->live().empty(); }));
    // The wait above asks for the timer as well as the request, because the request is logged
    // before its answer has set up the next try.
    EXPECT_EQ(rewards.state(), RewardWatchState::verifying);
    EXPECT_FALSE(rewards.adShowing());
    // A single timer is left: the load timeout is gone, and the finished, reward and closed events
    // did not each start a claim loop.
    EXPECT_EQ(liveDelays(), std::vector<std::chrono::milliseconds>{2000ms});
    fire(2000ms);
    ASSERT_TRUE(waitUntil([&] { return rewards.state() == RewardWatchState::credited; }));
    run(std::move(watching));
    // One pending answer and one credit, with no further claims from the other ad events.
    EXPECT_EQ(requests(QStringLiteral("/claim")), 2U);
    EXPECT_EQ(host.count(ZerraSdk::kSdkChannel, "init"), 1);
    EXPECT_EQ(host.count(ZerraSdk::kAdChannel, "show"), 1);
    const auto phases = host.hintPhases();
    // Repeated state changes must not repeat the hint: the host hears of watching and of the
    // credit once each.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "watching"), 1);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "credited"), 1);
    EXPECT_EQ(host.count(ZerraSdk::kHintChannel, "adClosed"), 1);
    EXPECT_EQ((*rewards.session())["status"], "credited");
    const QString id = *rewards.sessionId();
    // The credit is saved until acknowledged; the refresh after the credit shows the new balance.
    EXPECT_TRUE(preferences->contains(kPendingKey));
    // The balance rises from 1280 to 1310. The refresh runs on after the state has changed, so it
    // has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return (*rewards.overview())["balance"] == "1310"; }));
    EXPECT_EQ(rewards.statusMessage(), std::nullopt);

    // Another id, or a second acknowledgment, does nothing.
    run(rewards.acknowledgeCredit(QStringLiteral("00000000-0000-0000-0000-000000000000")));
    EXPECT_EQ(rewards.state(), RewardWatchState::credited);
    run(rewards.acknowledgeCredit(id));
    EXPECT_EQ(rewards.state(), RewardWatchState::idle);
    EXPECT_FALSE(rewards.session().has_value());
    EXPECT_FALSE(preferences->contains(kPendingKey));
    // One overview for the first refresh, one after the credit and one after the acknowledgment.
    ASSERT_TRUE(waitUntil([&] { return requests(QStringLiteral("/overview")) >= 3; }));
}

TEST_F(RewardedAdsTest, OnTheDesktopNoVideoPlaysButAServerPendingSessionIsClaimedInRounds) {
    // Claims stay pending however many are made, until the test changes the session below.
    desk().claimsBeforeCredit = -1;
    const QString pending = pendingOnServer();
    auto& rewards = make(false, false);
    EXPECT_FALSE(rewards.isSupported());
    // Without support, watch() returns without a request, a change of state or a notification.
    run(rewards.watch());
    EXPECT_EQ(rewards.state(), RewardWatchState::idle);
    EXPECT_EQ(server->log().count(), 0U);
    EXPECT_EQ(notifications, 0);

    run(rewards.refresh());
    // The adopted session comes from the server's overview: nothing was saved locally and no ad
    // was played. Claiming does not depend on ad support.
    EXPECT_EQ(rewards.sessionId(), pending);
    EXPECT_EQ(rewards.state(), RewardWatchState::verifying);
    // Eight claims with 2, 2, 2, 4, 4, 4, 4 seconds between them.
    for (const auto delay : {2000ms, 2000ms, 2000ms, 4000ms, 4000ms, 4000ms, 4000ms}) {
        const std::size_t sent = requests(QStringLiteral("/claim"));
        // The live timer appears once the previous claim has been answered, so this wait keeps the
        // test in step with the loop. Seven pauses separate the eight claims.
        ASSERT_TRUE(waitUntil([&] { return liveDelays() == std::vector<std::chrono::milliseconds>{delay}; }))
            << "after " << sent << " claims";
        fire(delay);
    }
    ASSERT_TRUE(waitUntil([&] { return message() == QStringLiteral("奖励仍在核验，稍后可查看结果"); }));
    EXPECT_EQ(requests(QStringLiteral("/claim")), 8U);
    // The end of a round is not a failure: the session stays under verification, and the single
    // timer left starts the next round.
    EXPECT_EQ(rewards.state(), RewardWatchState::verifying);
    EXPECT_EQ(liveDelays(), std::vector<std::chrono::milliseconds>{15000ms});
    // A new round starts 15 seconds later; the server credits it meanwhile.
    desk().sessions[pending.toLower()].claimsBeforeCredit = 0;
    // The desk keeps its sessions under lower-case ids, hence the conversion above. The session
    // now credits at the first claim, which makes the ninth in total.
    fire(15000ms);
    ASSERT_TRUE(waitUntil([&] { return rewards.state() == RewardWatchState::credited; }));
    EXPECT_EQ(requests(QStringLiteral("/claim")), 9U);
    // The desktop's ad channels have no host: no ad was asked for.
    EXPECT_EQ(host.calls.size(), 0U);
}

TEST_F(RewardedAdsTest, AnUncelebratedRecentCreditIsAdoptedAndThePendingSessionWinsOverIt) {
    // Claims credit at once, so the loop below leaves two finished credits on the server before a
    // controller exists.
    desk().claimsBeforeCredit = 0;
    std::vector<QString> credited;
    for (int i = 0; i < 2; ++i) {
        const auto session = desk().openSession(meId);
        credited.push_back(QString::fromStdString(session["id"].get<std::string>()));
        desk().claim(meId, credited.back());
    }
    // recentCredits lists the newest first: credited[1], then credited[0].
    ASSERT_TRUE(preferences->set(kCelebratedKey, Json::array({credited[1].toStdString()})));
    auto& rewards = make(false);
    run(rewards.refresh());
    // credited[1] is newer but already marked as celebrated, so the older credit is the one
    // adopted.
    EXPECT_EQ(rewards.sessionId(), credited[0]);
    ASSERT_TRUE(waitUntil([&] { return rewards.state() == RewardWatchState::credited; }));
    // The hub celebrates it, then acknowledges: refreshes pass it by from now on.
    ASSERT_TRUE(preferences->set(kCelebratedKey,
                                 Json::array({credited[1].toStdString(), credited[0].toStdString()})));
    // Both ids are in the celebrated list before the acknowledgment, so no credit is left to adopt
    // and the session stays empty.
    run(rewards.acknowledgeCredit(credited[0]));
    EXPECT_FALSE(rewards.session().has_value());

    // A new uncelebrated credit and a pending session: the pending one is taken.
    desk().claim(meId, QString::fromStdString(desk().openSession(meId)["id"].get<std::string>()));
    // Changed after the claim above, which needed the old value to be credited at once. From here
    // the pending session stays open.
    desk().claimsBeforeCredit = -1;
    const QString pending = pendingOnServer();
    run(rewards.refresh());
    EXPECT_EQ(rewards.sessionId(), pending);
    EXPECT_EQ(rewards.state(), RewardWatchState::verifying);
    // Waits for a running timer, so that dispose() is tested with a retry still outstanding.
    ASSERT_TRUE(
        waitUntil([&] { return requests(QStringLiteral("/claim")) >= 1 && !timers->live().empty(); }));
    controller->dispose();
    // Disposed: its timers fire into nothing, and nobody hears of it.
    const int heard = notifications;
    for (const auto& timer : timers->live()) {
        ManualTimers::fire(timer);
    }
    corvena::testing::settleQueuedCalls();
    EXPECT_EQ(notifications, heard);
}

TEST_F(RewardedAdsTest, ASavedSessionIsRestoredOnlyWhenItsIdIsAUuid) {
    desk().claimsBeforeCredit = -1;
    struct Case {
        std::string stored;
        bool restored;
    };
    const QString upper = pendingOnServer().toUpper();
    // The server keeps the session but no longer names it as pending, so a refresh can find it
    // only in the preferences.
    desk().account(meId).pendingSessionId.reset();
    // The first text has a known id in capitals. The others fail at different points: an id that
    // is not a UUID, JSON that is not an object, and text that is not JSON.
    const std::vector<Case> cases = {
        {Json{{"id", upper.toStdString()}, {"status", "verifying"}}.dump(), true},
        {Json{{"id", "not-a-uuid"}}.dump(), false},
        {"[1, 2]", false},
        {"{broken", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(preferences->set(kPendingKey, c.stored));
        auto& rewards = make(false);
        run(rewards.refresh());
        EXPECT_EQ(rewards.session().has_value(), c.restored) << c.stored;
        if (c.restored) {
            // Compared without regard to case, since the saved id was in capitals and the server
            // issued its own form.
            EXPECT_EQ(rewards.sessionId().value_or(QString()).toLower(), upper.toLower());
            ASSERT_TRUE(waitUntil([&] { return requests(QStringLiteral("/claim")) >= 1; }));
        } else {
            // A text that cannot be used is ignored but left as it was.
            EXPECT_EQ(preferences->getString(kPendingKey), c.stored);
        }
        // Ends this controller and its queued work before the next one starts on the same
        // preferences and timers.
        controller.reset();
        corvena::testing::settleQueuedCalls();
    }
}

TEST_F(RewardedAdsTest, AClaimForASessionTheServerDoesNotKnowEndsIncomplete) {
    // The id is a well-formed UUID, so it passes the check on restoring and the refusal comes from
    // the claim.
    ASSERT_TRUE(preferences->set(kPendingKey, Json{{"id", "6f1f9c7e-1111-4a2b-9c3d-4e5f6a7b8c9d"}}.dump()));
    auto& rewards = make(false);
    run(rewards.refresh());
    ASSERT_TRUE(waitUntil([&] { return rewards.state() == RewardWatchState::incomplete; }));
    EXPECT_EQ(message(), QStringLiteral("奖励会话不存在"));
    // An unknown session is final: the saved entry goes and no timer is left to try again. A
    // failed watch, tested below, keeps its entry.
    EXPECT_FALSE(preferences->contains(kPendingKey));
    EXPECT_TRUE(timers->live().empty());
}

TEST_F(RewardedAdsTest, FailedWatchesSayWhyAndCancelTheirSession) {
    struct Case {
        const char* name;
        // Applied after the host has been reset, so a case names just what differs from the common
        // set-up.
        std::function<void(payments::testing::RewardAdHost&)> script;
        // True where nothing but the load timeout can end the watch, since the host sends no
        // event.
        bool fireLoadTimer;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"never loaded", [](auto& h) { h.loadEvents = false; }, true, "广告暂时没有准备好，请稍后重试"},
        {"not ready", [](auto& h) { h.ready = false; }, false, "广告尚未就绪"},
        {"no fill",
         [](auto& h) {
             h.onLoad = {{{"type", "onAdLoadFailed"}, {"code", "204"}}};
         },
         false, "暂时没有合适的广告，请稍后再来"},
        {"show failed",
         [](auto& h) {
             h.onShow = {{{"type", "onAdShowFailed"}}};
         },
         false, "广告播放未能开始，请稍后重试"},
        {"sdk refused", [](auto& h) { h.initSucceeds = false; }, false, "广告服务暂不可用，请稍后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is shared by the cases, so the settings changed by the previous one are
        // restored first. Here onShow is the bare show event, so no case runs on into a reward.
        host.initialized = false;
        host.initSucceeds = true;
        host.ready = true;
        host.loadEvents = true;
        host.onLoad = {{{"type", "onAdLoaded"}}};
        host.onShow = {{{"type", "onAdShow"}}};
        c.script(host);
        // Cleared so that the single cancel request expected below belongs to this case.
        server->log().clear();
        // The last case's failed session would be restored and claimed first.
        ASSERT_TRUE(preferences->remove(kPendingKey));
        auto& rewards = make(true);
        // watch() can return while the ad is still loading. In the first case the failure comes
        // only when the 35-second timer fires.
        run(rewards.watch());
        if (c.fireLoadTimer) {
            ASSERT_TRUE(waitUntil([&] { return !timers->live().empty(); }));
            fire(35000ms);
        }
        ASSERT_TRUE(waitUntil([&] { return rewards.state() == RewardWatchState::failed; }));
        EXPECT_EQ(message(), QString::fromUtf8(c.message));
        EXPECT_FALSE(rewards.adShowing());
        // The cancel request is waited for separately, because the state may turn to failed before
        // the request reaches the server.
        ASSERT_TRUE(waitUntil([&] { return requests(QStringLiteral("/cancel")) == 1; }));
        // The failed session stays saved until something replaces it.
        EXPECT_TRUE(preferences->contains(kPendingKey));
        controller.reset();
        corvena::testing::settleQueuedCalls();
    }
}

TEST_F(RewardedAdsTest, TheDesktopHostsMissingPluginFailsAWatchThatClaimsSupport) {
    // Support is claimed but no host answers. The missing plugin gives the same text as an SDK
    // that refuses to start, and the opened session is cancelled here too.
    auto& rewards = make(true, false);
    run(rewards.watch());
    ASSERT_TRUE(waitUntil([&] { return rewards.state() == RewardWatchState::failed; }));
    EXPECT_EQ(message(), QStringLiteral("广告服务暂不可用，请稍后重试"));
    ASSERT_TRUE(waitUntil([&] { return requests(QStringLiteral("/cancel")) == 1; }));
}

TEST_F(RewardedAdsTest, CancellingKeepsTheSessionWhenTheServerDoes) {
    desk().claimsBeforeCredit = -1;
    const QString pending = pendingOnServer();
    auto& rewards = make(false);
    run(rewards.refresh());
    // Waits until the claim loop is pausing between two tries, so the cancellation below meets a
    // loop that is already running.
    ASSERT_TRUE(
        waitUntil([&] { return requests(QStringLiteral("/claim")) == 1 && !timers->live().empty(); }));
    // A credited session cannot be cancelled: the server keeps it and it is claimed again.
    desk().sessions[pending.toLower()].record["status"] = "credited";
    // The server now holds the session as credited and no longer names it as pending, though the
    // controller has not yet heard of either.
    desk().account(meId).pendingSessionId.reset();
    run(rewards.cancelPending());
    // The running claim loop takes the request in; its next claim finds the credit.
    EXPECT_EQ(rewards.state(), RewardWatchState::verifying);
    // The retry timer set before the cancellation is still the one that leads to the next claim.
    fire(2000ms);
    ASSERT_TRUE(waitUntil([&] { return rewards.state() == RewardWatchState::credited; }));

    // An open one goes.
    run(rewards.acknowledgeCredit(pending));
    const QString next = pendingOnServer();
    run(rewards.refresh());
    // Stops the test here if another session was adopted, because the cancellation below must
    // concern this one.
    ASSERT_EQ(rewards.sessionId(), next);
    run(rewards.cancelPending());
    // The server lets an open session go, so the controller returns to idle without a further
    // claim and drops the session from both memory and preferences.
    EXPECT_EQ(rewards.state(), RewardWatchState::idle);
    EXPECT_FALSE(rewards.session().has_value());
    EXPECT_FALSE(preferences->contains(kPendingKey));
}

}  // namespace
}  // namespace corvena::apitest

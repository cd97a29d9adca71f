// The ad SDK's wrapper against a scripted host end: one start-up for
// concurrent callers, a new one when the host forgot it, and the events.
#include "core/payments/reward_ad_sdk.h"

#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "payments/reward_ad_host.h"
#include "support/api_test_support.h"
#include "support/task_helpers.h"

namespace corvena::payments {
namespace {

using corvena::testing::settleQueuedCalls;
using corvena::testing::waitForTask;
using embedding::EncodableMap;

// Joins the SDK wrapper and the scripted host through one link. The link is declared first because
// the other two take its ends, so it is also destroyed last.
class ZerraSdkTest : public ::testing::Test {
protected:
    // Runs while the members still exist, so calls left in the queue do not reach destroyed
    // objects.
    void TearDown() override { settleQueuedCalls(); }

    embedding::LocalMessengerLink link;
    testing::RewardAdHost host{link};
    ZerraSdk sdk{link.app()};
};

TEST_F(ZerraSdkTest, TwoConcurrentStartsShareOneInitialisation) {
    // Both calls are made before either is awaited. The counts of one below show that the second
    // joined the first start-up instead of sending an init of its own.
    auto first = sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key"));
    auto second = sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key"));
    waitForTask(std::move(first));
    waitForTask(std::move(second));
    EXPECT_EQ(host.count(ZerraSdk::kHintChannel, "prepareSdk"), 1);
    EXPECT_EQ(host.count(ZerraSdk::kSdkChannel, "init"), 1);
    const auto& init = *std::find_if(host.calls.begin(), host.calls.end(),
                                     [](const auto& call) { return call.method == "init"; });
    // The reference points into host.calls, so it has to be read before the list is cleared below.
    EXPECT_EQ(init.arguments,
              embedding::EncodableValue(EncodableMap{{"appId", "app"}, {"appKey", "key"}, {"debug", false}}));

    // Known key: only asks; a host that forgot it gets a new start-up.
    host.calls.clear();
    waitForTask(sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key")));
    EXPECT_EQ(host.calls.size(), 1U);
    EXPECT_EQ(host.calls.front().method, "isInitialized");
    // The recorded calls were cleared above, so the single init counted below is the new start-up.
    // It needs no new key: the host's answer that it is not initialised is enough.
    host.initialized = false;
    waitForTask(sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key")));
    EXPECT_EQ(host.count(ZerraSdk::kSdkChannel, "init"), 1);
}

TEST_F(ZerraSdkTest, FailedStartsReachEveryWaiterAndTheNextCallTriesAgain) {
    host.initSucceeds = false;
    auto first = sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key"));
    auto second = sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key"));
    EXPECT_THROW(waitForTask(std::move(first)), PlatformException);
    // The waiter starts an attempt of its own.
    EXPECT_THROW(waitForTask(std::move(second)), PlatformException);
    // One init per caller. The failure is not remembered, so the call after the host recovers
    // makes the third.
    EXPECT_EQ(host.count(ZerraSdk::kSdkChannel, "init"), 2);
    host.initSucceeds = true;
    waitForTask(sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key")));
    EXPECT_EQ(host.count(ZerraSdk::kSdkChannel, "init"), 3);
}

TEST_F(ZerraSdkTest, AnSdkThatStaysUninitialisedIsAStateError) {
    // "init" answers, but the SDK still says no.
    host.initTakes = false;
    // Written as try and catch because the message is checked too. A StateException sets this
    // apart from the PlatformException of a refused init.
    try {
        waitForTask(sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key")));
        ADD_FAILURE() << "the start-up did not fail";
    } catch (const StateException& e) {
        EXPECT_STREQ(e.what(), "广告服务初始化未完成");
    }
}

TEST(ZerraSdkDesktopTest, WithoutTheHostEveryCallIsAMissingPlugin) {
    // No handlers are set on this link, so calls find nobody at the host end.
    embedding::LocalMessengerLink link;
    ZerraSdk sdk(link.app());
    try {
        waitForTask(sdk.ensureInitialized(QStringLiteral("app"), QStringLiteral("key")));
        ADD_FAILURE() << "the start-up did not fail";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "missing_plugin");
    }
    // The ad's own channel reports the missing host as an error too, and does not answer that the
    // ad is not ready.
    ZerraRewardAd ad(sdk);
    EXPECT_THROW(waitForTask(ad.isReady()), PlatformException);
    // This test has no fixture, so it empties the queue itself while ad, sdk and link still exist.
    settleQueuedCalls();
}

TEST(RewardAdEventsTest, EventsReachTheirCallbacks) {
    // Collects the callbacks in the order they ran, so one comparison covers both their arguments
    // and their sequence.
    std::vector<std::string> seen;
    RewardAdCallbacks callbacks;
    callbacks.onAdLoaded = [&] { seen.push_back("loaded"); };
    callbacks.onAdLoadFailed = [&](const QString& code, const QString& message) {
        seen.push_back("load failed [" + code.toStdString() + "][" + message.toStdString() + "]");
    };
    callbacks.onAdShow = [&] { seen.push_back("shown"); };
    callbacks.onAdShowFinished = [&](const EncodableMap& info) {
        seen.push_back("finished " + std::to_string(info.size()));
    };
    callbacks.onAdShowFailed = [&](const QString& code, const QString& message) {
        seen.push_back("show failed [" + code.toStdString() + "][" + message.toStdString() + "]");
    };
    callbacks.onAdClosed = [&] { seen.push_back("closed"); };
    callbacks.onAdReward = [&](const EncodableMap& info) {
        seen.push_back("reward " + std::to_string(info.size()));
    };
    // Missing fields have defaults: a failure without code and message gives two empty strings, a
    // reward without info an empty map. The numeric code 40 arrives as the text "40". The click
    // and the unknown type leave no entry in seen and do not throw.
    const std::vector<EncodableMap> events = {
        {{"type", "onAdLoaded"}},
        {{"type", "onAdLoadFailed"}},
        {{"type", "onAdShowFailed"}, {"code", std::int32_t{40}}, {"msg", "no fill"}},
        {{"type", "onAdShow"}},
        {{"type", "onAdShowFinished"}, {"info", EncodableMap{{"a", 1}, {"b", 2}}}},
        {{"type", "onAdReward"}},
        {{"type", "onAdClicked"}},
        {{"type", "onAdSomethingNew"}},
        {{"type", "onAdClosed"}},
    };
    for (const auto& event : events) {
        dispatchRewardAdEvent(event, callbacks);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"loaded", "load failed [][]", "show failed [40][no fill]",
                                              "shown", "finished 2", "reward 0", "closed"}));
    // Info that is present but not a map is an error, unlike info that is absent.
    EXPECT_THROW(dispatchRewardAdEvent({{"type", "onAdReward"}, {"info", "not a map"}}, callbacks),
                 TypeException);
}

TEST_F(ZerraSdkTest, ASecondLoadReplacesTheSubscription) {
    ZerraRewardAd ad(sdk);
    int first = 0;
    int second = 0;
    // Keeps the host from sending its own events, so the show event sent by hand is the only one.
    host.loadEvents = false;
    RewardAdCallbacks one;
    one.onAdShow = [&] { ++first; };
    ad.load(QStringLiteral("p"), QStringLiteral("u"), QStringLiteral("d"), one);
    RewardAdCallbacks two;
    two.onAdShow = [&] { ++second; };
    ad.load(QStringLiteral("p"), QStringLiteral("u"), QStringLiteral("d"), two);
    host.send({{"type", "onAdShow"}});
    // Waiting for the second callback proves the event was delivered; only then does a zero count
    // for the first one mean that its subscription is gone.
    ASSERT_TRUE(apitest::waitUntil([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(host.count(ZerraSdk::kAdChannel, "load"), 2);

    waitForTask(ad.destroy());
    EXPECT_FALSE(ad.listening());
    host.send({{"type", "onAdShow"}});
    // Gives the event sent after destroy the chance to arrive, without which the unchanged count
    // would prove nothing.
    settleQueuedCalls();
    EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace corvena::payments

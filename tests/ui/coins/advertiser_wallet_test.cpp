// The advertiser wallet against the local test server: what it shows, the
// campaign menus and state changes, the ad preference and the back office, and
// the top-up watch over the receipts in the preferences.
#include "advertiser_wallet.h"

#include <gtest/gtest.h>

#include <QUuid>

#include "advertising_desk.h"
#include "core/storage/preferences_store.h"
#include "support/social_server_fixture.h"
#include "ui/coins/advertiser_wallet_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using testserver::AdvertiserWallet;
using ui::AdvertiserWalletState;

// These tests drive AdvertiserWalletState without a window and compare what it shows with what the
// server holds. A test seeds the server and the preferences first, then calls openPage, because
// the page restores its receipts and loads its data as it opens. Opened addresses, copied text and
// notices end up in lists instead of reaching the desktop, and the top-up watch moves when a test
// fires its timer by hand. Requests are still real and asynchronous, so checks wait for a
// condition or for settle before they read the state.
class AdvertiserWalletTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        api = client(server->httpOrigin(), token);
        QObject::connect(&notices, &ui::AppNotice::changed, &notices, [this] {
            // The signal can come again while the same notice is showing, so a text equal to the
            // last recorded one is not added a second time.
            if (notices.showing() && (toasts.isEmpty() || toasts.last() != notices.text())) {
                toasts << notices.text();
            }
        });
    }

    void TearDown() override {
        // A test may end with a request under way. The page is kept until operation and refresh
        // are both over, so that no answer arrives for a destroyed page.
        if (page) {
            EXPECT_TRUE(waitUntil([&] { return !page->busy() && !page->refreshing(); }));
        }
        // The page holds a raw pointer to the fixture's preferences and talks to its server, so it
        // has to go before the base class tears them down.
        page.reset();
        SocialServerTest::TearDown();
    }

    // A first load ends either with data or with a blank failure. Accepting both lets openPage
    // return after a failed load too, so a test has to check which of the two it got.
    bool loadsSettled() const { return page->loaded() || page->failedBlank(); }

    // The fixture keeps ownership. The returned pointer is good until TearDown or another call of
    // openPage, which replaces the page.
    AdvertiserWalletState* openPage() {
        AdvertiserWalletState::Services services;
        services.client = api;
        services.preferences = preferences.get();
        services.userId = me;
        services.officialOrigin = QStringLiteral("https://api.official.example");
        // The address is recorded before the result is returned, so a launch that fails because
        // launcherWorks is false appears in the list as well.
        services.openUrl = [this](const QUrl& url) {
            opened << url.toString();
            return launcherWorks;
        };
        services.copyText = [this](const QString& text) { copied << text; };
        services.notices = &notices;
        services.timers = timers;
        page = std::make_unique<AdvertiserWalletState>(services);
        EXPECT_TRUE(waitUntil([&] { return loadsSettled(); }));
        return page.get();
    }

    // Waits for a page's operation (and its refresh) to end.
    void settle() {
        // A timeout here ends the helper, not the calling test, whose later checks still run.
        ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    }

    AdvertiserWallet& wallet() { return AdvertiserWallet::of(*server); }

    // The reference points into the server's list and may not survive the next push_back, so the
    // tests copy the id at once. The campaign goes straight into that list, without a request and
    // without charging its budget to the account.
    AdvertiserWallet::Campaign& addCampaign(const QString& title, const QString& state, const QString& review,
                                            qint64 budget = 5000000, qint64 spent = 0) {
        AdvertiserWallet::Campaign campaign;
        campaign.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        campaign.userId = me;
        campaign.title = title;
        campaign.placement = QStringLiteral("feed");
        campaign.state = state;
        campaign.reviewStatus = review;
        campaign.budgetUnits = budget;
        campaign.spentUnits = spent;
        wallet().campaigns.push_back(campaign);
        return wallet().campaigns.back();
    }

    // Counts over the server's whole log, not since the last call, so the expected numbers add up
    // in the course of a test. The path has to match exactly.
    int requestsTo(const QByteArray& method, const QString& path) const {
        int count = 0;
        for (const auto& request : server->log().all()) {
            count += request.method == method && request.path == path;
        }
        return count;
    }

    // Writes the ids as a JSON array of strings under the user's own key. The page reads it when
    // it opens, so this belongs before openPage.
    void storePending(const QStringList& ids) {
        PreferencesStore::Json list = PreferencesStore::Json::array();
        for (const QString& id : ids) {
            list.push_back(id.toStdString());
        }
        ASSERT_TRUE(preferences->set(AdvertiserWalletState::pendingKey(me).toStdString(), list));
    }

    // A missing key and an empty array both give an empty list.
    QStringList stored(const QString& key) const {
        QStringList ids;
        if (const auto list = preferences->value(key.toStdString())) {
            for (const auto& id : *list) {
                ids << QString::fromStdString(id.get<std::string>());
            }
        }
        return ids;
    }

    // Kept apart from the page's timers, so that firing the watch's five seconds touches no
    // notice. It must be declared before notices, which is built from it.
    std::shared_ptr<ManualTimers> noticeTimers = std::make_shared<ManualTimers>();
    ui::AppNotice notices{noticeTimers};
    QStringList toasts;
    QStringList opened;
    QStringList copied;
    bool launcherWorks = true;
    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<AdvertiserWalletState> page;
};

TEST_F(AdvertiserWalletTest, ShowsTheAccountOfANewAdvertiser) {
    AdvertiserWalletState* state = openPage();
    ASSERT_TRUE(state->loaded()) << state->failureText().toStdString();
    EXPECT_EQ(state->balance(), QStringLiteral("1,280.00")) << "the account opens with the user's coins";
    EXPECT_FALSE(state->suspended());
    EXPECT_EQ(state->impressions(), QStringLiteral("0"));
    EXPECT_EQ(state->clicks(), QStringLiteral("0"));
    // Campaign amounts show all six decimals of a unit, while the balance above is shown with two.
    EXPECT_EQ(state->spent(), QStringLiteral("0.000000 金币"));
    EXPECT_TRUE(state->legacyLine().isEmpty());
    EXPECT_TRUE(state->adsShown());
    EXPECT_EQ(state->campaignCount(), 0);
    EXPECT_FALSE(state->checkScheduled()) << "no pending top-up, no timer";
}

TEST_F(AdvertiserWalletTest, AccountWithoutMerchantOrStatsShowsDashesAndZeros) {
    // The canned reply leaves out both the account and the statistics. The load still counts as
    // good: missing amounts turn into a dash, missing counters into 0.
    answerOnce(QStringLiteral("/v1/advertising/wallet"), "GET", Json{{"placements", Json::array()}});
    AdvertiserWalletState* state = openPage();
    ASSERT_TRUE(state->loaded());
    EXPECT_EQ(state->balance(), QStringLiteral("—"));
    EXPECT_FALSE(state->suspended());
    EXPECT_EQ(state->impressions(), QStringLiteral("0"));
    EXPECT_EQ(state->spent(), QStringLiteral("— 金币"));
    state->openPortal();
    state->copyPortal();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(copied.isEmpty()) << "no back office without its path";
}

TEST_F(AdvertiserWalletTest, CampaignRowsAndMenusFollowStateAndReview) {
    // The page lists the last added campaign first, so this one ends up in row 4 and the running
    // one in row 0.
    addCampaign(QStringLiteral("停了"), QStringLiteral("stopped"), QStringLiteral("approved"));
    addCampaign(QStringLiteral("待审"), QStringLiteral("paused"), QStringLiteral("pending"));
    addCampaign(QStringLiteral("已暂停"), QStringLiteral("paused"), QStringLiteral("approved"));
    // Spent is 1.5 times the budget. The bar must stop at 1.0 instead of 1.5, and the rest must
    // read 0 instead of minus 0.5 coins.
    addCampaign(QStringLiteral("超支"), QStringLiteral("active"), QStringLiteral("approved"), 1000000,
                1500000);
    addCampaign(QStringLiteral("投放中"), QStringLiteral("active"), QStringLiteral("approved"), 4000000,
                1000000);
    AdvertiserWalletState* state = openPage();
    ASSERT_EQ(state->campaignCount(), 5);
    EXPECT_TRUE(state->moreText().isEmpty()) << "five campaigns fit";

    const auto labels = [&](int row) {
        QStringList texts;
        for (const QVariant& entry : state->menuOf(row)) {
            texts << entry.toMap().value(QStringLiteral("label")).toString();
        }
        return texts;
    };
    // Newest first.
    EXPECT_EQ(labels(0), (QStringList{QStringLiteral("暂停"), QStringLiteral("停止")}));
    // Row 2 is paused and approved, so it may resume. Row 3 is paused too, but its review is
    // pending, which leaves just the stop. A stopped campaign, row 4, has no menu.
    EXPECT_EQ(labels(2), (QStringList{QStringLiteral("恢复投放"), QStringLiteral("停止")}));
    EXPECT_EQ(labels(3), QStringList{QStringLiteral("停止")});
    EXPECT_TRUE(labels(4).isEmpty());

    const QVariantMap active = state->campaigns()->get(0);
    EXPECT_EQ(active.value("status").toString(), QStringLiteral("投放中"));
    EXPECT_EQ(active.value("budget").toString(), QStringLiteral("预算  4.000000 金币"));
    // 1000000 of 4000000 units spent gives 0.25 and leaves 3 coins.
    EXPECT_DOUBLE_EQ(active.value("fraction").toDouble(), 0.25);
    EXPECT_EQ(active.value("remaining").toString(), QStringLiteral("剩余 3.000000 金币"));
    const QVariantMap over = state->campaigns()->get(1);
    EXPECT_DOUBLE_EQ(over.value("fraction").toDouble(), 1.0);
    EXPECT_EQ(over.value("remaining").toString(), QStringLiteral("剩余 0.000000 金币"));
    EXPECT_FALSE(state->campaigns()->get(4).value("hasMenu").toBool());

    // The sixth campaign goes past what the page lists: the model stays at five rows, while
    // campaignCount and the link text give the full six.
    addCampaign(QStringLiteral("第六条"), QStringLiteral("draft"), QStringLiteral("pending"));
    state->reload();
    ASSERT_TRUE(waitUntil([&] { return state->campaignCount() == 6; }));
    EXPECT_EQ(state->campaigns()->count(), 5);
    EXPECT_EQ(state->moreText(), QStringLiteral("查看全部 6 条投放记录"));
}

TEST_F(AdvertiserWalletTest, PausesAtOnceAndStopsOnlyAfterConfirming) {
    const QString id =
        addCampaign(QStringLiteral("春季"), QStringLiteral("active"), QStringLiteral("approved")).id;
    AdvertiserWalletState* state = openPage();
    const QString statePath =
        QStringLiteral("/v1/advertising/wallet/campaigns/") + id + QStringLiteral("/state");

    // Pausing needs no answer from the user and sends its request right away.
    state->chooseState(0, QStringLiteral("paused"));
    settle();
    EXPECT_EQ(wallet().campaign(me, id)->state, QStringLiteral("paused"));
    EXPECT_EQ(state->campaigns()->get(0).value("status").toString(), QStringLiteral("已暂停"))
        << "the refresh after the operation shows the server's state";

    // Stopping just remembers the campaign's id at first. The request depends on answerStop, and
    // the single one counted below is still that of the pause.
    state->chooseState(0, QStringLiteral("stopped"));
    EXPECT_EQ(state->confirmingStop(), id);
    state->answerStop(false);
    EXPECT_EQ(requestsTo("POST", statePath), 1) << "cancelling sends nothing";

    state->chooseState(0, QStringLiteral("stopped"));
    state->answerStop(true);
    // Waits for the second request to reach the server before settling, because settle could
    // return at once if the operation had not yet begun.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", statePath) == 2; }));
    settle();
    EXPECT_EQ(wallet().campaign(me, id)->state, QStringLiteral("stopped"));
    EXPECT_TRUE(state->menuOf(0).isEmpty());
    // The campaign had a budget of 5 coins and nothing spent, so 1,280 becomes 1,285.
    EXPECT_EQ(state->balance(), QStringLiteral("1,285.00")) << "the unspent budget went back";
}

TEST_F(AdvertiserWalletTest, RefusedStateChangeReportsItsStage) {
    const QString id =
        addCampaign(QStringLiteral("待审"), QStringLiteral("paused"), QStringLiteral("pending")).id;
    AdvertiserWalletState* state = openPage();
    // The state change is started directly below, since the menu of a campaign with a pending
    // review does not offer to resume.
    ASSERT_TRUE(page->loaded());
    // The server refuses to resume a campaign review has not approved.
    detachQuietly(state, state->changeState(id, QStringLiteral("active")), "test");
    settle();
    // The text is put together from the stage, the reason and the HTTP status. The same text goes
    // to the page and to the shared notices.
    EXPECT_EQ(state->notice(), QStringLiteral("广告操作：审核通过后才能投放（HTTP 409）"));
    EXPECT_EQ(toasts.value(0), state->notice());
    EXPECT_TRUE(state->loaded()) << "the shown data stays";
}

TEST_F(AdvertiserWalletTest, PreferenceSwitchPostsTheOppositeAndShowsTheStoredValue) {
    AdvertiserWalletState* state = openPage();
    state->setAdsShown(false);
    settle();
    // The server keeps the opposite of the switch, a set of users who have ads turned off, so
    // hiding ads adds the user to it.
    EXPECT_TRUE(testserver::AdvertisingDesk::of(*server).disabledUsers.contains(me));
    EXPECT_FALSE(state->adsShown());
    state->setAdsShown(true);
    settle();
    EXPECT_TRUE(state->adsShown());
}

TEST_F(AdvertiserWalletTest, BackOfficeOpensOrCopiesUnderTheOfficialOrigin) {
    AdvertiserWalletState* state = openPage();
    // The address is built on the official origin given to the page, not on the local server the
    // client talks to, and ends in the account's portal id.
    const QString address =
        QStringLiteral("https://api.official.example/v1/advertising/portal/") + wallet().account(me).portalId;
    state->openPortal();
    EXPECT_EQ(opened, QStringList{address});
    state->copyPortal();
    EXPECT_EQ(copied, QStringList{address});
    EXPECT_EQ(toasts.value(0), QStringLiteral("专属商户网址已复制"));
    // From here the launcher reports failure. The page has to say so and must not stay busy.
    launcherWorks = false;
    state->openPortal();
    EXPECT_EQ(state->notice(), QStringLiteral("广告操作：无法打开商户网页"));
    EXPECT_FALSE(state->busy());
}

TEST_F(AdvertiserWalletTest, FailedLoadsShowTheFailureOrTheStaleData) {
    // The first load needs the campaigns as well as the account, so one refused request is enough
    // to leave the page blank with a failure.
    answerOnce(QStringLiteral("/v1/advertising/wallet/campaigns"), "GET", Json{{"message", "维护中"}}, 400);
    AdvertiserWalletState* state = openPage();
    EXPECT_TRUE(state->failedBlank());
    EXPECT_EQ(state->failureText(), QStringLiteral("广告中心加载失败：维护中（HTTP 400）"));

    // The canned answer served one request, so this reload gets the real one.
    state->reload();
    ASSERT_TRUE(waitUntil([&] { return state->loaded(); }));
    EXPECT_FALSE(state->stale());

    // The same kind of failure after a good load marks the data as stale and keeps it, instead of
    // blanking the page.
    answerOnce(QStringLiteral("/v1/advertising/wallet"), "GET", Json{{"message", "维护中"}}, 400);
    state->reload();
    ASSERT_TRUE(waitUntil([&] { return state->stale(); }));
    EXPECT_EQ(state->balance(), QStringLiteral("1,280.00")) << "the last good load stays on screen";
}

TEST_F(AdvertiserWalletTest, WatchQueriesEveryPendingTopupAndTellsOnceWhenPaid) {
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        ids << wallet().addTopup(me, QStringLiteral("pending"));
    }
    const QString paid = wallet().addTopup(me, QStringLiteral("paid"));
    const QString cancelled = wallet().addTopup(me, QStringLiteral("cancelled"));
    // Seven entries: four pending top-ups, one bad id, one paid and one cancelled. The list is
    // copied first, so ids still holds just the four that should remain at the end.
    storePending(QStringList(ids) << QStringLiteral("not-a-uuid") << paid << cancelled);
    AdvertiserWalletState* state = openPage();
    EXPECT_EQ(state->pendingIds(), QStringList(ids) << paid << cancelled) << "the bad id went at restore";
    EXPECT_FALSE(stored(AdvertiserWalletState::pendingKey(me)).contains(QStringLiteral("not-a-uuid")));

    // One tick asks about all six valid ids. The paid and the cancelled one both leave the list,
    // but the paid one alone is announced and stored as acknowledged.
    timers->fireOnly(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([&] { return state->pendingIds() == ids && !state->busy(); }));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("充值已到账，金币余额已更新")});
    EXPECT_EQ(stored(AdvertiserWalletState::acknowledgedKey(me)), QStringList{paid});
    EXPECT_EQ(stored(AdvertiserWalletState::pendingKey(me)), ids);
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/v1/advertising/wallet/topups/not-a-uuid")), 0);
    // The watch starts with 12 ticks and one has been used. Four top-ups are still open, so the
    // next check is already scheduled.
    EXPECT_EQ(state->remainingTicks(), 11);
    EXPECT_TRUE(state->checkScheduled());
}

TEST_F(AdvertiserWalletTest, PaidTopupWaitsWhileCoveredOrInTheBackground) {
    const QString paid = wallet().addTopup(me, QStringLiteral("paid"));
    storePending({paid});
    AdvertiserWalletState* state = openPage();
    const QString path = QStringLiteral("/v1/advertising/wallet/topups/") + paid;

    // While another page is on top the watch still asks the server, but a paid answer is neither
    // announced nor removed from the pending list.
    state->setPageCurrent(false);
    timers->fireOnly(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", path) == 1 && !state->busy(); }));
    EXPECT_EQ(state->pendingIds(), QStringList{paid}) << "another page lies on top";
    EXPECT_TRUE(toasts.isEmpty());

    state->setLifecycleState(AppLifecycle::State::hidden);
    EXPECT_FALSE(state->checkScheduled()) << "leaving the foreground stops the watch";
    state->setPageCurrent(true);
    // Coming back to the foreground starts the count afresh, at 12 instead of the 11 left after
    // the first tick.
    state->setLifecycleState(AppLifecycle::State::resumed);
    EXPECT_EQ(state->remainingTicks(), 12);
    // Lets the work started by resuming finish before the next tick. The page is current again, so
    // this time the payment is announced.
    ASSERT_TRUE(waitUntil([&] { return !state->busy() && state->loaded(); }));
    timers->fireOnly(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([&] { return state->pendingIds().isEmpty() && !state->busy(); }));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("充值已到账，金币余额已更新")});
    EXPECT_FALSE(state->checkScheduled()) << "nothing left to watch";
}

TEST_F(AdvertiserWalletTest, WatchStopsAfterTwelveTicks) {
    storePending({wallet().addTopup(me, QStringLiteral("pending"))});
    AdvertiserWalletState* state = openPage();
    for (int tick = 0; tick < 12; ++tick) {
        // The next check is scheduled after the previous one has ended, so the timer must exist
        // before it can be fired.
        ASSERT_TRUE(waitUntil([&] { return state->checkScheduled(); })) << tick;
        timers->fireOnly(std::chrono::seconds(5));
        // The count goes from 11 after the first tick to 0 after the twelfth. At five seconds a
        // tick that stands for one minute, without real waiting.
        ASSERT_TRUE(waitUntil([&] { return state->remainingTicks() == 11 - tick && !state->busy(); }));
    }
    EXPECT_FALSE(state->checkScheduled());
    // The watch gives up, but the top-up stays pending and is not forgotten.
    EXPECT_EQ(state->pendingIds().size(), 1);
}

TEST_F(AdvertiserWalletTest, UnreadableReceiptsLeaveTheWatchOff) {
    ASSERT_TRUE(preferences->set(AdvertiserWalletState::requestKeysKey(me).toStdString(), "{\"a\": 1}"));
    // A pending top-up would normally start the watch. With one stored here, the absent timer can
    // be put down to the receipts that were not restored.
    storePending({wallet().addTopup(me, QStringLiteral("paid"))});
    AdvertiserWalletState* state = openPage();
    EXPECT_FALSE(state->receiptsRestored());
    EXPECT_FALSE(state->checkScheduled());
}

}  // namespace
}  // namespace corvena::apitest

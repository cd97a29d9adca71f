// The boost page against the local test server: the state, choices and quotes,
// and the purchase whose record is written before it is sent and resent with
// the same key after a lost answer and after the page is opened again.
#include <gtest/gtest.h>

#include "boost_desk.h"
#include "core/storage/preferences_store.h"
#include "support/social_server_fixture.h"
#include "ui/coins/post_boost_page_state.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using ui::PostBoostPageState;

// Drives the boost page's state object against the local server, signed in as `me`, with one post
// of that user to boost. The pages opened in a test share one repository and one preferences
// store, so a second page finds the purchase record a first one left behind. Tests set the scene
// through desk(), a stored record or a fault rule, act through pay() and choose(), then compare
// the page's texts with the stored record and with the requests, orders and balance on the server.
class PostBoostPageTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        myPost = server->state().addPost(me, QStringLiteral("周末去爬山")).id;
        signIn();
    }

    void TearDown() override {
        // A purchase that succeeded refreshes the feed without waiting; it ends first.
        EXPECT_TRUE(waitUntil([&] { return !repo->paginationFor(model::SocialCollection::posts).loading; }));
        // Pages hold plain pointers to the repository and the preferences store, so they are
        // destroyed before the base fixture is torn down.
        pages.clear();
        SocialServerTest::TearDown();
    }

    model::FeedPost post() const {
        model::FeedPost::Fields fields;
        fields.id = myPost;
        fields.authorId = me;
        fields.displayName = QStringLiteral("测试者");
        fields.body = QStringLiteral("周末去爬山");
        return model::FeedPost(std::move(fields));
    }

    // A page opened as the app opens it, loaded with its first quote.
    PostBoostPageState* openPage() {
        PostBoostPageState::Services services;
        services.preferences = preferences.get();
        services.timers = timers;
        // With this set, a balance that is too low turns the main button into the way to the
        // recharge; a page without it shows a disabled button.
        services.serverBacked = true;
        // The vector owns the page. When it grows it moves the unique_ptrs but not the pages, so a
        // pointer returned earlier stays valid after a second openPage().
        pages.push_back(std::make_unique<PostBoostPageState>(repo.get(), post(), services));
        PostBoostPageState* page = pages.back().get();
        run(page->open());
        return page;
    }

    // Taps the main button and answers the confirmation sheet when it asks.
    void payAndConfirm(PostBoostPageState* page) {
        // pay() runs up to its first wait before it returns, so confirming() already tells whether
        // a sheet is open. The answer has to come before run(), which would otherwise wait for a
        // task that is itself waiting for the sheet. Resending a pending purchase opens no sheet
        // and goes straight to run().
        auto paying = page->pay();
        if (page->confirming()) {
            page->answerConfirm(true);
        }
        run(std::move(paying));
    }

    QString purchasePath() const {
        return QStringLiteral("/v1/post-boost/") + myPost + QStringLiteral("/purchase");
    }

    // The idempotency keys of every purchase the server saw, in order.
    QStringList purchaseKeys() const {
        QStringList keys;
        for (const auto& request : server->log().all()) {
            if (request.method == "POST" && request.path == purchasePath()) {
                // A request without the header adds an empty string, so the size of the list stays
                // the number of purchases seen and a missing key shows up as a mismatch.
                keys << QString::fromUtf8(request.header("idempotency-key").value_or(QByteArray()));
            }
        }
        return keys;
    }

    // Paths are compared whole: an empty suffix counts the loads of the state and leaves out the
    // quotes and purchases of the same post.
    int requestsTo(const QByteArray& method, const QString& suffix) const {
        const QString path = QStringLiteral("/v1/post-boost/") + myPost + suffix;
        int count = 0;
        for (const auto& request : server->log().all()) {
            count += request.method == method && request.path == path;
        }
        return count;
    }

    // Reads the store itself instead of asking the page, under the key the page uses, which is
    // made from the cache namespace and the post id.
    std::optional<Json> record() const {
        return preferences->value(
            PostBoostPageState::pendingKey(repo->cacheNamespace(), myPost).toStdString());
    }

    // The server takes the purchase, then the connection closes before the answer.
    void dropPurchases() {
        FaultRule drop;
        drop.method = "POST";
        drop.pathPattern = purchasePath();
        // The rule sets no `uses`; the lost answer test lifts it with clearFaults() before it
        // opens the page again.
        drop.dropConnection = true;
        server->addFault(drop);
    }

    // A reference to the server's own desk: a change made before openPage() shapes the state the
    // page loads, and the balance and orders read later show what was really charged.
    testserver::BoostDesk& desk() { return testserver::BoostDesk::of(*server); }

    QString myPost;
    std::vector<std::unique_ptr<PostBoostPageState>> pages;
};

TEST_F(PostBoostPageTest, LoadsTheStateWithTheDefaultPlanAndItsQuote) {
    PostBoostPageState* page = openPage();
    ASSERT_TRUE(page->hasState()) << page->errorText().toStdString();
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(page->balanceText(), QStringLiteral("1,280 金币"));
    EXPECT_EQ(page->selectedTier(), QStringLiteral("standard"));
    EXPECT_EQ(page->selectedDays(), 7) << "the highlighted plan";
    EXPECT_EQ(page->tiers()->count(), 2);
    EXPECT_EQ(page->plans()->count(), 4);
    ASSERT_TRUE(page->quote().has_value());
    // The first quote is in once openPage() returns: 1,280 coins less 560 leaves the 720 shown
    // below.
    EXPECT_EQ(page->quoteCoins(), QStringLiteral("560 金币"));
    EXPECT_EQ(page->quoteBalance(), QStringLiteral("720 金币"));
    EXPECT_EQ(page->buttonText(), QStringLiteral("确认加热"));
    EXPECT_TRUE(page->buttonEnabled());
    EXPECT_EQ(page->durationChip(), QStringLiteral("多日更优惠 · 低至 7.0 折"))
        << "30 days against 30 single days";
    // 560 to pay and 140 saved make 700, that is seven days at 100 each.
    EXPECT_EQ(page->barSaving(), QStringLiteral("省 140"));

    // The super tier has a discounted week: the chip, the tag and the bar show it.
    run(page->choose(QStringLiteral("super"), std::nullopt));
    EXPECT_EQ(page->selectedDays(), 7);
    EXPECT_TRUE(page->superSelected());
    EXPECT_EQ(page->barSaving(), QStringLiteral("省 420")) << "the list price above the price stands";
    // 8.0折 means 80% of the list price, so a saving of 420 is the other 20%: 2100 listed, 1680 to
    // pay. Row 1 is the week, the second plan of the tier.
    EXPECT_EQ(page->plans()->get(1).value("tag").toString(), QStringLiteral("8.0折 · 限时"));

    // Thirty super days cost more than the balance: the button leads to the recharge.
    run(page->choose(QStringLiteral("super"), 30));
    EXPECT_TRUE(page->shortOfCoins());
    EXPECT_EQ(page->barDetail(), QStringLiteral("当前余额 1,280 金币，余额不足"));
    EXPECT_EQ(page->buttonText(), QStringLiteral("去充值金币"));
    EXPECT_TRUE(page->buttonEnabled());
    int recharges = 0;
    QObject::connect(page, &PostBoostPageState::openCoinRecharge, [&recharges] { ++recharges; });
    run(page->pay());
    // With too few coins pay() emits the signal and ends: no sheet to answer, paying() false again
    // and no purchase sent.
    EXPECT_EQ(recharges, 1);
    EXPECT_FALSE(page->paying());
    EXPECT_TRUE(purchaseKeys().isEmpty());
}

TEST_F(PostBoostPageTest, PurchaseSpendsCoinsAndFramesThePost) {
    PostBoostPageState* page = openPage();
    QStringList messages;
    QObject::connect(page, &PostBoostPageState::transientMessage,
                     [&messages](const QString& text) { messages << text; });
    int boostsShown = 0;
    QObject::connect(page, &PostBoostPageState::boostShown, [&boostsShown] { ++boostsShown; });

    // Declining the sheet sends nothing and keeps no record.
    auto declined = page->pay();
    // The task is held at the sheet and can't finish before answerConfirm(), so it is run only
    // after the answer.
    ASSERT_TRUE(page->confirming());
    EXPECT_EQ(page->confirmPlan(), QStringLiteral("推荐加热 · 7 天"));
    EXPECT_EQ(page->confirmButton(), QStringLiteral("确认支付 560 金币"));
    page->answerConfirm(false);
    run(std::move(declined));
    EXPECT_FALSE(page->paying());
    EXPECT_FALSE(record().has_value());

    // While the request is under way its record is already written.
    FaultRule slow;
    slow.method = "POST";
    slow.pathPattern = purchasePath();
    // The delay keeps the request open long enough to read the record between sending and
    // settling.
    slow.delay = std::chrono::milliseconds(300);
    slow.uses = 1;
    server->addFault(slow);
    auto paying = page->pay();
    ASSERT_TRUE(page->confirming());
    page->answerConfirm(true);
    // Once the request is in the server's log and its answer is still held back, a record found
    // here must have been written without waiting for the answer.
    ASSERT_TRUE(waitUntil([&] { return purchaseKeys().size() == 1; }));
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(QString::fromStdString(record()->value("key", "")), purchaseKeys()[0]);
    run(std::move(paying));
    ASSERT_EQ(purchaseKeys().size(), 1);
    EXPECT_TRUE(purchaseKeys()[0].startsWith(QStringLiteral("post_boost_")));
    EXPECT_FALSE(record().has_value()) << "a settled purchase leaves no record";
    EXPECT_FALSE(page->pending());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("加热成功，到期 ")));
    EXPECT_EQ(boostsShown, 1) << "the view is told to bring the running boost into sight";
    // 1,280 less 560, charged once.
    EXPECT_EQ(desk().balance(me), 720);
    EXPECT_TRUE(page->hasActive());
    EXPECT_EQ(page->activeLine(), QStringLiteral("当前生效：推荐加热"));
    ASSERT_EQ(page->orders()->count(), 1);
    EXPECT_EQ(page->orders()->get(0).value("status").toString(), QStringLiteral("加热中"));
    EXPECT_EQ(page->orders()->get(0).value("title").toString(), QStringLiteral("推荐加热 · 7天 · 560金币"));
    ASSERT_TRUE(server->state().post(myPost)->boost.has_value());
    EXPECT_EQ(server->state().post(myPost)->boost->value("tier", ""), "standard");
    ASSERT_TRUE(waitUntil([&] { return !repo->paginationFor(model::SocialCollection::posts).loading; }));

    // Upgrading the running boost keeps its time: the quote says so.
    run(page->choose(QStringLiteral("super"), 1));
    auto upgrading = page->pay();
    ASSERT_TRUE(page->confirming());
    EXPECT_EQ(page->confirmUpgrade(), QStringLiteral("本次升级将保留原剩余时长，并立即使用超级推荐样式。"));
    // Only the text of the sheet matters here, so the upgrade is declined.
    page->answerConfirm(false);
    run(std::move(upgrading));
}

TEST_F(PostBoostPageTest, LostAnswerIsResentWithTheSameKeyAlsoAfterReopening) {
    PostBoostPageState* page = openPage();
    dropPurchases();
    payAndConfirm(page);
    const QStringList first = purchaseKeys();
    // How many attempts reach the server is left open. What counts is that there was one and,
    // further down, that all of them carry the same key.
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(page->pending());
    EXPECT_TRUE(page->errorText().startsWith(QStringLiteral("支付结果待确认，点击重试会使用原订单编号。\n")));
    EXPECT_EQ(page->buttonText(), QStringLiteral("重试确认订单"));
    ASSERT_TRUE(record().has_value()) << "the record is written before the request";
    EXPECT_EQ(QString::fromStdString(record()->value("key", "")), first[0]);
    // The body is kept with the key, down to the revision, so that a new page can repeat exactly
    // this order.
    EXPECT_EQ((*record())["body"], (Json{{"tier", "standard"}, {"days", 7}, {"revision", "r1"}}));
    const long long charged = desk().balance(me);
    EXPECT_EQ(charged, 720) << "the server took the purchase whose answer was lost";

    // Choices stay locked while the purchase awaits its answer.
    run(page->choose(QStringLiteral("super"), 1));
    // choose() still completes but changes nothing; another tier would no longer match the
    // recorded body that goes with the key.
    EXPECT_EQ(page->selectedTier(), QStringLiteral("standard"));

    // The page closes; a new one restores the record and resends it on the first tap, unconfirmed.
    page->close();
    // The fault has to go first, or the resend would lose its answer too and the record would
    // stay.
    server->clearFaults();
    PostBoostPageState* reopened = openPage();
    EXPECT_TRUE(reopened->pending());
    EXPECT_EQ(reopened->selectedTier(), QStringLiteral("standard"));
    EXPECT_EQ(reopened->selectedDays(), 7);
    EXPECT_EQ(reopened->buttonText(), QStringLiteral("重试确认订单"));
    auto resending = reopened->pay();
    EXPECT_FALSE(reopened->confirming());
    run(std::move(resending));
    const QStringList keys = purchaseKeys();
    // Proves that a resend took place. Without this the loop below would pass on the old requests
    // alone.
    ASSERT_GT(keys.size(), first.size());
    for (const QString& key : keys) {
        EXPECT_EQ(key, first[0]);
    }
    EXPECT_FALSE(record().has_value());
    EXPECT_FALSE(reopened->pending());
    EXPECT_EQ(desk().balance(me), charged) << "the resent key is not charged twice";
    EXPECT_EQ(desk().orders.size(), 1U);
    ASSERT_TRUE(waitUntil([&] { return !repo->paginationFor(model::SocialCollection::posts).loading; }));
}

TEST_F(PostBoostPageTest, RejectionRemovesTheRecordAndTheNextPurchaseTakesANewKey) {
    PostBoostPageState* page = openPage();
    // A 409 settles the purchase as not made, so the record goes and its key is not used again.
    // The single use lets the second attempt through to the desk.
    FaultRule refuse = answer(purchasePath(), 409, R"({"message":"加热方案已更新，请刷新后重试"})");
    refuse.method = "POST";
    refuse.uses = 1;
    server->addFault(refuse);
    payAndConfirm(page);
    EXPECT_EQ(page->errorText(), QStringLiteral("支付未完成：Ruvex API 409: 加热方案已更新，请刷新后重试"));
    EXPECT_FALSE(record().has_value());
    EXPECT_FALSE(page->pending());
    // The page reloads after a refusal, which asks a new quote.
    ASSERT_TRUE(waitUntil([&] {
        // One load and one quote come from openPage(), the second of each from the reload. The
        // quote has to be in before the next purchase is started.
        return requestsTo("GET", {}) == 2 && requestsTo("POST", QStringLiteral("/quote")) == 2 &&
               page->quote().has_value();
    }));

    payAndConfirm(page);
    const QStringList keys = purchaseKeys();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_NE(keys[0], keys[1]);
    // Two requests but one order: the refused one was answered by the fault rule and left nothing
    // at the desk.
    EXPECT_EQ(desk().orders.size(), 1U);
}

TEST_F(PostBoostPageTest, UnsettledRefusalKeepsTheRecordAndShowsTheFullText) {
    PostBoostPageState* page = openPage();
    // Unlike a 409, a 408 leaves open whether the purchase went through, so the page treats it
    // like a lost answer and keeps the record for a resend.
    FaultRule busy = answer(purchasePath(), 408, R"({"message":"M"})");
    busy.method = "POST";
    busy.uses = 1;
    server->addFault(busy);
    payAndConfirm(page);
    EXPECT_EQ(page->errorText(),
              QStringLiteral("支付结果待确认，点击重试会使用原订单编号。\nRuvex API 408: M"));
    EXPECT_TRUE(record().has_value());
    EXPECT_TRUE(page->pending());
}

TEST_F(PostBoostPageTest, SettledRecordIsRemovedOnOpeningAndNeverResent) {
    const QString key = PostBoostPageState::pendingKey(repo->cacheNamespace(), myPost);
    // The record names the super tier for one day, so restoring it by mistake would show against
    // the default choice, standard.
    ASSERT_TRUE(preferences->set(key.toStdString(),
                                 Json{{"key", "post_boost_1_2"},
                                      {"body", {{"tier", "super"}, {"days", 1}, {"revision", "r1"}}},
                                      {"settled", true}}));
    PostBoostPageState* page = openPage();
    EXPECT_FALSE(record().has_value());
    EXPECT_FALSE(page->pending());
    EXPECT_EQ(page->selectedTier(), QStringLiteral("standard")) << "the settled choice is not restored";
    payAndConfirm(page);
    ASSERT_EQ(purchaseKeys().size(), 1);
    EXPECT_NE(purchaseKeys()[0], QStringLiteral("post_boost_1_2"));
}

TEST_F(PostBoostPageTest, PartialRecordRestoresWhatItHolds) {
    const QString key = PostBoostPageState::pendingKey(repo->cacheNamespace(), myPost);
    // Without a body there is no order to repeat, so the sheet is asked as for a new purchase,
    // which is then sent under the stored key.
    ASSERT_TRUE(preferences->set(key.toStdString(), Json{{"key", "post_boost_9_9"}}));
    PostBoostPageState* page = openPage();
    EXPECT_FALSE(page->pending()) << "a key without a body asks for a confirmation";
    payAndConfirm(page);
    ASSERT_EQ(purchaseKeys().size(), 1);
    EXPECT_EQ(purchaseKeys()[0], QStringLiteral("post_boost_9_9")) << "the recorded key is reused";
}

TEST_F(PostBoostPageTest, ClosedPageAppliesNoLateQuote) {
    PostBoostPageState* page = openPage();
    FaultRule slow = answer(QStringLiteral("/v1/post-boost/") + myPost + QStringLiteral("/quote"), 200,
                            R"({"coins":"1","remainingBalance":"0","canPay":true})");
    // The rule is added after openPage(), so the first quote does not use it up and the delayed
    // answer goes to the quote choose() asks for.
    slow.uses = 1;
    slow.delay = std::chrono::milliseconds(200);
    server->addFault(slow);
    auto quoting = page->choose(QStringLiteral("super"), 1);
    page->close();
    run(std::move(quoting));
    // The delayed answer is a complete quote, so an empty value shows that it was dropped after
    // close(). The quote from opening is gone as well.
    EXPECT_FALSE(page->quote().has_value());
}

TEST_F(PostBoostPageTest, NoEnabledTierLeavesNothingSelectedOrAsked) {
    // The reference matters: a copy would leave the desk's own tiers enabled.
    for (auto& tier : desk().tiers) {
        tier.enabled = false;
    }
    PostBoostPageState* page = openPage();
    EXPECT_TRUE(page->selectedTier().isEmpty());
    EXPECT_FALSE(page->quote().has_value());
    EXPECT_FALSE(page->buttonEnabled());
    EXPECT_EQ(page->tiers()->get(0).value("description").toString(), QStringLiteral("暂未上架"));
    page->chooseTier(QStringLiteral("super"));
    EXPECT_TRUE(page->selectedTier().isEmpty()) << "a disabled tier ignores taps";
}

TEST_F(PostBoostPageTest, ClosedBoostingShowsNoBar) {
    desk().enabled = false;
    PostBoostPageState* page = openPage();
    EXPECT_TRUE(page->hasState());
    EXPECT_FALSE(page->boostOpen());
    EXPECT_FALSE(page->barShown());
    EXPECT_EQ(page->tiers()->count(), 2) << "the cards stay visible";
}

TEST_F(PostBoostPageTest, TimerReloadsAnExpiredBoostButNotAPausedOne) {
    // The page gets a clock the test can move. It starts at the real time because the order below
    // is dated by the real clock too.
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    PostBoostPageState::Services services;
    services.preferences = preferences.get();
    services.timers = timers;
    services.clock = clock;
    desk().orders.push_back({QStringLiteral("0b5c8f8e-3c1e-4c7e-9a43-111111111111"), me, myPost,
                             QStringLiteral("standard"), QStringLiteral("推荐加热"), 1, 100,
                             QStringLiteral("active"), QDateTime::currentDateTimeUtc(),
                             clock->now().addSecs(90 * 60)});
    // Built here because openPage() passes no clock. The page is not in `pages`, so the test
    // closes it itself.
    PostBoostPageState page(repo.get(), post(), services);
    run(page.open());
    ASSERT_TRUE(page.hasActive());
    // The 90 minutes left are shown as one whole hour.
    EXPECT_TRUE(page.activeDetail().startsWith(QStringLiteral("剩余时间：1 小时 · 当前到期：")))
        << page.activeDetail().toStdString();
    const auto loads = [&] { return requestsTo("GET", {}); };
    const int before = loads();
    page.refreshTick();
    EXPECT_EQ(loads(), before) << "a running boost only redraws";
    // Two hours go past the expiry at 90 minutes, so the next tick finds the boost over.
    clock->advance(std::chrono::hours(2));
    page.refreshTick();
    const int quotes = requestsTo("POST", QStringLiteral("/quote"));
    ASSERT_TRUE(waitUntil([&] {
        // Exactly one more load than before also rules out a late one from the first tick.
        return loads() == before + 1 && requestsTo("POST", QStringLiteral("/quote")) == quotes + 1 &&
               page.quote().has_value();
    }));
    page.close();
}

}  // namespace
}  // namespace corvena::apitest

// The meeting-rights page and the purchase of video hours against the local
// test server: the texts of the quota card, the silent 5 s reload on manual
// timers, the balance check, and one idempotency key per purchase intent.
#include <gtest/gtest.h>

#include "core/repository/social_scope.h"
#include "support/realtime_test_timers.h"
#include "support/store_backed_server.h"
#include "ui/kit/app_notice.h"
#include "ui/me/meeting_quota_page_state.h"
#include "ui/me/membership_summary.h"
#include "ui/me/my_page_state.h"

namespace corvena::ui {
namespace {

using apitest::waitUntil;
using Json = json::Json;

// The text helpers are static and take plain JSON values, so these cases need no server, page or
// fixture.
TEST(MeetingQuotaTexts, NumbersAndFallbacks) {
    // One JSON balance is read in two ways. The text keeps the fraction and drops trailing zeros,
    // while the whole number, used for comparing, cuts toward zero: "12.50" shows as 12.5 and
    // counts as 12, and -3.9 counts as -3. Text that is no number is shown as it came but counts
    // as 0.
    struct Coin {
        Json value;
        const char* text;
        qint64 whole;
    };
    const Coin coins[] = {
        {"12.50", "12.5", 12},
        {12.0, "12", 12},
        {"100", "100", 100},
        {"0.00", "0", 0},
        {" 7.250 ", "7.25", 7},
        {"", "0", 0},
        {-3.9, "-3.9", -3},
        {"abc", "abc", 0},
        // Past the 64-bit range the balance holds at its end rather than wrapping.
        {1e19, "1e+19", std::numeric_limits<qint64>::max()},
        {-1e19, "-1e+19", std::numeric_limits<qint64>::min()},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615",
         std::numeric_limits<qint64>::max()},
        {"1e19", "1e19", std::numeric_limits<qint64>::max()},
    };
    // The dumped value in the failure message tells which row broke, as the rows carry no names.
    for (const Coin& coin : coins) {
        EXPECT_EQ(formatCoinBalanceText(&coin.value), QString::fromUtf8(coin.text)) << coin.value.dump();
        EXPECT_EQ(parseCoinBalanceInt(&coin.value), coin.whole) << coin.value.dump();
    }
    // A null pointer stands for a field the answer lacks and reads as zero coins.
    EXPECT_EQ(formatCoinBalanceText(nullptr), u"0"_qs);

    // Minutes round up, so a started minute counts in full: 61 s gives 2 and 0.5 s gives 1.
    // Negative seconds give 0, and 1e30 is held at the largest 64-bit number.
    const Json seconds[] = {61, 60, 0, -5, 0.5, 1e30};
    const char* minutes[] = {"2 分钟", "1 分钟", "0 分钟", "0 分钟", "1 分钟", "9223372036854775807 分钟"};
    // Inputs and texts are paired by index and the loop is bounded by the inputs alone, so a new
    // value needs its text at the same position.
    for (std::size_t i = 0; i < std::size(seconds); ++i) {
        EXPECT_EQ(quotaMinutes(&seconds[i]), QString::fromUtf8(minutes[i]));
    }

    // Purchases take whole hours from 1 to 100. 0 and 101 lie just outside, and a fraction such as
    // 1.5 is refused rather than rounded.
    for (const char* bad : {"0", "101", "1.5", "", "abc", "-1", " "}) {
        EXPECT_FALSE(parsePurchaseHours(QString::fromUtf8(bad)).has_value()) << bad;
    }
    // Blanks around the number are dropped before parsing, yet the blank-only text above is still
    // refused.
    EXPECT_EQ(parsePurchaseHours(u" 100 "_qs), 100);
    EXPECT_EQ(parsePurchaseHours(u"1"_qs), 1);

    // No total: an empty bar and zero on both sides; 90 % used turns it red.
    const auto empty = MeetingQuotaText::of(Json{{"videoEnabled", true}, {"usedSeconds", 30}}, false, {}, {});
    // The 30 used seconds still round up to one minute, and the fill stays 0 because there is no
    // total to divide by.
    EXPECT_EQ(empty.usage, u"已用 1 分钟 / 共 0 分钟"_qs);
    EXPECT_EQ(empty.fill, 0);
    // Included and purchased seconds add up to the total: 600 + 400 = 1000, of which 900 used
    // gives 0.9. The record carries neither price nor balance, so the price shows a placeholder
    // and the balance line stays empty.
    const auto full = MeetingQuotaText::of(Json{{"videoEnabled", true},
                                                {"includedSeconds", 600},
                                                {"purchasedSeconds", 400},
                                                {"usedSeconds", 900}},
                                           false, {}, {});
    EXPECT_TRUE(full.warning);
    EXPECT_DOUBLE_EQ(full.fill, 0.9);
    EXPECT_EQ(full.price, u"加购视频额度 -- 金币/小时"_qs);
    EXPECT_TRUE(full.balance.isEmpty());

    // The quota record below has no tier name or participant limit, so both come from the
    // membership record. A fractional limit is cut, not rounded: 8.7 becomes 8.
    const std::optional<Json> free = Json{{"tierId", "free"}, {"meetingParticipantLimit", 8.7}};
    EXPECT_EQ(MeetingQuotaText::of(Json{{"videoEnabled", false}}, false, fallbackTierName(free),
                                   fallbackParticipantLimit(free))
                  .subtitle,
              u"免费会员 · 语音会议最多 8 人"_qs);
    // With neither a quota nor a membership each gap gets its own placeholder. The same call with
    // the loading flag set shows the reading text instead.
    EXPECT_EQ(MeetingQuotaText::of(std::nullopt, false, std::nullopt, std::nullopt).subtitle,
              u"会员权益同步中 · 语音会议最多 -- 人"_qs);
    EXPECT_EQ(MeetingQuotaText::of(std::nullopt, true, std::nullopt, std::nullopt).subtitle,
              u"正在读取额度"_qs);

    // Two hours at 600 cost 1200, more than 1199.50. The message prints the balance with its
    // fraction, so the user sees how close it was.
    EXPECT_EQ(MeetingQuotaPageState::insufficientCoins(
                  Json{{"extraHourCoins", 600}, {"coinBalance", "1199.50"}}, 2),
              u"购买 2 小时视频额度需要 1200 金币，当前余额 1199.5 金币，无法购买。"_qs);
    // A balance equal to the cost is enough, and an affordable purchase yields no text.
    EXPECT_FALSE(
        MeetingQuotaPageState::insufficientCoins(Json{{"extraHourCoins", 600}, {"coinBalance", "1200"}}, 2));
    // Without a price the hour costs 10000; without a cached quota nothing is checked.
    EXPECT_TRUE(MeetingQuotaPageState::insufficientCoins(Json{{"coinBalance", 9999}}, 1));
    EXPECT_FALSE(MeetingQuotaPageState::insufficientCoins(std::nullopt, 100));
    // A balance or a price at the ends of the range.
    EXPECT_FALSE(
        MeetingQuotaPageState::insufficientCoins(Json{{"extraHourCoins", 600}, {"coinBalance", 1e19}}, 2));
    // Two hours at 9e18 come to 1.8e19, past the 64-bit maximum of about 9.22e18. Wrapped around,
    // the cost would turn negative and look affordable. Held at the maximum, it is still one more
    // than this balance.
    EXPECT_TRUE(MeetingQuotaPageState::insufficientCoins(
        Json{{"extraHourCoins", 9e18}, {"coinBalance", std::numeric_limits<qint64>::max() - 1}}, 2));
    EXPECT_EQ(fallbackParticipantLimit(Json{{"meetingParticipantLimit", 1e19}}),
              std::numeric_limits<qint64>::max());
}

// Signs alice in and builds the tab state that the quota page works through. The page itself is
// opened by each test, because what it is given at the start differs.
class MeetingQuotaTest : public apitest::StoreBackedAccountsTest<> {
protected:
    void SetUp() override {
        StoreBackedAccountsTest::SetUp();
        server->state().setMembership(alice.userId, u"plus"_qs, QDateTime::currentDateTimeUtc().addDays(30));
        // The values are included seconds, purchased seconds, used seconds and coins: 60 minutes
        // in all, 10 of them used, and 1000 coins, which pay for one hour at 600 but not for two.
        server->state().setMeetingQuota(alice.userId, {3600, 0, 600, 1000});
        scope = std::make_unique<repository::SocialScope>(&signIn(alice));
        MyPageServices services;
        services.scope = scope.get();
        services.notices = &notices;
        tab = std::make_unique<MyPageState>(services);
        // openPage() copies the membership record at the moment it is called, so the record has to
        // be there before a test begins.
        ASSERT_TRUE(waitUntil([&] { return tab->membershipRecord().has_value(); }));
    }

    // Torn down in reverse order of construction: the page's callbacks go through the tab, the tab
    // holds a raw pointer to the scope, and the scope one to the signed-in repository.
    void TearDown() override {
        page.reset();
        tab.reset();
        scope.reset();
        StoreBackedAccountsTest::TearDown();
    }

    // With an initial quota the page shows that and sends no request on opening; without one it
    // starts a load by itself.
    void openPage(std::optional<Json> initial = std::nullopt) {
        MeetingQuotaPageServices services;
        services.initialQuota = std::move(initial);
        services.membership = tab->membershipRecord();
        // Loading, buying and reading the cached quota all go through the tab, so a quota the page
        // fetches is also the one the tab remembers.
        services.load = [this] { return tab->fetchQuota(); };
        services.purchase = [this](int hours, QString key) {
            return tab->buyMeetingQuota(hours, std::move(key));
        };
        services.cachedQuota = [this] { return tab->quotaRecord(); };
        // The manual timers are shared with the fixture, so a tick happens only when a test fires
        // it.
        services.timers = timers;
        page = std::make_unique<MeetingQuotaPageState>(std::move(services));
    }

    // Counts from the start of the test, so the expected numbers below are running totals.
    std::size_t quotaRequests() const {
        return server->log().withPath(u"/v1/membership/meeting-quota"_qs).size();
    }
    std::vector<testserver::RecordedRequest> purchases() const {
        return server->log().withPath(u"/v1/membership/meeting-video/purchase"_qs);
    }

    AppNotice notices;
    std::shared_ptr<apitest::ManualTimers> timers = std::make_shared<apitest::ManualTimers>();
    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<MyPageState> tab;
    std::unique_ptr<MeetingQuotaPageState> page;
};

TEST_F(MeetingQuotaTest, TheFirstLoadShowsLoadingThenTheQuotaAndTheTimerReloadsSilently) {
    openPage();
    EXPECT_TRUE(page->showLoading());
    EXPECT_EQ(page->subtitle(), u"正在读取额度"_qs);
    ASSERT_TRUE(waitUntil([&] { return page->hasRecord() && !page->loading(); }));
    EXPECT_EQ(page->subtitle(), u"Plus · 语音会议最多 50 人"_qs);
    // 3600 s less the 600 used leaves 3000 s, which is 50 minutes.
    EXPECT_EQ(page->remaining(), u"50 分钟"_qs);
    EXPECT_EQ(page->usage(), u"已用 10 分钟 / 共 60 分钟"_qs);
    EXPECT_EQ(page->balance(), u"余额 1000 金币"_qs);
    EXPECT_TRUE(tab->quotaRecord().has_value());
    // One request in total also proves that the tab did not fetch the quota on its own account.
    EXPECT_EQ(quotaRequests(), 1U);

    // The 5 s tick reloads without a loading state; a failing tick changes nothing.
    server->state().setMeetingQuota(alice.userId, {3600, 0, 1800, 1000});
    timers->fireOnly(std::chrono::milliseconds(5000));
    // Checked right after the tick, while its request may still be under way: a silent reload must
    // not raise the loading flag even for a moment.
    EXPECT_FALSE(page->loading());
    ASSERT_TRUE(waitUntil([&] { return page->usage() == u"已用 30 分钟 / 共 60 分钟"_qs; }));
    testserver::FaultRule down;
    down.pathPattern = u"/v1/membership/meeting-quota"_qs;
    down.status = 503;
    server->addFault(down);
    timers->fireOnly(std::chrono::milliseconds(5000));
    // The third request is the failing tick, after the first load and the successful tick.
    ASSERT_TRUE(waitUntil([&] { return quotaRequests() >= 3; }));
    waitUntil([&] { return !page->showError() && page->hasRecord(); });
    EXPECT_FALSE(page->showError());
    EXPECT_EQ(page->usage(), u"已用 30 分钟 / 共 60 分钟"_qs);
}

TEST_F(MeetingQuotaTest, ACachedQuotaShowsAtOnceAndAFailedFirstLoadOffersARetry) {
    openPage(Json{{"videoEnabled", false}, {"tierName", "Plus"}});
    EXPECT_FALSE(page->showLoading());
    EXPECT_TRUE(page->hasRecord());
    EXPECT_EQ(quotaRequests(), 0U);
    page.reset();

    testserver::FaultRule down;
    down.pathPattern = u"/v1/membership/meeting-quota"_qs;
    down.status = 500;
    // The fault applies once, so the first load fails and the reload that follows gets through.
    down.uses = 1;
    server->addFault(down);
    openPage();
    ASSERT_TRUE(waitUntil([&] { return page->showError(); }));
    page->reload();
    ASSERT_TRUE(waitUntil([&] { return page->hasRecord() && !page->loading(); }));
    EXPECT_FALSE(page->showError());
}

// Stands for the enterprise custom-plan section the page embeds.
class EnterpriseSection : public QObject {
    Q_OBJECT
public:
    // Invokable because the page accepts any QObject as its section and so can reach this method
    // only by its name through the meta-object.
    Q_INVOKABLE void reload() { ++reloads; }
    int reloads = 0;
};

TEST_F(MeetingQuotaTest, OnlyVisibleReloadsAskTheEnterpriseSectionAgain) {
    openPage(Json{{"videoEnabled", false}, {"tierName", "Plus"}});
    EXPECT_FALSE(page->enterprisePlansOffered());
    EnterpriseSection section;
    page->setEnterpriseSection(&section);
    timers->fireOnly(std::chrono::milliseconds(5000));
    // Waiting for the tick's request first makes the zero count below mean something: the reload
    // did happen and passed the section by.
    ASSERT_TRUE(waitUntil([&] { return quotaRequests() == 1; }));
    EXPECT_EQ(section.reloads, 0);
    page->reload();
    // No wait is needed, as the section is asked within the call to reload() itself.
    EXPECT_EQ(section.reloads, 1);
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    // A section without a reload is left alone.
    QObject mute;
    page->setEnterpriseSection(&mute);
    page->reload();
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    EXPECT_EQ(section.reloads, 1);
}

TEST_F(MeetingQuotaTest, WithoutEnoughCoinsThePurchaseIsRefusedBeforeAnyRequest) {
    openPage();
    ASSERT_TRUE(waitUntil([&] { return page->hasRecord(); }));
    page->buy();
    EXPECT_TRUE(page->purchaseDialogOpen());
    // An hour count out of range is turned down and the dialog stays open for another try.
    EXPECT_FALSE(page->confirmPurchase(u"101"_qs));
    EXPECT_TRUE(page->purchaseDialogOpen());
    // True means that the input was accepted and the dialog is done, not that a purchase was sent:
    // 2 × 600 = 1200 exceeds the 1000 coins, so the shortage text appears instead.
    EXPECT_TRUE(page->confirmPurchase(u"2"_qs));
    EXPECT_EQ(page->insufficientText(),
              u"购买 2 小时视频额度需要 1200 金币，当前余额 1000 金币，无法购买。"_qs);
    EXPECT_FALSE(page->purchaseDialogOpen());
    page->dismissInsufficient();
    EXPECT_TRUE(page->insufficientText().isEmpty());
    EXPECT_TRUE(purchases().empty());
}

TEST_F(MeetingQuotaTest, ALostAnswerIsRetriedWithTheSameKeyAndChargesOnce) {
    openPage();
    ASSERT_TRUE(waitUntil([&] { return page->hasRecord(); }));
    testserver::FaultRule lost;
    lost.pathPattern = u"/v1/membership/meeting-video/purchase"_qs;
    // The server books the purchase and then drops the connection, so the page cannot know whether
    // it was charged.
    lost.dropConnection = true;
    lost.uses = 1;
    server->addFault(lost);
    page->buy();
    ASSERT_TRUE(page->confirmPurchase(u"1"_qs));
    ASSERT_TRUE(waitUntil([&] { return !purchases().empty() && !page->purchasing(); }));
    ASSERT_TRUE(notices.text().startsWith(u"购买失败（"_qs)) << notices.text().toStdString();
    // After an unknown outcome the key is kept, which lets the server recognise the second attempt
    // as the same purchase.
    const QString key = page->purchaseKey();
    EXPECT_TRUE(key.startsWith(u"meeting-video_"_qs)) << key.toStdString();
    // The reload after the loss already reads the charged balance, too low for another hour;
    // the retry of the same intent still goes out.
    ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->balance() == u"余额 400 金币"_qs; }))
        << page->balance().toStdString();

    page->buy();
    ASSERT_TRUE(page->confirmPurchase(u"1"_qs));
    ASSERT_TRUE(waitUntil([&] { return notices.text() == u"视频会议额度已到账"_qs; }))
        << notices.text().toStdString() << page->insufficientText().toStdString();
    // The balance is still 1000 - 600 = 400, so the retry was answered without a second charge.
    ASSERT_TRUE(waitUntil([&] { return !page->purchasing() && page->balance() == u"余额 400 金币"_qs; }));
    for (const auto& request : purchases()) {
        EXPECT_EQ(Json::parse(request.body.toStdString()).value("idempotencyKey", ""), key.toStdString());
    }
    // Two requests bought one hour: 3600 s, not 7200.
    EXPECT_EQ(server->state().meetingQuota(alice.userId).purchasedSeconds, 3600);
    // After the definite answer the next purchase is a new intent.
    EXPECT_TRUE(page->purchaseKey().isEmpty());
}

TEST_F(MeetingQuotaTest, ARefusalByTheServerShowsItsStatusAndMessage) {
    // 5000 coins cover the three hours at 1800, so the page's own check passes and the refusal has
    // to come from the server.
    server->state().setMeetingQuota(alice.userId, {3600, 0, 0, 5000});
    openPage();
    ASSERT_TRUE(waitUntil([&] { return page->hasRecord(); }));
    // The coins were spent elsewhere after the quota was read.
    server->state().setMeetingQuota(alice.userId, {3600, 0, 0, 100});
    page->buy();
    ASSERT_TRUE(page->confirmPurchase(u"3"_qs));
    ASSERT_TRUE(waitUntil([&] { return notices.text() == u"购买失败（HTTP 402）：金币不足"_qs; }))
        << notices.text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !page->purchasing(); }));
    // A refusal is a definite answer, so the key is dropped, unlike after a lost connection.
    EXPECT_TRUE(page->purchaseKey().isEmpty());
}

}  // namespace
}  // namespace corvena::ui

#include "meeting_quota_test.moc"

// The advertising banner against the local test server, without a window: the
// 2 s / 50 % exposure rule on a manual clock, the three confirmation tries,
// the closed list, the ad preference and the links it opens.
#include <gtest/gtest.h>

#include "advertising_desk.h"
#include "core/storage/preferences_store.h"
#include "support/social_server_fixture.h"
#include "ui/coins/advertising_banner_state.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using ui::AdvertisingBannerState;

class AdvertisingBannerTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        desk().ads.push_back({QStringLiteral("7d9c3e2a-5b4f-4a1e-8c6d-000000000001"), QStringLiteral("feed"),
                              QStringLiteral("城市骑行季"), QStringLiteral("报名即送骑行装备"),
                              QStringLiteral("https://ads.example.com/cover.png"),
                              QStringLiteral("https://ads.example.com/ride")});
        signIn();
    }

    void TearDown() override {
        banners.clear();
        SocialServerTest::TearDown();
    }

    testserver::AdvertisingDesk& desk() { return testserver::AdvertisingDesk::of(*server); }

    AdvertisingBannerState* banner(const QString& placement = QStringLiteral("feed")) {
        AdvertisingBannerState::Services services;
        services.client = repo->client();
        services.preferences = preferences.get();
        services.cacheNamespace = repo->cacheNamespace();
        services.clock = clock;
        services.timers = bannerTimers;
        services.notice = [this](const QString& text) { notices << text; };
        services.openUrl = [this](const QUrl& url) { opened << url; };
        banners.push_back(std::make_unique<AdvertisingBannerState>(placement, std::nullopt, false, services));
        AdvertisingBannerState* made = banners.back().get();
        made->setMeasure([this] { return fraction; });
        return made;
    }

    int requests(const QString& path) const {
        int count = 0;
        for (const auto& request : server->log().all()) {
            count += request.path == path;
        }
        return count;
    }
    int confirmRequests() const {
        int count = 0;
        for (const auto& request : server->log().all()) {
            count += request.path.endsWith(u"/confirm");
        }
        return count;
    }

    // One sample after the clock moved on by `step`.
    void sampleAfter(std::chrono::milliseconds step) {
        clock->advance(step);
        for (const auto& timer : bannerTimers->live()) {
            ManualTimers::fire(timer);
        }
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualTimers> bannerTimers = std::make_shared<ManualTimers>();
    qreal fraction = 1.0;
    QStringList notices;
    QList<QUrl> opened;
    std::vector<std::unique_ptr<AdvertisingBannerState>> banners;
};

TEST_F(AdvertisingBannerTest, ConfirmsAfterTwoContinuousSecondsAtHalfVisibility) {
    AdvertisingBannerState* ad = banner();
    run(ad->load());
    ASSERT_TRUE(ad->shown());
    EXPECT_EQ(ad->title(), QStringLiteral("广告 · 城市骑行季"));
    EXPECT_EQ(ad->body(), QStringLiteral("报名即送骑行装备"));
    ASSERT_TRUE(ad->sampling());
    ASSERT_EQ(bannerTimers->live().front()->delay, AdvertisingBannerState::kSampleEvery);

    // Without its cover on screen nothing counts.
    sampleAfter(std::chrono::seconds(3));
    sampleAfter(std::chrono::seconds(3));
    EXPECT_EQ(confirmRequests(), 0);

    ad->setCoverShown();
    fraction = 0.6;
    sampleAfter(std::chrono::milliseconds(250));
    sampleAfter(std::chrono::milliseconds(1500));
    // Scrolled under half for one sample: the count starts over.
    fraction = 0.49;
    sampleAfter(std::chrono::milliseconds(250));
    fraction = 0.5;
    sampleAfter(std::chrono::milliseconds(250));
    sampleAfter(std::chrono::milliseconds(1750));
    EXPECT_EQ(confirmRequests(), 0) << "1.75 s since the count started again";
    // Leaving the app also starts it over.
    ad->setForeground(false);
    ad->setForeground(true);
    sampleAfter(std::chrono::milliseconds(250));
    sampleAfter(std::chrono::milliseconds(1750));
    EXPECT_EQ(confirmRequests(), 0);
    sampleAfter(std::chrono::milliseconds(250));
    ASSERT_TRUE(waitUntil([&] { return ad->confirmed(); }));
    EXPECT_EQ(confirmRequests(), 1);
    EXPECT_FALSE(ad->sampling());
    ASSERT_EQ(desk().tickets.size(), 1U);
    EXPECT_EQ(desk().tickets.begin()->second.confirmations, 1);
}

TEST_F(AdvertisingBannerTest, ThreeFailedConfirmationsGiveUpWithOneNotice) {
    FaultRule refuse = answer(QStringLiteral("/v1/advertising/wallet/impressions/[^/]+/confirm"), 503, "{}");
    refuse.pathPattern = QStringLiteral("/v1/advertising/wallet/impressions/[^/]+/confirm");
    server->addFault(refuse);
    AdvertisingBannerState* ad = banner();
    run(ad->load());
    ad->setCoverShown();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        sampleAfter(std::chrono::milliseconds(250));
        sampleAfter(std::chrono::milliseconds(2000));
        ASSERT_TRUE(waitUntil([&] { return ad->attempts() == attempt && !ad->confirming(); }));
    }
    EXPECT_EQ(notices, QStringList{QStringLiteral("广告曝光确认失败，本次未计入有效曝光")});
    EXPECT_FALSE(ad->sampling());
    const int sent = confirmRequests();
    ad->observeVisibility();
    QCoreApplication::processEvents();
    EXPECT_EQ(confirmRequests(), sent);
    EXPECT_FALSE(ad->confirmed());
}

TEST_F(AdvertisingBannerTest, ClosedAdStaysClosedAndTheListKeepsTheLastThousand) {
    const std::string key = AdvertisingBannerState::closedKey(repo->cacheNamespace()).toStdString();
    Json many = Json::array();
    for (int i = 0; i < 1000; ++i) {
        many.push_back("old-" + std::to_string(i));
    }
    ASSERT_TRUE(preferences->set(key, many));
    AdvertisingBannerState* ad = banner();
    run(ad->load());
    ASSERT_TRUE(ad->shown());
    run(ad->feedback(QStringLiteral("dismiss")));
    EXPECT_FALSE(ad->shown()) << "closed at once";
    const Json stored = *preferences->value(key);
    ASSERT_EQ(stored.size(), 1000U);
    EXPECT_EQ(stored.front(), "old-1");
    EXPECT_EQ(stored.back(), "7d9c3e2a-5b4f-4a1e-8c6d-000000000001");
    ASSERT_EQ(desk().feedback.size(), 1U);
    EXPECT_EQ(desk().feedback[0].second, QStringLiteral("dismiss"));

    // A new banner, as after a restart, does not show it again.
    AdvertisingBannerState* again = banner();
    run(again->load());
    EXPECT_FALSE(again->shown());
    EXPECT_FALSE(again->sampling());
}

TEST_F(AdvertisingBannerTest, DisabledAdsSendNoPlacementRequest) {
    AdvertisingBannerState* first = banner();
    run(first->load());
    run(first->feedback(QStringLiteral("disable")));
    EXPECT_TRUE(desk().disabledUsers.contains(me));
    const int placements = requests(QStringLiteral("/v1/advertising/wallet/placement/feed"));
    AdvertisingBannerState* later = banner();
    run(later->load());
    EXPECT_FALSE(later->shown());
    EXPECT_EQ(requests(QStringLiteral("/v1/advertising/wallet/placement/feed")), placements);
}

TEST_F(AdvertisingBannerTest, FeedShowsAdvertisersOnlyOtherPlacementsFallBack) {
    desk().ads.clear();
    AdvertisingBannerState* feed = banner();
    run(feed->load());
    EXPECT_FALSE(feed->shown());
    EXPECT_EQ(requests(QStringLiteral("/v1/advertising/placement/feed")), 0);
    AdvertisingBannerState* group = banner(QStringLiteral("group"));
    run(group->load());
    EXPECT_EQ(requests(QStringLiteral("/v1/advertising/placement/group")), 1);
}

TEST(AdvertisingBannerLinkTest, OpensOnlyHttpsWithoutUserInformation) {
    const struct {
        const char* target;
        const char* cover;
        bool opens;
    } cases[] = {
        {"https://ads.example.com/ride", "https://ads.example.com/cover.png", true},
        {"http://ads.example.com/ride", "", false},
        {"https://user:secret@ads.example.com/ride", "", false},
        {"https://user@ads.example.com/ride", "", false},
        {"https://ads.example.com/cover.png", "https://ads.example.com/cover.png", false},
        {"", "", false},
        {"javascript:alert(1)", "", false},
        {"https:///nohost", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            AdvertisingBannerState::openableLink(QString::fromUtf8(c.target), QString::fromUtf8(c.cover)),
            c.opens)
            << c.target;
    }
}

}  // namespace
}  // namespace corvena::apitest

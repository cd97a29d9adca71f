// Advertising in the real program against the demo world: the me tab's ad
// centre, a campaign made with a picture dragged onto its form and approved at
// once with its budget reserved, its banner at the top of the plaza, and the
// running campaign's banner above a group chat's composer, whose picture on
// screen for two seconds makes one impression charged to the campaign. Every
// step is checked on the server as well.
#include <QJsonArray>

#include "road_test.h"

namespace corvena::testing {
namespace {

const QString kTitle = QStringLiteral("周末市集 · 手作与咖啡");
const QString kRunning = QStringLiteral("手作陶艺周末体验");

class AdvertisingRoadTest : public RoadTest {
protected:
    // The user's campaign with this title, as the server lists it.
    QJsonObject campaignNamed(const QString& title) {
        for (const QJsonValue& item :
             server->userGet(QStringLiteral("/v1/advertising/wallet/campaigns"))[QStringLiteral("items")]
                 .toArray()) {
            if (item[QStringLiteral("title")].toString() == title) {
                return item.toObject();
            }
        }
        return {};
    }

    static qint64 units(const QJsonObject& campaign, const char* key) {
        return campaign[QLatin1String(key)].toString().toLongLong();
    }

    qint64 balanceUnits() {
        return server
            ->userGet(QStringLiteral(
                "/v1/advertising/wallet"))[QStringLiteral("merchant")][QStringLiteral("balanceUnits")]
            .toString()
            .toLongLong();
    }

    // The ledger's spending rows of a campaign: how many, and the units they took.
    struct Spending {
        int rows = 0;
        qint64 units = 0;
    };
    Spending spendingOf(const QString& campaignId) {
        Spending spending;
        for (const QJsonValue& item :
             server->userGet(QStringLiteral("/v1/advertising/wallet/ledger"))[QStringLiteral("items")]
                 .toArray()) {
            if (item[QStringLiteral("kind")].toString() == QStringLiteral("advertising_spend") &&
                item[QStringLiteral("campaignId")].toString() == campaignId) {
                ++spending.rows;
                spending.units -= item[QStringLiteral("deltaUnits")].toString().toLongLong();
            }
        }
        return spending;
    }

    void openMe(AppUnderTest& app) {
        ASSERT_TRUE(app.click(app.shown(QStringLiteral("rail-3")) ? QStringLiteral("rail-3")
                                                                  : QStringLiteral("capsule-3")));
        ASSERT_TRUE(app.waitShown(QStringLiteral("my-page"))) << "the me tab did not open";
    }

    void typeInto(AppUnderTest& app, const QString& field, const QString& text) {
        ASSERT_TRUE(scrollTo(app, QStringLiteral("advertising-campaign-scroll"), field)) << qPrintable(field);
        ASSERT_TRUE(app.click(field));
        ASSERT_TRUE(app.typeText(text));
    }
};

TEST_F(AdvertisingRoadTest, ACampaignWithAPictureShowsInThePlazaAndTheRunningOneInAGroupChat) {
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("--approve-logins")}));
    AppUnderTest& app = startApp(QStringLiteral("tester"));
    ASSERT_TRUE(app.problem().isEmpty()) << qPrintable(app.problem());
    ASSERT_NO_FATAL_FAILURE(signIn(app));

    // 我的 → 广告中心: the advertiser's home.
    ASSERT_NO_FATAL_FAILURE(openMe(app));
    ASSERT_TRUE(reach(app, QStringLiteral("my-page-list"), QStringLiteral("my-row-advertising")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("advertiser-page"))) << "the ad centre did not open";
    ASSERT_TRUE(scrollTo(app, QStringLiteral("advertiser-scroll"), QStringLiteral("advertiser-create")));
    ASSERT_TRUE(app.waitEnabled(QStringLiteral("advertiser-create")));
    shoot(app, QStringLiteral("1-advertiser"));
    const qint64 before = balanceUnits();
    ASSERT_GT(before, 30 * 1000000LL) << "the demo advertiser cannot afford the budget";

    // "创建计划": a picture dragged onto the form, the words, the plaza and 30 coins.
    ASSERT_TRUE(app.click(QStringLiteral("advertiser-create")));
    ASSERT_TRUE(app.waitShown(QStringLiteral("advertising-campaign-form"))) << "the form did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("advertising-placement:feed"), 30000)) << "no placements";
    const QString picture =
        writePicture(root.filePath(QStringLiteral("market.png")), QColor(0x8e, 0xc5, 0xe8));
    ASSERT_FALSE(picture.isEmpty());
    ASSERT_TRUE(app.dropFiles(QStringLiteral("advertising-campaign-picture-drop"), {picture}))
        << "the picture area refused the drop";
    ASSERT_TRUE(app.waitShown(QStringLiteral("advertising-image-preview"), 20000)) << "no picture shown";
    ASSERT_NO_FATAL_FAILURE(typeInto(app, QStringLiteral("advertising-title"), kTitle));
    ASSERT_NO_FATAL_FAILURE(
        typeInto(app, QStringLiteral("advertising-body"), QStringLiteral("每周日上午，河边老仓库。")));
    ASSERT_NO_FATAL_FAILURE(typeInto(app, QStringLiteral("advertising-target"),
                                     QStringLiteral("https://corvena.example/market")));
    ASSERT_TRUE(reach(app, QStringLiteral("advertising-campaign-scroll"),
                      QStringLiteral("advertising-placement:feed")));
    ASSERT_NO_FATAL_FAILURE(typeInto(app, QStringLiteral("advertising-budget"), QStringLiteral("30")));
    shoot(app, QStringLiteral("2-form"));
    ASSERT_TRUE(
        reach(app, QStringLiteral("advertising-campaign-scroll"), QStringLiteral("advertising-submit")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("advertising-campaign-form"), 60000))
        << "the form stayed: " << qPrintable(app.text(QStringLiteral("advertising-submit")));

    // The demo's review approved it at once; the budget is reserved.
    QJsonObject campaign;
    ASSERT_TRUE(kept([&] {
        campaign = campaignNamed(kTitle);
        return !campaign.isEmpty();
    })) << "the server holds no such campaign";
    EXPECT_EQ(campaign[QStringLiteral("state")].toString(), QStringLiteral("active"));
    EXPECT_EQ(campaign[QStringLiteral("reviewStatus")].toString(), QStringLiteral("approved"));
    EXPECT_EQ(campaign[QStringLiteral("placement")].toString(), QStringLiteral("feed"));
    EXPECT_TRUE(campaign[QStringLiteral("coverUrl")].toString().startsWith(QStringLiteral("https://")));
    EXPECT_EQ(units(campaign, "budgetUnits"), 30 * 1000000LL);
    EXPECT_EQ(before - balanceUnits(), 30 * 1000000LL);
    const QString campaignId = campaign[QStringLiteral("id")].toString();
    shoot(app, QStringLiteral("3-campaigns"));

    // Back to the shell; the plaza shows it at the top of the feed.
    ASSERT_TRUE(app.click(QStringLiteral("page-back")));
    ASSERT_TRUE(app.waitHidden(QStringLiteral("advertiser-page"), 10000)) << "the ad centre stayed";
    ASSERT_FALSE(openPlaza(app).isEmpty()) << "the plaza did not open";
    ASSERT_TRUE(app.waitShown(QStringLiteral("advertising-banner"), 30000)) << "no banner in the plaza";
    EXPECT_TRUE(waitUntil(
        [&] { return app.text(QStringLiteral("advertising-title")) == QStringLiteral("广告 · ") + kTitle; },
        30000))
        << "the plaza's banner reads " << qPrintable(app.text(QStringLiteral("advertising-title")));
    // Shown is not yet charged: only a confirmed impression is.
    EXPECT_EQ(units(campaignNamed(kTitle), "spentUnits"), 0);
    EXPECT_EQ(spendingOf(campaignId).rows, 0);
    // The uploaded picture lives on the storage host, whose address names no port.
    EXPECT_TRUE(waitUntil(
        [&] { return app.property(QStringLiteral("advertising-cover"), QStringLiteral("shown")).toBool(); },
        30000))
        << "the plaza's banner shows no picture";
    shoot(app, QStringLiteral("4-plaza"));

    // The running campaign's banner above a group chat's composer.
    const QJsonObject running = campaignNamed(kRunning);
    ASSERT_FALSE(running.isEmpty()) << "the demo holds no running campaign";
    ASSERT_TRUE(app.click(app.shown(QStringLiteral("rail-0")) ? QStringLiteral("rail-0")
                                                              : QStringLiteral("capsule-0")));
    const QString group = chatNamed(app, QStringLiteral("周末读书会"));
    ASSERT_NO_FATAL_FAILURE(openChat(app, group));
    const QString slot = QStringLiteral("ad:") + group;
    ASSERT_TRUE(app.waitShown(slot, 30000)) << "no banner above the group chat's composer";
    EXPECT_TRUE(waitUntil(
        [&] { return app.text(QStringLiteral("advertising-title")) == QStringLiteral("广告 · ") + kRunning; },
        30000))
        << "the group's banner reads " << qPrintable(app.text(QStringLiteral("advertising-title")));
    EXPECT_EQ(running[QStringLiteral("state")].toString(), QStringLiteral("active"));
    EXPECT_EQ(running[QStringLiteral("placement")].toString(), QStringLiteral("group"));
    const QString runningId = running[QStringLiteral("id")].toString();
    const Spending spentBefore = spendingOf(runningId);
    ASSERT_TRUE(waitUntil(
        [&] { return app.property(QStringLiteral("advertising-cover"), QStringLiteral("shown")).toBool(); },
        30000))
        << "the group's banner shows no picture";
    shoot(app, QStringLiteral("5-group"));

    // Its picture on screen for two seconds: one confirmed impression, charged to the campaign.
    EXPECT_TRUE(waitUntil(
        [&] {
            return app.property(QStringLiteral("advertising-banner"), QStringLiteral("controller.confirmed"))
                .toBool();
        },
        20000))
        << "the group's banner confirmed no impression";
    QJsonObject charged;
    ASSERT_TRUE(kept([&] {
        charged = campaignNamed(kRunning);
        return charged[QStringLiteral("impressions")].toInt() ==
               running[QStringLiteral("impressions")].toInt() + 1;
    })) << "the server counted no impression of the running campaign";
    const qint64 price = units(charged, "spentUnits") - units(running, "spentUnits");
    EXPECT_GT(price, 0) << "the impression was not charged";
    const Spending spentAfter = spendingOf(runningId);
    EXPECT_EQ(spentAfter.rows, spentBefore.rows + 1) << "the ledger holds no row of the charge";
    EXPECT_EQ(spentAfter.units - spentBefore.units, price);
    // One showing is charged once.
    pause(1000);
    EXPECT_EQ(campaignNamed(kRunning)[QStringLiteral("impressions")].toInt(),
              charged[QStringLiteral("impressions")].toInt());
}

}  // namespace
}  // namespace corvena::testing

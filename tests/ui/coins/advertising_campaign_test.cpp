// The campaign pages against the local test server: the placements offered,
// the form's checks, the picture uploaded once and the campaign submitted under
// one key until the form changes; the detail page's figures and order.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUuid>

#include "advertiser_wallet.h"
#include "media_upload_desk.h"
#include "support/social_server_fixture.h"
#include "ui/coins/advertising_campaign_form_state.h"
#include "ui/coins/advertising_campaign_pages_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using testserver::AdvertiserWallet;
using ui::AdvertisingCampaignFormState;

const QString kCampaigns = QStringLiteral("/v1/advertising/wallet/campaigns");

class AdvertisingCampaignTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        testserver::MediaUploadDesk::of(*server).imageDownloadUrls = true;
        // Pictures go to the server itself; the object store does not listen here.
        testserver::MediaUploadDesk::of(*server).config["enabled"] = false;
        api = client(server->httpOrigin(), token);
        picture = folder.filePath(QStringLiteral("ad.png"));
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(picture));
    }

    void TearDown() override {
        if (form) {
            EXPECT_TRUE(waitUntil([&] { return !form->loading() && !form->submitting(); }));
        }
        form.reset();
        SocialServerTest::TearDown();
    }

    AdvertisingCampaignFormState* openForm() {
        AdvertisingCampaignFormState::Services services;
        services.client = api;
        services.notices = &notices;
        form = std::make_unique<AdvertisingCampaignFormState>(services);
        EXPECT_TRUE(waitUntil([&] { return !form->loading(); }));
        return form.get();
    }

    // A complete form on the feed placement with the picture picked.
    void fillIn(AdvertisingCampaignFormState* state) {
        state->pickFile(QUrl::fromLocalFile(picture));
        state->setFields(QStringLiteral(" 城市骑行季 "), QStringLiteral("周末报名"),
                         QStringLiteral("https://ride.example/go"), QStringLiteral("12.5"));
        state->selectPlacement(0);
    }

    QStringList campaignKeys() const {
        QStringList keys;
        for (const auto& request : server->log().all()) {
            if (request.method == "POST" && request.path == kCampaigns) {
                keys << QString::fromStdString(
                    Json::parse(request.body.toStdString()).value("idempotencyKey", ""));
            }
        }
        return keys;
    }

    int uploads() const {
        int count = 0;
        for (const auto& request : server->log().all()) {
            count += request.method == "POST" && (request.path == QStringLiteral("/v1/media/images") ||
                                                  (request.path.startsWith(QStringLiteral("/v1/media/")) &&
                                                   request.path.endsWith(QStringLiteral("/complete"))));
        }
        return count;
    }

    void failCampaignOnce() {
        FaultRule drop;
        drop.method = "POST";
        drop.pathPattern = kCampaigns;
        drop.dropConnection = true;
        drop.uses = 1;
        server->addFault(drop);
    }

    std::shared_ptr<ManualTimers> noticeTimers = std::make_shared<ManualTimers>();
    ui::AppNotice notices{noticeTimers};
    std::shared_ptr<api::RuvexApiClient> api;
    QString picture;
    std::unique_ptr<AdvertisingCampaignFormState> form;
};

TEST_F(AdvertisingCampaignTest, OffersTheOpenPlacementsWithTheirPrices) {
    AdvertisingCampaignFormState* state = openForm();
    ASSERT_TRUE(state->configError().isEmpty()) << state->configError().toStdString();
    QStringList texts;
    for (const QVariant& choice : state->placementChoices()) {
        texts << choice.toMap().value(QStringLiteral("text")).toString();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("动态信息流 · 金币 12 / 千次"),
                                  QStringLiteral("群组 · 金币 8.5 / 千次"),
                                  QStringLiteral("通知助手 · 金币 6 / 千次")}));
    EXPECT_TRUE(state->submitEnabled());
    EXPECT_EQ(state->submitLabel(), QStringLiteral("提交审核"));

    state->selectPlacement(1);
    // The group placement closes; a reload no longer offers the choice.
    AdvertiserWallet::of(*server).placements[1]["enabled"] = false;
    detachQuietly(state, state->loadConfiguration(), "test");
    ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
    EXPECT_EQ(state->selectedIndex(), -1);

    for (Json& placement : AdvertiserWallet::of(*server).placements) {
        placement["enabled"] = false;
    }
    detachQuietly(state, state->loadConfiguration(), "test");
    ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
    EXPECT_TRUE(state->noPlacements());
    EXPECT_FALSE(state->submitEnabled());
}

TEST_F(AdvertisingCampaignTest, AFailedConfigurationKeepsSubmittingOff) {
    answerOnce(QStringLiteral("/v1/advertising/wallet"), "GET", Json{{"message", "维护中"}}, 400);
    AdvertisingCampaignFormState* state = openForm();
    EXPECT_EQ(state->configError(), QStringLiteral("广告配置加载失败：维护中（HTTP 400）"));
    EXPECT_FALSE(state->submitEnabled());
    answerOnce(QStringLiteral("/v1/advertising/wallet"), "GET", Json{{"merchant", Json::object()}});
    state->reloadConfiguration();
    ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
    EXPECT_EQ(state->configError(), QStringLiteral("广告配置加载失败：服务器返回的数据格式不正确，请重试"));
}

TEST_F(AdvertisingCampaignTest, ChecksTheFieldsBeforeSendingAnything) {
    AdvertisingCampaignFormState* state = openForm();
    state->setFields(QStringLiteral("  "), QString(), QStringLiteral("http://ride.example"),
                     QStringLiteral("0"));
    EXPECT_FALSE(run(state->submitTask()));
    EXPECT_EQ(state->titleError(), QStringLiteral("请填写标题"));
    EXPECT_EQ(state->targetError(), QStringLiteral("如填写目标链接，必须是完整 HTTPS 地址"));
    EXPECT_EQ(state->placementError(), QStringLiteral("请选择已开放的广告位"));
    EXPECT_EQ(state->budgetError(), QStringLiteral("请输入金币预算，最多六位小数"));

    state->setFields(QStringLiteral("新品"), QString(), QString(), QStringLiteral("5"));
    state->selectPlacement(0);
    EXPECT_FALSE(run(state->submitTask()));
    EXPECT_TRUE(state->titleError().isEmpty());
    EXPECT_EQ(state->notice(), QStringLiteral("请选择广告图片和已开放的广告位"));
    EXPECT_EQ(uploads(), 0);
    EXPECT_TRUE(campaignKeys().isEmpty());
}

TEST_F(AdvertisingCampaignTest, SubmitsOnceAndReservesTheBudget) {
    AdvertisingCampaignFormState* state = openForm();
    fillIn(state);
    QSignalSpy closed(state, &AdvertisingCampaignFormState::closed);
    ASSERT_TRUE(run(state->submitTask())) << state->notice().toStdString();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed.first().first().toBool());
    EXPECT_EQ(notices.text(), QStringLiteral("计划已提交，当前待审核，审核通过后按有效曝光投放"));

    auto& campaigns = AdvertiserWallet::of(*server).campaigns;
    ASSERT_EQ(campaigns.size(), 1u);
    EXPECT_EQ(campaigns[0].title, QStringLiteral("城市骑行季"));
    EXPECT_EQ(campaigns[0].budgetUnits, 12500000);
    EXPECT_EQ(campaigns[0].placement, QStringLiteral("feed"));
    EXPECT_TRUE(campaigns[0].coverUrl.startsWith(QStringLiteral("https://")));
    EXPECT_EQ(AdvertiserWallet::of(*server).balanceUnits(me), (1280 - 12) * 1000000LL - 500000);
    EXPECT_TRUE(campaignKeys().value(0).startsWith(QStringLiteral("ad_campaign_")));
}

TEST_F(AdvertisingCampaignTest, RetryAfterALostAnswerKeepsTheUploadAndTheKey) {
    AdvertisingCampaignFormState* state = openForm();
    fillIn(state);
    failCampaignOnce();
    EXPECT_FALSE(run(state->submitTask()));
    EXPECT_EQ(state->notice(),
              QStringLiteral("提交审核：网络请求未完成，请使用原订单重试。表单和已上传素材已保留，可重试"));
    EXPECT_EQ(uploads(), 1);

    ASSERT_TRUE(run(state->submitTask())) << state->notice().toStdString();
    EXPECT_EQ(uploads(), 1) << "the held cover is not uploaded again";
    const QStringList keys = campaignKeys();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(AdvertiserWallet::of(*server).campaigns.size(), 1u) << "the server took the first request";
}

TEST_F(AdvertisingCampaignTest, ChangedFormAfterAFailureGetsANewKey) {
    AdvertisingCampaignFormState* state = openForm();
    fillIn(state);
    failCampaignOnce();
    EXPECT_FALSE(run(state->submitTask()));
    state->setFields(QStringLiteral("城市骑行季"), QStringLiteral("周末报名"), QString(),
                     QStringLiteral("20"));
    ASSERT_TRUE(run(state->submitTask()));
    const QStringList keys = campaignKeys();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(AdvertisingCampaignTest, UploadWithoutADownloadAddressFailsAtItsStage) {
    testserver::MediaUploadDesk::of(*server).imageDownloadUrls = false;
    AdvertisingCampaignFormState* state = openForm();
    fillIn(state);
    const QString assetKey = state->assetKey();
    EXPECT_FALSE(run(state->submitTask()));
    EXPECT_EQ(
        state->notice(),
        QStringLiteral("上传广告图片：广告素材需要对象存储，请稍后重试。表单和已上传素材已保留，可重试"));
    EXPECT_FALSE(state->coverUrl().has_value());
    EXPECT_EQ(state->assetKey(), assetKey) << "the next attempt uploads under the same key";
    EXPECT_TRUE(campaignKeys().isEmpty());
    state->pickFile(QUrl::fromLocalFile(picture));
    EXPECT_NE(state->assetKey(), assetKey) << "a new picture gets a new key";
}

TEST_F(AdvertisingCampaignTest, AFileThatIsNoPictureFailsAtTheUpload) {
    const QString notes = folder.filePath(QStringLiteral("notes.png"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
    file.close();
    AdvertisingCampaignFormState* state = openForm();
    fillIn(state);
    state->pickFile(QUrl::fromLocalFile(notes));
    EXPECT_FALSE(run(state->submitTask()));
    EXPECT_TRUE(state->notice().startsWith(QStringLiteral("上传广告图片：")))
        << state->notice().toStdString();
    EXPECT_EQ(uploads(), 0);
    EXPECT_TRUE(campaignKeys().isEmpty());
}

TEST_F(AdvertisingCampaignTest, ADroppedPictureIsTakenLikeAPickedOne) {
    AdvertisingCampaignFormState* state = openForm();
    EXPECT_FALSE(state->dropFiles({QUrl(QStringLiteral("https://elsewhere.example/a.png"))}))
        << "only files on this machine";
    EXPECT_FALSE(state->hasImage());
    ASSERT_TRUE(
        state->dropFiles({QUrl(QStringLiteral("https://elsewhere.example/a.png")),
                          QUrl::fromLocalFile(picture), QUrl::fromLocalFile(folder.filePath("b.png"))}));
    EXPECT_TRUE(state->hasImage());
    EXPECT_EQ(state->imageUrl(), QUrl::fromLocalFile(picture));
    state->setFields(QStringLiteral("城市骑行季"), QString(), QString(), QStringLiteral("5"));
    state->selectPlacement(0);
    ASSERT_TRUE(run(state->submitTask())) << state->notice().toStdString();
    EXPECT_EQ(uploads(), 1);
    EXPECT_TRUE(
        AdvertiserWallet::of(*server).campaigns.at(0).coverUrl.startsWith(QStringLiteral("https://")));
}

TEST_F(AdvertisingCampaignTest, DetailShowsFiguresAndTheOrder) {
    AdvertiserWallet::Campaign campaign;
    campaign.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    campaign.userId = me;
    campaign.title = QStringLiteral("超支计划");
    campaign.budgetUnits = 1000000;
    campaign.spentUnits = 1500000;
    campaign.state = QStringLiteral("active");
    campaign.reviewStatus = QStringLiteral("approved");
    campaign.createdAt = QStringLiteral("2026-03-04T05:06:07Z");
    AdvertiserWallet::of(*server).campaigns.push_back(campaign);
    const Json shown = AdvertiserWallet::of(*server).campaignJson(campaign);

    ui::AdvertisingCampaignDetailState detail(api, shown);
    QStringList figures;
    for (const QVariant& row : detail.figures()) {
        figures << row.toMap().value(QStringLiteral("label")).toString() + QLatin1Char('=') +
                       row.toMap().value(QStringLiteral("value")).toString();
    }
    EXPECT_EQ(figures,
              (QStringList{QStringLiteral("计划编号=") + campaign.id, QStringLiteral("预算=1.000000 金币"),
                           QStringLiteral("已消耗=1.500000 金币"), QStringLiteral("剩余=0.000000 金币"),
                           QStringLiteral("审核状态=审核通过"), QStringLiteral("计费方式=金币投放")}));
    ASSERT_TRUE(waitUntil([&] { return !detail.orderLoading(); }));
    ASSERT_EQ(detail.order().size(), 3);
    EXPECT_EQ(detail.order()[0].toMap().value(QStringLiteral("value")).toString(), QStringLiteral("已付款"));
    EXPECT_EQ(detail.order()[2].toMap().value(QStringLiteral("value")).toString(), campaign.createdAt);

    Json unknown = shown;
    unknown["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    unknown.erase("title");
    unknown["coinBilling"] = "yes";
    ui::AdvertisingCampaignDetailState missing(api, unknown);
    EXPECT_EQ(missing.title(), QStringLiteral("广告计划"));
    EXPECT_EQ(missing.figures()[5].toMap().value(QStringLiteral("value")).toString(),
              QStringLiteral("现金投放"));
    ASSERT_TRUE(waitUntil([&] { return !missing.orderLoading(); }));
    EXPECT_TRUE(missing.orderMissing());

    ui::AdvertisingCampaignsState all(Json::array({shown, unknown}));
    EXPECT_EQ(all.title(), QStringLiteral("全部投放 · 2"));
    EXPECT_EQ(all.campaigns()->get(0).value("budget").toString(), QStringLiteral("预算 1.000000 金币"));
    EXPECT_EQ(all.campaigns()->get(1).value("budget").toString(), QStringLiteral("预算 10.00000 元"));
}

}  // namespace
}  // namespace corvena::apitest

// The advertiser's pages offscreen against the local test server, wide and
// compact, light and dark: the wallet with campaigns, the campaign form with
// its checks, the campaign's details and the ledger.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <QUuid>

#include "advertiser_wallet.h"
#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "ui/coins/advertiser_wallet_state.h"
#include "ui/coins/advertising_campaign_form_state.h"
#include "ui/coins/advertising_campaign_pages_state.h"
#include "ui/coins/advertising_ledger_state.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::apitest {
namespace {

using payments::Json;
using session::AppearanceMode;
using testing::QmlViewHarness;
using testserver::AdvertiserWallet;

// The tests here turn the advertiser's pages into screenshots. Each test first seeds the server's
// AdvertiserWallet, then builds a page controller on the stack and hands it to shoot, which loads
// the page through this small wrapper and waits until it is ready. The wrapper passes the
// controller through setSource, so the page has it from creation and its first bindings already
// see it. Except for the theme controller, which is shared by a test's shots, each width starts
// with new objects.
const char* const kPageView = R"(
import QtQuick
import Corvena.Ui
Item {
    id: root
    property QtObject pageController
    property string page
    Loader {
        anchors.fill: parent
        Component.onCompleted: setSource("qrc:/qt/qml/Corvena/Ui/coins/" + root.page + ".qml",
                                         { controller: root.pageController })
    }
}
)";

class AdvertiserViewsTest : public SocialServerTest {
protected:
    // startWorld comes first because the server, token and preferences used below come from it.
    // The local QFile closes when this method returns, so the wrapper is fully on disk before a
    // harness loads it.
    void SetUp() override {
        startWorld();
        api = client(server->httpOrigin(), token);
        theme = std::make_unique<session::ThemeController>(*preferences);
        view = folder.filePath(QStringLiteral("Page.qml"));
        QFile file(view);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kPageView);
    }

    // The theme controller was built on the fixture's preferences, so it goes before the base
    // class takes its world down.
    void TearDown() override {
        theme.reset();
        SocialServerTest::TearDown();
    }

    // Amounts are in millionths of a coin: a budget of 8000000 is 8 coins. The review status
    // follows the state: a draft is pending, anything else counts as approved.
    void addCampaign(const QString& title, const QString& state, qint64 budget, qint64 spent) {
        AdvertiserWallet::Campaign campaign;
        campaign.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        campaign.userId = me;
        campaign.title = title;
        campaign.placement = QStringLiteral("feed");
        campaign.state = state;
        campaign.reviewStatus = state == u"draft" ? QStringLiteral("pending") : QStringLiteral("approved");
        campaign.budgetUnits = budget;
        campaign.spentUnits = spent;
        // A fixed time, so that a date on the page cannot change the picture from run to run.
        campaign.createdAt = QStringLiteral("2026-12-18T09:30:00.000Z");
        AdvertiserWallet::of(*server).campaigns.push_back(campaign);
    }

    // Loads the page, waits for `ready` and saves it in both themes.
    void shoot(QObject* controller, const QString& page, int width, const QString& name,
               const std::function<bool(QmlViewHarness&)>& ready) {
        // The harness is local to this call, so the view is gone before the caller's controller is
        // destroyed.
        QmlViewHarness harness(QSize(width, 1300));
        harness.failOnQmlWarnings();
        // The tokens go into the engine before load, because the page's bindings may need them as
        // soon as it is created.
        ui::ThemeTokens::install(harness.engine(), theme.get());
        harness.load(QUrl::fromLocalFile(view),
                     {{"pageController", QVariant::fromValue(controller)}, {"page", page}});
        // A timeout leaves shoot but not the test: the caller goes on with its next picture, and
        // the name tells which one failed.
        ASSERT_TRUE(harness.waitUntil([&] { return ready(harness); })) << name.toStdString();
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme->setMode(mode));
            // Runs the event loop for a moment, so that the new colours reach the items before the
            // picture is taken.
            QTest::qWait(300);
            // The name carries page, layout and theme: width 420 in light mode gives
            // "advertiser-wallet-compact-light". A failed save does not stop the other theme's
            // picture.
            EXPECT_TRUE(harness.saveScreen(
                QStringLiteral("%1-%2-%3")
                    .arg(name, width > 700 ? QStringLiteral("wide") : QStringLiteral("compact"),
                         mode == AppearanceMode::dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        ASSERT_TRUE(theme->setMode(AppearanceMode::light));
    }

    std::shared_ptr<api::RuvexApiClient> api;
    std::unique_ptr<session::ThemeController> theme;
    QString view;
};

TEST_F(AdvertiserViewsTest, WalletWithCampaigns) {
    addCampaign(QStringLiteral("冬季新品上市"), QStringLiteral("paused"), 8000000, 0);
    // 6250000 of 20000000 units is 6.25 of 20 coins, a partly filled bar of 0.3125 beside the
    // untouched campaign above.
    addCampaign(QStringLiteral("城市骑行季 · 周末报名开启"), QStringLiteral("active"), 20000000, 6250000);
    AdvertiserWallet::of(*server).account(me).impressions = 1842;
    AdvertiserWallet::of(*server).account(me).clicks = 57;
    for (const int width : {1000, 420}) {
        ui::AdvertiserWalletState::Services services;
        services.client = api;
        services.userId = me;
        services.officialOrigin = QStringLiteral("https://api.official.example");
        ui::AdvertiserWalletState wallet(services);
        shoot(&wallet, QStringLiteral("AdvertiserPage"), width, QStringLiteral("advertiser-wallet"),
              [&](QmlViewHarness& h) {
                  // Loaded data alone is not enough, since the rows are created from it
                  // afterwards. Row 1, counted from 0, is the second of the two campaigns.
                  QQuickItem* row = h.find(QStringLiteral("advertiser-campaign:1"));
                  return wallet.loaded() && row != nullptr && row->isVisible();
              });
    }
}

TEST_F(AdvertiserViewsTest, CampaignFormShowsItsChecks) {
    for (const int width : {1000, 420}) {
        ui::AdvertisingCampaignFormState::Services services;
        services.client = api;
        ui::AdvertisingCampaignFormState form(services);
        // The placement is chosen by index below, so the form's own load has to be over first.
        ASSERT_TRUE(waitUntil([&] { return !form.loading(); }));
        form.setFields(QStringLiteral("城市骑行季"), QStringLiteral("报名即送骑行头盔，名额有限，先到先得。"),
                       QStringLiteral("http://ride.example"), QStringLiteral("12.5"));
        form.selectPlacement(0);
        // The submit must end in false. It is awaited before the page is shown, so the picture has
        // the form as the refusal left it.
        EXPECT_FALSE(testing::waitForTask(form.submitTask()));
        shoot(&form, QStringLiteral("AdvertisingCampaignForm"), width,
              QStringLiteral("advertising-campaign-form"), [&](QmlViewHarness& h) {
                  QQuickItem* chip = h.find(QStringLiteral("advertising-placement:feed"));
                  return chip != nullptr && chip->isVisible();
              });
    }
}

TEST_F(AdvertiserViewsTest, CampaignDetailAndLedger) {
    addCampaign(QStringLiteral("城市骑行季 · 周末报名开启"), QStringLiteral("active"), 20000000, 6250000);
    // The server's own JSON for the campaign, so the detail page starts from the same shape the
    // server would send.
    const Json campaign =
        AdvertiserWallet::of(*server).campaignJson(AdvertiserWallet::of(*server).campaigns[0]);
    // The deltas are signed strings in the same units: 20 coins reserved, 6.25 spent, 1.5 released
    // and 5 from a legacy top-up, which gives the ledger both signs and four kinds.
    for (const auto& [kind, delta] :
         std::vector<std::pair<const char*, const char*>>{{"advertising_reserve", "-20000000"},
                                                          {"advertising_spend", "-6250000"},
                                                          {"advertising_release", "1500000"},
                                                          {"legacy_advertising_topup", "5000000"}}) {
        AdvertiserWallet::LedgerEntry entry;
        entry.kind = QString::fromUtf8(kind);
        entry.deltaUnits = delta;
        entry.createdAt = QStringLiteral("2026-12-18T09:30:12.345678Z");
        AdvertiserWallet::of(*server).addLedgerEntry(me, entry);
    }
    for (const int width : {1000, 420}) {
        ui::AdvertisingCampaignDetailState detail(api, campaign);
        // The campaign is handed over complete, so the order is what the page still has to wait
        // for.
        shoot(&detail, QStringLiteral("AdvertisingCampaignDetail"), width,
              QStringLiteral("advertising-campaign-detail"),
              [&](QmlViewHarness&) { return !detail.orderLoading(); });
        ui::AdvertisingLedgerState ledger(api);
        shoot(&ledger, QStringLiteral("AdvertisingLedgerPage"), width, QStringLiteral("advertising-ledger"),
              [&](QmlViewHarness& h) {
                  // Four entries make rows 0 to 3, so finding row 3 means the last one is there.
                  return !ledger.loading() && h.find(QStringLiteral("advertising-ledger-row:3"));
              });
    }
}

}  // namespace
}  // namespace corvena::apitest

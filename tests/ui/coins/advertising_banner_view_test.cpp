// The advertising banner offscreen against the local test server, wide and
// compact, light and dark: the ad of the feed placement, then closed; and the
// plaza's banner inside the shell, which tells the user when its exposure
// could not be confirmed.
#include <gtest/gtest.h>

#include <QFile>
#include <QQmlContext>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "advertising_desk.h"
#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "ui/coins/advertising_banner_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/plaza/plaza_panel_state.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::apitest {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

const char* const kBannerView = R"(
import QtQuick
import Corvena.Ui
Rectangle {
    color: Theme.background
    AdvertisingBanner {
        x: 16
        y: 16
        width: parent.width - 32
        placement: "feed"
        repository: testRepository
    }
}
)";

class AdvertisingBannerViewTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        testserver::AdvertisingDesk::of(*server).ads.push_back(
            {QStringLiteral("7d9c3e2a-5b4f-4a1e-8c6d-000000000002"), QStringLiteral("feed"),
             QStringLiteral("城市骑行季 · 周末报名开启"),
             QStringLiteral("报名即送骑行头盔，名额有限，先到先得。"), QString(),
             QStringLiteral("https://ads.example.com/ride")});
        signIn();
    }
};

TEST_F(AdvertisingBannerViewTest, FeedBannerShowsAndCloses) {
    session::ThemeController theme{*preferences};
    const QString path = folder.filePath(QStringLiteral("Banner.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kBannerView);
    file.close();
    for (const int width : {720, 380}) {
        QmlViewHarness harness(QSize(width, 160));
        harness.failOnQmlWarnings();
        ui::ThemeTokens::install(harness.engine(), &theme);
        harness.setContextProperty(QStringLiteral("testRepository"), repo.get());
        harness.load(QUrl::fromLocalFile(path));
        QQuickItem* banner = harness.find(QStringLiteral("advertising-banner"));
        ASSERT_NE(banner, nullptr);
        ASSERT_TRUE(harness.waitUntil([&] { return banner->isVisible() && banner->height() > 40; }));
        EXPECT_EQ(harness.find(QStringLiteral("advertising-title"))->property("text").toString(),
                  QStringLiteral("广告 · 城市骑行季 · 周末报名开启"));
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            QTest::qWait(300);
            EXPECT_TRUE(harness.saveScreen(
                QStringLiteral("advertising-banner-%1-%2")
                    .arg(width > 500 ? QStringLiteral("wide") : QStringLiteral("compact"),
                         mode == AppearanceMode::dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        ASSERT_TRUE(theme.setMode(AppearanceMode::light));
        if (width > 500) {
            continue;
        }
        // Closing hides it at once, and for good for this account.
        harness.click(harness.find(QStringLiteral("advertising-close")));
        EXPECT_TRUE(harness.waitUntil([&] { return !banner->isVisible(); }));
        EXPECT_TRUE(waitUntil([&] { return !testserver::AdvertisingDesk::of(*server).feedback.empty(); }));
    }
}

const char* const kCoveredBannerView = R"(
import QtQuick
import Corvena.Ui
Rectangle {
    color: Theme.background
    Item {
        objectName: "banner-page"
        property bool onTop: true
        anchors.fill: parent
        PageReadVisibility.visible: onTop
        AdvertisingBanner {
            x: 16
            y: 16
            width: parent.width - 32
            placement: "feed"
            repository: testRepository
        }
    }
}
)";

TEST_F(AdvertisingBannerViewTest, CoveredPageStopsTheExposureCount) {
    session::ThemeController theme{*preferences};
    const QString path = folder.filePath(QStringLiteral("CoveredBanner.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kCoveredBannerView);
    file.close();
    QmlViewHarness harness(QSize(720, 160));
    harness.failOnQmlWarnings();
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.setContextProperty(QStringLiteral("testRepository"), repo.get());
    harness.load(QUrl::fromLocalFile(path));
    QQuickItem* banner = harness.find(QStringLiteral("advertising-banner"));
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(harness.waitUntil([&] { return banner->isVisible(); }));
    auto* state = qobject_cast<ui::AdvertisingBannerState*>(banner->property("controller").value<QObject*>());
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->pageCurrent());
    // Another page pushed over the banner's page.
    harness.find(QStringLiteral("banner-page"))->setProperty("onTop", false);
    EXPECT_TRUE(harness.waitUntil([&] { return !state->pageCurrent(); }));
    harness.find(QStringLiteral("banner-page"))->setProperty("onTop", true);
    EXPECT_TRUE(harness.waitUntil([&] { return state->pageCurrent(); }));
}

TEST_F(AdvertisingBannerViewTest, ThePlazasBannerSaysWhenItsExposureCouldNotBeConfirmed) {
    FaultRule refused;
    refused.method = "POST";
    refused.pathPattern = QStringLiteral("/v1/advertising/wallet/impressions/.*/confirm");
    refused.status = 503;
    refused.body = QByteArray(R"({"message":"服务繁忙"})");
    server->addFault(refused);
    // The banner stands above shown posts only: the feed, loaded at sign-in, is read
    // again once the post is there.
    server->state().addPost(ann, QStringLiteral("广场上的一条动态"));
    run(repo->refreshFeed());
    ASSERT_FALSE(repo->posts().isEmpty());

    session::ThemeController theme{*preferences};
    repository::SocialScope scope(repo.get());
    ui::Navigator navigator;
    ui::AppNotice notices;
    QStringList shownNotices;
    QObject::connect(&notices, &ui::AppNotice::changed, [&] {
        if (notices.showing()) {
            shownNotices << notices.text();
        }
    });
    ui::AppShellServices services;
    services.scope = &scope;
    services.navigator = &navigator;
    services.preferences = preferences.get();
    services.notices = &notices;
    ui::AppShellState shell(std::move(services));
    QmlViewHarness harness(QSize(1100, 720));
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/shell/AppShell.qml")),
                 {{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                  {QStringLiteral("navigator"), QVariant::fromValue(&navigator)}});
    shell.selectSection(2);
    QQuickItem* banner = nullptr;
    ASSERT_TRUE(harness.waitUntil([&] {
        banner = harness.find(QStringLiteral("advertising-banner"));
        return banner != nullptr && banner->isVisible() && banner->height() > 40;
    })) << "no banner at the top of the plaza";
    auto* state = qobject_cast<ui::AdvertisingBannerState*>(banner->property("controller").value<QObject*>());
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->sampling());

    // This ad has no cover to wait for; every confirmation is refused.
    state->setCoverShown();
    ASSERT_TRUE(harness.waitUntil([&] { return !state->sampling(); }, std::chrono::seconds(30)));
    EXPECT_EQ(state->attempts(), ui::AdvertisingBannerState::kMaxAttempts);
    EXPECT_FALSE(state->confirmed());
    EXPECT_TRUE(harness.waitUntil([&] { return !shownNotices.isEmpty(); }));
    EXPECT_EQ(shownNotices, QStringList{QStringLiteral("广告曝光确认失败，本次未计入有效曝光")});
    std::size_t confirmations = 0;
    for (const auto& request : server->log().all()) {
        confirmations += request.method == "POST" && request.path.endsWith(QStringLiteral("/confirm"));
    }
    EXPECT_EQ(confirmations, std::size_t(ui::AdvertisingBannerState::kMaxAttempts));
    const auto& tickets = testserver::AdvertisingDesk::of(*server).tickets;
    ASSERT_EQ(tickets.size(), 1U);
    EXPECT_EQ(tickets.begin()->second.confirmations, 0) << "no confirmation got through";

    // A search that finds nothing shows its empty view with no banner above it.
    auto* plaza =
        harness.find(QStringLiteral("section-panel-2"))->property("controller").value<ui::PlazaPanelState*>();
    ASSERT_NE(plaza, nullptr);
    QQuickItem* slot = harness.find(QStringLiteral("plaza-banner-slot"));
    ASSERT_NE(slot, nullptr);
    plaza->changeSearch(QStringLiteral("qzxv"));  // typed into the field
    ASSERT_TRUE(harness.waitUntil([&] {
        QQuickItem* empty = harness.find(QStringLiteral("plaza-empty-search"));
        return empty != nullptr && empty->isVisible();
    })) << "no search miss shown: "
        << plaza->emptyKind().toStdString() << " " << plaza->hasPosts() << " " << plaza->loading() << " "
        << plaza->errorText().toStdString();
    EXPECT_FALSE(slot->isVisible());
    EXPECT_EQ(slot->height(), 0);
    EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-search-miss")));
    // The search cleared, the post and the banner above it are back.
    plaza->clearSearch();
    EXPECT_TRUE(harness.waitUntil([&] { return slot->isVisible() && banner->isVisible(); }));
}

}  // namespace
}  // namespace corvena::apitest

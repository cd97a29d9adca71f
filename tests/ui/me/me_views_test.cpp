// The me tab, the meeting-rights page and the contact card offscreen against
// the local test server: wide and compact, light and dark, with the rows and
// buttons clicked through the views.
#include <gtest/gtest.h>

#include <QTest>

#include "core/repository/social_scope.h"
#include "core/session/theme_controller.h"
#include "qr_login_desk.h"
#include "support/qml_view_harness.h"
#include "support/realtime_test_timers.h"
#include "support/sanitizers.h"
#include "support/store_backed_server.h"
#include "ui/app_root.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme_tokens.h"
#include "ui/me/account_views_fixture.h"
#include "ui/me/contact_card_state.h"
#include "ui/me/meeting_quota_page_state.h"
#include "ui/me/my_page_state.h"
#include "ui/me/scan_friend_page_state.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// Adds the me tab's shell to the shared fixture, along with a record of what the tab asked to
// open. Tests that show a single page build its controller themselves and use only load and the
// picture helpers.
class MeViewsTest : public AccountViewsFixture {
protected:
    void SetUp() override {
        // The base comes first, as it provides the server and the accounts used below.
        AccountViewsFixture::SetUp();
        server->state().setMembership(alice.userId, u"pro"_qs, QDateTime::currentDateTimeUtc().addDays(40));
        server->state().setMeetingQuota(alice.userId, {36000, 7200, 12600, 8600});
    }

    void TearDown() override {
        // Taken down from the outside in: the view refers to the shell, the shell to the scope,
        // and the scope to the account's repository, which the base fixture lets go last. Another
        // order would leave one of them with a dangling pointer.
        harness.reset();
        shell.reset();
        scope.reset();
        AccountViewsFixture::TearDown();
    }

    // Shows the tab for one repository. Settings requests are not carried out but written to
    // opened, where a test can compare them in order.
    void openTab(repository::SocialRepository& repo) {
        scope = std::make_unique<repository::SocialScope>(&repo);
        AppShellServices services;
        services.scope = scope.get();
        services.navigator = &navigator;
        services.notices = &notices;
        services.theme = theme.get();
        services.linkOrigins = links::LinkOrigins{u"https://corvena.test"_qs, {}};
        services.openSettings = [this] { opened.append(u"settings"_qs); };
        // Returning true reports the page as opened.
        services.openSettingsPage = [this](const QString& key) {
            opened.append(key);
            return true;
        };
        // Answers which settings pages can be opened directly. The general settings row needs no
        // entry here; it is shown all the same.
        services.offersSettingsPage = [](const QString& key) {
            return key == u"storage"_qs || key == u"e2ee-devices"_qs || key == u"login-devices"_qs;
        };
        shell = std::make_unique<AppShellState>(std::move(services));
        shell->selectSection(3);
        // The view gets a bare pointer; the fixture keeps owning the shell.
        load(u"me/MyPage.qml"_qs, {{u"shell"_qs, QVariant::fromValue(shell.get())}});
    }

    void resize(QSize size) {
        // Window and root item are sized separately, then the pending events are handled, so the
        // layout for the new size is in place when this returns.
        harness->window().resize(size);
        harness->root()->setSize(size);
        QCoreApplication::processEvents();
    }

    // The view in both themes at one size, as "<name>-<light|dark>".
    void shootAt(QSize size, const QString& name) {
        resize(size);
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            theme->setMode(mode);
            // The colours glide over before the grab.
            QTest::qWait(350);
            EXPECT_TRUE(
                harness->saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
        // Back to light, so every series of pictures leaves the same mode behind. The size is not
        // restored: the window stays as large as the last picture.
        theme->setMode(AppearanceMode::light);
    }

    std::unique_ptr<repository::SocialScope> scope;
    std::unique_ptr<AppShellState> shell;
    Navigator navigator;
    QStringList opened;
};

TEST_F(MeViewsTest, TheTabInBothLayoutsOpensItsPages) {
    // An ordinary condition and not a preprocessor one, so the body below is compiled in every
    // build.
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the tab in both layouts with its pages takes the sanitized build past the waits";
    }
    openTab(signIn(alice));
    ASSERT_NE(shown(u"my-wide"_qs), nullptr);
    ASSERT_NE(shown(u"my-membership-title"_qs), nullptr);
    // Each missing row is reported by name and the loop goes on, so one run lists them all.
    for (const char* row :
         {"my-row-profile", "my-row-bookmarks", "my-row-relationships", "my-row-meeting",
          "my-row-e2ee-devices", "my-row-login-devices", "my-row-settings", "my-row-storage"}) {
        EXPECT_NE(shown(QString::fromUtf8(row)), nullptr) << row;
    }
    // The advertiser's home and the coin hub open through the account's money pages.
    EXPECT_NE(shown(u"my-row-advertising"_qs), nullptr);
    EXPECT_NE(shown(u"my-row-rewards"_qs), nullptr);
    EXPECT_NE(shown(u"my-theme"_qs), nullptr);
    shootAt(QSize(1400, 900), u"me-tab-wide-1400"_qs);
    shootAt(kWide, u"me-tab-wide"_qs);

    // These three go through the shell's callbacks and not the navigator, so they are compared as
    // one list in click order.
    harness->click(shown(u"my-row-storage"_qs));
    harness->click(shown(u"my-settings"_qs));
    harness->click(shown(u"my-row-login-devices"_qs));
    EXPECT_EQ(opened, (QStringList{u"storage"_qs, u"settings"_qs, u"login-devices"_qs}));
    // These pages are pushed on the navigator. Each is popped again, so the next name can only
    // come from the next click.
    harness->click(shown(u"my-row-meeting"_qs));
    EXPECT_EQ(navigator.topName(), u"meeting-quota"_qs);
    navigator.pop();
    harness->click(shown(u"my-row-rewards"_qs));
    EXPECT_EQ(navigator.topName(), u"coin-hub"_qs);
    navigator.pop();
    harness->click(shown(u"my-personal-qr"_qs));
    EXPECT_EQ(navigator.topName(), u"my-qr"_qs);
    navigator.pop();

    // 759 pixels: the compact column without the security and appearance rows.
    resize(QSize(759, 820));
    ASSERT_NE(shown(u"my-compact"_qs), nullptr);
    // find and not shown, which would sit out its whole timeout for an item that ought to be
    // missing. Null also means the row does not exist in the compact layout, not that it is merely
    // hidden.
    EXPECT_EQ(harness->find(u"my-row-storage"_qs), nullptr);
    EXPECT_EQ(harness->find(u"my-row-settings"_qs), nullptr);
    EXPECT_NE(shown(u"my-row-meeting"_qs), nullptr);
    shootAt(kCompact, u"me-tab-compact"_qs);
}

// The page is driven by callbacks into a tab controller that is never shown itself; membership,
// quota and purchase all run through it to the server.
TEST_F(MeViewsTest, TheMeetingRightsPageAndItsPurchaseDialog) {
    auto& repo = signIn(alice);
    repository::SocialScope pageScope(&repo);
    MyPageServices tabServices;
    tabServices.scope = &pageScope;
    tabServices.notices = &notices;
    // Declared before the page, because the callbacks below capture it by reference and must not
    // outlive it.
    MyPageState tab(tabServices);
    // The membership is read once when the services are filled in, so it has to have arrived by
    // then.
    ASSERT_TRUE(apitest::waitUntil([&] { return tab.membershipRecord().has_value(); }));
    MeetingQuotaPageServices services;
    services.membership = tab.membershipRecord();
    services.load = [&] { return tab.fetchQuota(); };
    // The key made by the page is passed on unchanged along with the hours.
    services.purchase = [&](int hours, QString key) { return tab.buyMeetingQuota(hours, std::move(key)); };
    services.cachedQuota = [&] { return tab.quotaRecord(); };
    services.timers = std::make_shared<apitest::ManualTimers>();
    MeetingQuotaPageState page(std::move(services));
    load(u"me/MeetingQuotaPage.qml"_qs, {{u"controller"_qs, QVariant::fromValue(&page)}});
    ASSERT_TRUE(harness->waitUntil([&] { return page.hasRecord(); }));
    ASSERT_NE(shown(u"meeting-quota-video"_qs), nullptr);
    // From the seconds given in SetUp: 36000 + 7200 - 12600 = 30600, which is 510 minutes.
    EXPECT_EQ(harness->find(u"meeting-quota-remaining"_qs)->property("text").toString(), u"510 分钟"_qs);
    shootAt(kWide, u"meeting-quota"_qs);
    shootAt(kCompact, u"meeting-quota-compact"_qs);

    // The last picture left the window compact, so it is widened before the dialog is opened.
    resize(kWide);
    harness->click(shown(u"meeting-quota-buy"_qs));
    ASSERT_NE(shown(u"meeting-purchase-confirm"_qs), nullptr);
    shootAt(kWide, u"meeting-quota-purchase"_qs);
    harness->click(shown(u"meeting-purchase-confirm"_qs));
    // The notice and the new balance are waited for separately, as they need not appear together.
    // The balance falls from 8600 to 8000, so the purchase cost 600 coins.
    ASSERT_TRUE(harness->waitUntil([&] { return notices.text() == u"视频会议额度已到账"_qs; }));
    ASSERT_TRUE(
        harness->waitUntil([&] { return !page.purchasing() && page.balance() == u"余额 8000 金币"_qs; }));
    // The view goes before this function's locals do. Left to TearDown, it would still be bound to
    // a page that had already been destroyed.
    harness.reset();
}

TEST_F(MeViewsTest, TheContactCardInEveryTheme) {
    auto& repo = signIn(alice);
    ContactCardState card(&repo, links::LinkOrigins{u"https://corvena.test"_qs, {}}, &notices);
    load(u"me/MyContactCardPage.qml"_qs, {{u"controller"_qs, QVariant::fromValue(&card)}});
    ASSERT_NE(shown(u"card-face"_qs), nullptr);
    // The page's width, whatever the swatches need.
    ASSERT_TRUE(harness->waitUntil([&] { return harness->find(u"card-face"_qs)->width() == 360; }))
        << harness->find(u"card-face"_qs)->width();
    // The height keeps the 320 by 444 shape: 444 * 360 / 320 = 499.5.
    EXPECT_DOUBLE_EQ(harness->find(u"card-face"_qs)->height(), 444.0 * 360 / 320);
    shootAt(kWide, u"contact-card"_qs);
    // Themes 1 to 4 are chosen by clicking their swatches, which shows that a click reaches the
    // controller.
    for (int theme = 1; theme < 5; ++theme) {
        harness->click(shown(u"card-theme-"_qs + QString::number(theme)));
        EXPECT_EQ(card.theme(), theme);
        resize(kCompact);
        QTest::qWait(100);
        EXPECT_TRUE(harness->saveScreen(u"contact-card-theme-"_qs + QString::number(theme)));
    }
    harness.reset();
}

// No camera on this machine: the viewfinder says so and the other ways stay.
class AbsentCamera final : public ScanCamera {
public:
    // The page has to catch this and turn it into the text in the viewfinder; start() is called
    // directly by the test, so an escaping exception would end it.
    void start() override { throw DeviceMissingException("no camera"); }
    void stop() override {}
    void toggleTorch() override { throw StateException("no torch"); }
    bool running() const override { return false; }
};

TEST_F(MeViewsTest, TheScannerWithoutACameraAndItsChoiceSheet) {
    auto& repo = signIn(alice);
    ScanFriendServices services;
    services.repository = &repo;
    services.origins = links::LinkOrigins{u"https://corvena.test"_qs, {}};
    services.camera = std::make_unique<AbsentCamera>();
    // The group and the post share one id and differ in the path alone, so only the kind of link
    // decides what opening it does.
    const QString group = u"https://corvena.test/group/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"_qs;
    const QString post = u"https://corvena.test/post/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"_qs;
    // The name is a mere token: the decoder below ignores its argument, so no picture is ever
    // read.
    services.pickImage = []() -> QCoro::Task<std::optional<QString>> { co_return u"picked.png"_qs; };
    // Two links in one picture make the page ask which was meant. The group is second, so it
    // becomes choice 1.
    services.decodePicture = [&](const QString&) { return QStringList{post, group}; };
    // Hides the fixture's list of the same name; this one takes the ids of the groups to preview.
    QStringList opened;
    services.openGroupPreview = [&](QString id) -> QCoro::Task<void> {
        opened.append(id);
        co_return;
    };
    ScanFriendPageState scanner(std::move(services));
    ContactCardState card(&repo, links::LinkOrigins{u"https://corvena.test"_qs, {}}, &notices);
    load(u"me/ScanFriendPage.qml"_qs,
         {{u"controller"_qs, QVariant::fromValue(&scanner)}, {u"card"_qs, QVariant::fromValue(&card)}});
    scanner.start();
    ASSERT_NE(shown(u"scan-camera-unavailable"_qs), nullptr);
    EXPECT_EQ(shown(u"scan-camera-unavailable"_qs)->property("text").toString(),
              u"未检测到相机，可从相册识码或在下方粘贴链接"_qs);
    // The missing camera is told once, in the viewfinder, not again in the line below it.
    const auto saying = [&](const QString& words) {
        QStringList found;
        // Goes through all items under the root but counts just the visible ones, so a hidden item
        // with the same words does no harm. The object names make a failure message useful.
        for (const QQuickItem* item : harness->root()->findChildren<QQuickItem*>()) {
            const QString text = item->property("text").toString();
            if (item->isVisible() && text.contains(words)) {
                found.append(item->objectName() + u": "_qs + text);
            }
        }
        return found;
    };
    EXPECT_EQ(saying(u"未检测到相机"_qs).size(), 1)
        << saying(u"未检测到相机"_qs).join(u" | "_qs).toStdString();
    shootAt(kWide, u"scanner"_qs);
    shootAt(kCompact, u"scanner-compact"_qs);

    harness->click(shown(u"scan-from-gallery"_qs));
    ASSERT_NE(shown(u"scan-choice-1"_qs), nullptr);
    shootAt(kCompact, u"scanner-choices"_qs);
    harness->click(shown(u"scan-choice-1"_qs));
    ASSERT_TRUE(harness->waitUntil([&] { return !scanner.decoding(); }));
    // The callback receives the bare id, without the origin or the group path.
    EXPECT_EQ(opened, QStringList{u"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"_qs});

    // A desktop sign-in: the question, then the notice with its one button.
    const auto dialog = [&](const QString& name) {
        // A Qt Quick popup is a QObject and not an item, so the harness's search for items is not
        // used for it.
        QObject* popup = harness->root()->findChild<QObject*>(name);
        EXPECT_NE(popup, nullptr) << name.toStdString();
        // opened turns true once the enter transition is over, so pictures and clicks do not hit a
        // moving dialog. The popup is returned even when that never happens, which is why callers
        // check opened again.
        harness->waitUntil([&] { return popup != nullptr && popup->property("opened").toBool(); });
        return popup;
    };
    const auto button = [](QObject* popup, const QString& name) -> QQuickItem* {
        // Both dialogs name their buttons alike, so the search is confined to one popup's content.
        // A null popup or content gives null.
        auto* content = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
        return content ? content->findChild<QQuickItem*>(name) : nullptr;
    };
    auto& desk = testserver::QrLoginDesk::of(*server);
    // The desk starts a sign-in for a named computer, and its link is entered as text, as there is
    // no camera to scan it with.
    scanner.setLinkText(testserver::QrLoginDesk::scanUrl(desk.start(u"会议室电脑"_qs, server->nowMillis())));
    scanner.submit();
    QObject* question = dialog(u"scan-login-question"_qs);
    ASSERT_TRUE(question != nullptr && question->property("opened").toBool());
    shootAt(kWide, u"scanner-login-question"_qs);
    ASSERT_NE(button(question, u"confirm-dialog-yes"_qs), nullptr);
    harness->click(button(question, u"confirm-dialog-yes"_qs));
    QObject* notice = dialog(u"scan-login-approved"_qs);
    ASSERT_TRUE(notice != nullptr && notice->property("opened").toBool());
    // The notice can be open while the request is still being wound up; the picture waits until
    // the page is idle.
    ASSERT_TRUE(harness->waitUntil([&] { return !scanner.busy(); }));
    shootAt(kWide, u"scanner-login-approved"_qs);
    QQuickItem* done = button(notice, u"confirm-dialog-yes"_qs);
    QQuickItem* cancel = button(notice, u"confirm-dialog-no"_qs);
    ASSERT_TRUE(done != nullptr && cancel != nullptr);
    EXPECT_TRUE(done->isVisible());
    // The cancel button exists in the shared dialog but has to be hidden, since an approval has
    // nothing left to cancel.
    EXPECT_FALSE(cancel->isVisible()) << "the notice shows an empty cancel button";
    harness->click(done);
    // Closing the notice must also clear the controller's approved state, not just hide the
    // dialog.
    ASSERT_TRUE(harness->waitUntil([&] { return !scanner.loginApproved(); }));

    harness->click(shown(u"scan-card-switch"_qs));
    ASSERT_NE(shown(u"card-face"_qs), nullptr);
    resize(kWide);
    // The scanner's column is wider than the card may grow.
    EXPECT_TRUE(harness->waitUntil([&] { return harness->find(u"card-face"_qs)->width() == 416; }))
        << harness->find(u"card-face"_qs)->width();
    // The same card again in the narrow window, after its growth was seen to stop at 416.
    shootAt(kCompact, u"scanner-card"_qs);
    // The scanner and the card are locals that the view is bound to, so the view has to go first.
    harness.reset();
}

}  // namespace
}  // namespace corvena::ui

// The share sheet and the chat picker offscreen against the local test
// server, light and dark: a post link's rows, the picker over the window,
// and the confirmation.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "core/session/theme_controller.h"
#include "support/panel_scene.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/theme_tokens.h"
#include "ui/share/share_sheet_state.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

class ShareViewsTest : public apitest::SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        if (HasFatalFailure()) {
            return;
        }
        auto& state = server->state();
        state.addChat(u"direct"_qs, u"安妮"_qs, {me, ann});
        state.addChat(u"group"_qs, u"周末骑行小队"_qs, {me, ann});
        state.addChat(u"group"_qs, u"胶片交换群"_qs, {me, ann});
        signIn();
        ASSERT_TRUE(apitest::waitUntil([&] { return repo->chats().size() >= 3; }));
    }

    void saveBoth(QmlViewHarness& harness, session::ThemeController& theme, const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            QTest::qWait(300);
            EXPECT_TRUE(
                harness.saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }
};

TEST_F(ShareViewsTest, SheetPickerAndConfirmation) {
    session::ThemeController theme{*preferences};
    const links::SocialLinks links{links::LinkOrigins{}};
    ShareSheetSteps steps;
    steps.links = links;
    ShareSheetState sheet(repo.get(),
                          SharePayload{u"分享动态"_qs, u"text/plain"_qs, u"Corvena.png"_qs, true,
                                       links.postLink(u"2b1f6c1e-0000-4000-8000-000000000001"_qs)},
                          std::move(steps));
    // The sheet inside the window's floating panel, over a page, as the app shows it.
    FloatingActionPanelHost panels(nullptr);
    AppNotice notices;
    testing::PanelScene scene;
    QmlViewHarness harness(QSize(620, 560));
    harness.failOnQmlWarnings();
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(scene.url(), {{u"panels"_qs, QVariant::fromValue(&panels)},
                               {u"notices"_qs, QVariant::fromValue(&notices)}});
    panels.show(QUrl(u"qrc:/qt/qml/Corvena/Ui/share/ShareSheet.qml"_qs),
                {{u"sheet"_qs, QVariant::fromValue(&sheet)}});
    ASSERT_TRUE(harness.waitUntil([&] { return harness.find(u"share-action-external"_qs) != nullptr; }));
    EXPECT_EQ(harness.find(u"share-action-save"_qs), nullptr);
    saveBoth(harness, theme, u"share-sheet"_qs);

    harness.window().resize(620, 760);
    harness.click(harness.find(u"share-action-chat"_qs));
    ASSERT_TRUE(harness.waitUntil([&] { return sheet.picker() != nullptr; }));
    QTest::qWait(300);
    saveBoth(harness, theme, u"share-target-picker-compact"_qs);
    sheet.picker()->choose(repo->chats().front().id());
    ASSERT_TRUE(harness.waitUntil([&] { return sheet.confirmOpen(); }));
    QTest::qWait(300);
    saveBoth(harness, theme, u"share-confirm-compact"_qs);
    sheet.answerConfirm(false);
    ASSERT_TRUE(harness.waitUntil([&] { return !sheet.busy(); }));
    panels.dismiss();
}

}  // namespace
}  // namespace corvena::ui

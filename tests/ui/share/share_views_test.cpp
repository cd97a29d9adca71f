// The share sheet and the chat picker offscreen against the local test
// server, light and dark, below the window's title bar: a post link's rows,
// the picker over the pages (the title bar stays in view), and the
// confirmation with a preview of the link and no "正在准备…" behind it.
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

// Renders the share sheet, its chat picker and the confirmation offscreen, and saves a screen of
// each step in light and dark at two window sizes. The view test clicks a row in QML, then
// alternates between waiting for ShareSheetState to change and waiting for the matching item to
// appear, because the item follows the state. Answering the confirmation with false ends the
// action before the panel is dismissed. A second, plain test checks the preview text from the
// payload alone.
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

    // Ends in dark mode, so the steps after a call run dark until the next call sets light again.
    // The name share-sheet-compact gives share-sheet-compact-light and share-sheet-compact-dark.
    void saveBoth(QmlViewHarness& harness, session::ThemeController& theme, const QString& name) {
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            // Gives the scene time to redraw in the new colours before the screen is taken.
            QTest::qWait(300);
            EXPECT_TRUE(
                harness.saveScreen(name + (mode == AppearanceMode::dark ? u"-dark"_qs : u"-light"_qs)));
        }
    }
};

TEST_F(ShareViewsTest, SheetPickerAndConfirmation) {
    session::ThemeController theme{*preferences};
    const links::SocialLinks links{links::LinkOrigins{}};
    const QString link = links.postLink(u"2b1f6c1e-0000-4000-8000-000000000001"_qs);
    constexpr qreal kTitleBar = 38;
    const struct {
        QSize size;
        const char* suffix;
    } windows[] = {{QSize(1100, 720), "compact"}, {QSize(1440, 900), "wide"}};
    for (const auto& window : windows) {
        SCOPED_TRACE(window.suffix);
        const QString suffix = QString::fromLatin1(window.suffix);
        ShareSheetSteps steps;
        steps.links = links;
        ShareSheetState sheet(repo.get(),
                              SharePayload{u"分享动态"_qs, u"text/plain"_qs, u"Corvena.png"_qs, true, link},
                              std::move(steps));
        // The sheet inside the window's floating panel, over a page, as the app shows it.
        FloatingActionPanelHost panels(nullptr);
        AppNotice notices;
        testing::PanelScene scene;
        // Declared after the sheet, panels and notices so that it is destroyed before them; the
        // scene is given plain pointers to these locals.
        QmlViewHarness harness(window.size);
        // This and the theme tokens must come before load(): warnings raised while the scene is
        // built should count, and its items need the tokens as they are created.
        harness.failOnQmlWarnings();
        ThemeTokens::install(harness.engine(), &theme);
        harness.load(scene.url(), {{u"panels"_qs, QVariant::fromValue(&panels)},
                                   {u"notices"_qs, QVariant::fromValue(&notices)},
                                   {u"titleBarHeight"_qs, kTitleBar}});
        panels.show(QUrl(u"qrc:/qt/qml/Corvena/Ui/share/ShareSheet.qml"_qs),
                    {{u"sheet"_qs, QVariant::fromValue(&sheet)}});
        ASSERT_TRUE(harness.waitUntil([&] { return harness.find(u"share-action-external"_qs) != nullptr; }));
        // Checked after the external row is found; before that, a missing row would prove nothing.
        EXPECT_EQ(harness.find(u"share-action-save"_qs), nullptr);
        saveBoth(harness, theme, u"share-sheet-"_qs + suffix);

        harness.click(harness.find(u"share-action-chat"_qs));
        ASSERT_TRUE(harness.waitUntil([&] { return sheet.picker() != nullptr; }));
        QQuickItem* picker = nullptr;
        // An item can exist before it is shown or laid out, so the height must be above zero
        // before the geometry below is compared.
        ASSERT_TRUE(harness.waitUntil([&] {
            picker = harness.find(u"share-target-page"_qs);
            return picker != nullptr && picker->isVisible() && picker->height() > 0;
        }));
        QTest::qWait(300);
        // The picker covers the pages, not the title bar above them.
        EXPECT_EQ(picker->mapToScene(QPointF(0, 0)).y(), kTitleBar);
        // 720 − 38 gives 682 in the compact window and 900 − 38 gives 862 in the wide one.
        EXPECT_EQ(picker->height(), window.size.height() - kTitleBar);
        saveBoth(harness, theme, u"share-target-picker-"_qs + suffix);

        sheet.picker()->choose(repo->chats().front().id());
        ASSERT_TRUE(harness.waitUntil([&] { return sheet.confirmOpen(); }));
        QQuickItem* preview = nullptr;
        ASSERT_TRUE(harness.waitUntil([&] {
            preview = harness.find(u"share-confirm-text"_qs);
            return preview != nullptr && preview->isVisible();
        }));
        QTest::qWait(300);
        EXPECT_EQ(preview->property("text").toString(), link) << "the confirmation shows what is sent";
        EXPECT_FALSE(harness.find(u"share-preparing"_qs)->isVisible())
            << "nothing is being prepared while the question waits";
        saveBoth(harness, theme, u"share-confirm-"_qs + suffix);
        // The sheet is a local of this loop, so its pending action is brought to an end before the
        // iteration leaves.
        sheet.answerConfirm(false);
        ASSERT_TRUE(harness.waitUntil([&] { return !sheet.busy(); }));
        panels.dismiss();
    }
}

TEST(SharePreviewTest, TheConfirmationNamesWhatGoesToTheChat) {
    const struct {
        const char* type;
        const char* fileName;
        const char* text;
        const char* preview;
    } cases[] = {
        {"text/plain", "Corvena.png", "https://corvena.app/p/1", "https://corvena.app/p/1"},
        {"image/jpeg", "Corvena-image.jpg", "", "图片 · Corvena-image.jpg"},
        {"video/mp4", "clip.mp4", "", "视频 · clip.mp4"},
        {"application/pdf", "", "", "文件"},
    };
    for (const auto& c : cases) {
        SharePayload payload;
        payload.title = u"分享"_qs;
        payload.type = QString::fromUtf8(c.type);
        payload.fileName = QString::fromUtf8(c.fileName);
        payload.text = QString::fromUtf8(c.text);
        // The preview needs the payload alone, so a null repository and empty steps are enough.
        // Text is shown as it is; without text the kind is joined to the file name, and with no
        // name just the kind remains, as for the PDF.
        const ShareSheetState sheet(nullptr, payload, ShareSheetSteps{});
        EXPECT_EQ(sheet.preview(), QString::fromUtf8(c.preview)) << c.type;
    }
}

}  // namespace
}  // namespace corvena::ui

/*
 * Runs the CAPTCHA dialog's real QML view through one whole life with a script that cannot load:
 * opening, the error banner, both palettes, a retry and the close button. The host creates the
 * page state when the dialog is asked for, the view shows that state, and the task returned by the
 * host stays pending until the dialog ends. The steps share one dialog, so each begins from what
 * the step before it left.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "support/task_helpers.h"
#include "ui/app_root.h"
#include "ui/entry/captcha_dialog_host.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using testing::QmlViewHarness;

// A missing item and a hidden one both give false, so a false result does not prove that the item
// exists.
bool visibleItem(QmlViewHarness& harness, const QString& name) {
    QQuickItem* item = harness.find(name);
    return item != nullptr && item->isVisible();
}

TEST(AliyunCaptchaDialogViewTest, AnUnreachableScriptShowsTheErrorBannerWithARetry) {
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(u"preferences.json"_qs));
    session::ThemeController theme(preferences);
    // Declared before the harness, so it outlives the view that is given a pointer to it.
    CaptchaDialogHost host;
    QmlViewHarness harness(QSize(760, 600));
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(AppRoot::viewUrl(u"entry/AliyunCaptchaDialog.qml"_qs),
                 {{u"host"_qs, QVariant::fromValue(&host)}});

    // Nothing listens on port 9 of loopback: the vendor script cannot load.
    int submits = 0;
    auto shown = host.showCaptchaDialog(
        CaptchaChallenge{u"cn"_qs, u"pfx"_qs, u"scene"_qs, u"https://127.0.0.1:9/x.js"_qs},
        [&submits](QString) -> QCoro::Task<api::Json> {
            ++submits;
            co_return api::Json::object();
        });
    ASSERT_NE(host.page(), nullptr);
    // The failure can come before the first look at the view, so either the loading cover or the
    // error will do here.
    EXPECT_TRUE(harness.waitUntil(
        [&] { return visibleItem(harness, u"captcha-loading-cover"_qs) || host.page()->isError(); }));
    // The page's message may come before the load has ended.
    ASSERT_TRUE(harness.waitUntil([&] { return host.page()->isError() && host.page()->webViewReady(); },
                                  std::chrono::seconds(30)));
    // Valid while the dialog is open. After the close button host.page() is null, and this pointer
    // is not used again.
    CaptchaPageState* page = host.page();
    EXPECT_EQ(page->message(), u"验证码脚本加载失败，请点击右上角刷新重试"_qs);
    EXPECT_TRUE(page->webViewReady());
    // An error counts as ready too: no slider has appeared, yet captchaReady() is true and the
    // loading cover is down.
    EXPECT_TRUE(page->captchaReady());
    EXPECT_TRUE(visibleItem(harness, u"captcha-dialog"_qs) || visibleItem(harness, u"captcha-header"_qs));
    EXPECT_TRUE(visibleItem(harness, u"captcha-banner"_qs));
    EXPECT_TRUE(visibleItem(harness, u"captcha-retry"_qs));
    EXPECT_FALSE(visibleItem(harness, u"captcha-loading-cover"_qs));
    EXPECT_FALSE(visibleItem(harness, u"captcha-checking-cover"_qs));

    for (const auto mode : {session::AppearanceMode::light, session::AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        const bool dark = mode == session::AppearanceMode::dark;
        const QColor surface =
            dark ? ThemeTokens::darkPalette().surface : ThemeTokens::lightPalette().surface;
        QQuickItem* header = harness.find(u"captcha-header"_qs);
        ASSERT_NE(header, nullptr);
        // A point 2 px inside the header's corner, where its plain background shows. The colour is
        // waited for, as a grab right after the change of mode may still hold the old palette.
        const QPoint probe = header->mapToScene(QPointF(2, 2)).toPoint();
        EXPECT_TRUE(harness.waitUntil([&] { return harness.grab().pixelColor(probe) == surface; }));
        EXPECT_TRUE(
            harness.saveScreen(dark ? u"captcha-dialog-error-dark"_qs : u"captcha-dialog-error-light"_qs));
    }

    // Retrying loads the page again, which fails the same way.
    harness.click(harness.find(u"captcha-retry"_qs));
    // An error can be showing while a reload still runs, so the end of the reload is part of the
    // condition.
    ASSERT_TRUE(
        harness.waitUntil([&] { return !page->reloading() && page->isError(); }, std::chrono::seconds(30)));
    EXPECT_EQ(page->message(), u"验证码脚本加载失败，请点击右上角刷新重试"_qs);

    // The close button ends the dialog without an outcome.
    harness.click(harness.find(u"captcha-close"_qs));
    EXPECT_FALSE(corvena::testing::waitForTask(std::move(shown)).has_value());
    EXPECT_EQ(host.page(), nullptr);
    EXPECT_TRUE(harness.waitUntil([&] { return !visibleItem(harness, u"captcha-header"_qs); }));
    // The slider gave no parameter, so the submit function was not called in either attempt.
    EXPECT_EQ(submits, 0);
}

}  // namespace
}  // namespace corvena::ui

#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "ui/app_root.h"
#include "ui/kit/theme_tokens.h"

Q_IMPORT_QML_PLUGIN(Corvena_UiPlugin)

using corvena::PreferencesStore;
using corvena::session::AppearanceMode;
using corvena::session::ThemeController;
using corvena::testing::QmlViewHarness;
using corvena::ui::ThemeTokens;

TEST(RootView, DrawsInTheChosenThemeAndFollowsAChange) {
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(QStringLiteral("prefs.json")));
    ThemeController controller(preferences);
    ASSERT_TRUE(controller.setMode(AppearanceMode::dark));

    QmlViewHarness harness;
    ThemeTokens::install(harness.engine(), &controller);
    QQuickItem* root = harness.load(corvena::ui::AppRoot::viewUrl(QStringLiteral("RootView.qml")));
    ASSERT_NE(root, nullptr);
    ASSERT_NE(harness.find(QStringLiteral("root-title")), nullptr);
    EXPECT_EQ(harness.find(QStringLiteral("root-title"))->property("text").toString(),
              QStringLiteral("Corvena"));

    const auto corner = [&] { return harness.grab().pixelColor(5, 5); };
    EXPECT_EQ(corner(), ThemeTokens::darkPalette().background);
    EXPECT_TRUE(harness.grabPng(dir.filePath(QStringLiteral("root-dark.png"))));

    ASSERT_TRUE(controller.setMode(AppearanceMode::light));
    EXPECT_TRUE(harness.waitUntil([&] { return corner() == ThemeTokens::lightPalette().background; }));
    EXPECT_TRUE(harness.grabPng(dir.filePath(QStringLiteral("root-light.png"))));
}

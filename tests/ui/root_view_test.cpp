#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/qml_view_harness.h"
#include "ui/app_root.h"

Q_IMPORT_QML_PLUGIN(Corvena_UiPlugin)

using corvena::testing::QmlViewHarness;

TEST(RootView, DrawsTheProductNameInTheTheme) {
    QmlViewHarness harness;
    QQuickItem* root = harness.load(corvena::ui::AppRoot::viewUrl(QStringLiteral("RootView.qml")));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->width(), 1100);
    ASSERT_NE(harness.find(QStringLiteral("root-title")), nullptr);
    EXPECT_EQ(harness.find(QStringLiteral("root-title"))->property("text").toString(),
              QStringLiteral("Corvena"));

    const QImage image = harness.grab();
    ASSERT_FALSE(image.isNull());
    // The corner shows the theme's background, the centre the title's light text.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(QStringLiteral("#10131a")));
    QTemporaryDir dir;
    EXPECT_TRUE(harness.grabPng(dir.filePath(QStringLiteral("root.png"))));
}

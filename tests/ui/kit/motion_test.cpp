// The motion rule: GTK's animation setting, the one duration function, and
// the views that follow it.
#include "ui/kit/motion.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using corvena::testing::QmlViewHarness;

// Checks how the reduced-motion choice travels from a GTK settings text to a duration and on to
// what a QML scene draws. The parameterized cases hand text straight to the parser, while one test
// goes through a real settings.ini found by way of XDG_CONFIG_HOME. The duration and curve tests
// compare plain numbers. Both Entrance tests write the same QML source to a temporary file and set
// the flag on the installed tokens before loading it, because the first frame already depends on
// it.
struct SettingsCase {
    // Ends up in the generated test name, so it must be unique among the cases and hold only
    // characters GoogleTest accepts there.
    const char* name;
    const char* text;
    bool disabled;
};

class GtkSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(GtkSettingsTest, ReadsTheAnimationSwitch) {
    EXPECT_EQ(gtkSettingsDisableAnimations(QString::fromUtf8(GetParam().text)), GetParam().disabled)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GtkSettingsTest,
    ::testing::Values(
        SettingsCase{"Empty", "", false},
        SettingsCase{"Off", "[Settings]\ngtk-enable-animations=false\n", true},
        SettingsCase{"OffAsZeroWithSpaces",
                     "[Settings]\r\ngtk-theme-name = Adwaita\r\ngtk-enable-animations = 0\r\n", true},
        SettingsCase{"On", "[Settings]\ngtk-enable-animations=true\n", false},
        SettingsCase{"Comment", "[Settings]\n# gtk-enable-animations=false\n", false},
        // Only the [Settings] group counts, and the last entry wins.
        SettingsCase{"OtherGroup", "[Other]\ngtk-enable-animations=false\n", false},
        SettingsCase{"LastWins", "[Settings]\ngtk-enable-animations=false\ngtk-enable-animations=1\n", false},
        SettingsCase{"LongerKey", "[Settings]\ngtk-enable-animations-extra=false\n", false}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(MotionTest, ThePlatformSettingComesFromTheGtkSettingsFile) {
    QTemporaryDir config;
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // Points the lookup at an empty directory, so the settings of the machine running the test
    // cannot decide the result.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_FALSE(platformReducesMotion());  // no file

    ASSERT_TRUE(QDir(config.path()).mkpath(u"gtk-3.0"_qs));
    QFile file(config.filePath(u"gtk-3.0/settings.ini"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Settings]\ngtk-enable-animations=false\n");
    // Closing flushes the buffered text; until then a reader could find the file empty and answer
    // false.
    file.close();
    // The same process got false before the file existed, so that first answer must not have been
    // cached.
    EXPECT_TRUE(platformReducesMotion());
    qputenv("XDG_CONFIG_HOME", previous);
}

TEST(MotionTest, EveryDurationIsZeroWithReducedMotion) {
    EXPECT_EQ(motionDuration(false), 200);
    EXPECT_EQ(motionDuration(false, 150), 150);
    EXPECT_EQ(motionDuration(true, 150), 0);
    EXPECT_EQ(motionDuration(true), 0);

    ThemeTokens tokens(nullptr, nullptr);
    tokens.setReducedMotion(false);
    EXPECT_EQ(tokens.motion(), 200);
    EXPECT_EQ(tokens.motion(170), 170);
    tokens.setReducedMotion(true);
    EXPECT_TRUE(tokens.reducedMotion());
    EXPECT_EQ(tokens.motion(), 0);
    EXPECT_EQ(tokens.motion(170), 0);
}

TEST(MotionTest, TheGlideCurveIsTheCubicBezierOfItsControlPoints) {
    const QEasingCurve glide = glideCurve();
    EXPECT_DOUBLE_EQ(glide.valueForProgress(0), 0);
    EXPECT_DOUBLE_EQ(glide.valueForProgress(1), 1);
    // Points on the Bézier from (0, 0) through (0.25, 0.9) and (0.3, 1.0) to (1, 1).
    const auto bezier = [](double t, double p1, double p2) {
        // One coordinate of a cubic Bézier whose ends are 0 and 1, so the start term drops out and
        // the end term is t cubed. For t = 0.25 the x values 0.25 and 0.3 give about 0.163, and
        // the y values 0.9 and 1.0 give about 0.536.
        return 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
    };
    for (const double t : {0.1, 0.25, 0.4, 0.6, 0.85}) {
        // The curve takes x as progress and returns y, so at 0.163 it should answer about 0.536.
        // The tolerance leaves room for finding t from x numerically.
        EXPECT_NEAR(glide.valueForProgress(bezier(t, 0.25, 0.3)), bezier(t, 0.9, 1.0), 2e-3) << t;
    }
}

const char* const kEntrance = R"(
import QtQuick
import Corvena.Ui

Rectangle {
    color: "white"
    Entrance {
        objectName: "entrance"
        width: 100
        height: 100
        Rectangle {
            objectName: "entering"
            anchors.fill: parent
            color: "#ff0000"
        }
    }
}
)";

TEST(MotionTest, EntranceShowsItsContentAtOnceWithReducedMotion) {
    QTemporaryDir scratch;
    QFile file(scratch.filePath(u"EntranceScene.qml"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kEntrance);
    file.close();

    QmlViewHarness harness(QSize(200, 200));
    ThemeTokens::install(harness.engine(), nullptr)->setReducedMotion(true);
    harness.load(QUrl::fromLocalFile(file.fileName()));
    // On the very first frame the content is all there.
    EXPECT_EQ(harness.find(u"entering"_qs)->parentItem()->opacity(), 1.0);
    // The point lies inside the 100 by 100 entrance. A partly transparent red would mix with the
    // white behind it, at half opacity to about (255, 128, 128).
    EXPECT_EQ(harness.grab().pixelColor(50, 50), QColor(0xff, 0, 0));
}

TEST(MotionTest, EntranceFadesInOtherwise) {
    QTemporaryDir scratch;
    QFile file(scratch.filePath(u"EntranceScene.qml"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kEntrance);
    file.close();

    QmlViewHarness harness(QSize(200, 200));
    ThemeTokens::install(harness.engine(), nullptr)->setReducedMotion(false);
    harness.load(QUrl::fromLocalFile(file.fileName()));
    QQuickItem* holder = harness.find(u"entering"_qs)->parentItem();
    EXPECT_TRUE(harness.waitUntil([&] { return holder->opacity() == 1.0; }));
}

}  // namespace
}  // namespace corvena::ui

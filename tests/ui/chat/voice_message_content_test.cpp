// The voice message's player line offscreen: its time labels and states.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"

namespace corvena::ui {
namespace {

using session::AppearanceMode;
using testing::QmlViewHarness;

// A temporary QML file holds four players with fixed values, and the test reads each player's
// label and progress by object name.
TEST(VoiceMessageContentTest, TimesProgressAndStates) {
    QTemporaryDir dir;
    PreferencesStore preferences{dir.filePath(QStringLiteral("prefs.json"))};
    session::ThemeController theme{preferences};
    QFile view(dir.filePath(QStringLiteral("Voices.qml")));
    ASSERT_TRUE(view.open(QIODevice::WriteOnly));
    view.write(
        "import QtQuick\nimport Corvena.Ui\nRectangle {\n  color: Theme.background\n  property int taps: 0\n"
        "  Column { x: 16; y: 16; spacing: 12\n"
        "    VoiceMessageContent { objectName: 'idle'; width: 168; durationMs: 7999; onTapped: taps++ }\n"
        "    VoiceMessageContent { objectName: 'playing'; width: 228; playing: true; durationMs: 750000;"
        " positionMs: 300000 }\n"
        "    VoiceMessageContent { objectName: 'loading'; width: 168; loading: true }\n"
        "    VoiceMessageContent { objectName: 'long'; width: 168; durationMs: 7200000 }\n"
        "  }\n}\n");
    // Closing flushes the text to disk; the engine opens the file by its own path.
    view.close();
    QmlViewHarness harness(QSize(280, 240));
    // The tokens go into the engine before loading, because the root binds Theme.background as it
    // is created.
    ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl::fromLocalFile(view.fileName()));

    const auto label = [&](const char* name) {
        return harness.find(QString::fromLatin1(name))->property("label").toString();
    };
    // Times are cut to whole seconds, not rounded: 7999 ms is 0:07, not 0:08. A running player
    // shows position and length, so 300000 ms of 750000 ms gives 5:00 / 12:30. Two hours would be
    // 120 minutes, and the label stops at 99:59.
    EXPECT_EQ(label("idle"), QStringLiteral("0:07"));
    EXPECT_EQ(label("playing"), QStringLiteral("5:00 / 12:30"));
    EXPECT_EQ(label("loading"), QStringLiteral("0:00"));
    EXPECT_EQ(label("long"), QStringLiteral("99:59"));
    // 300000 / 750000 is 0.4. The loading player has no duration set, and its progress must be a
    // plain 0 rather than the result of a division by zero.
    EXPECT_DOUBLE_EQ(harness.find(QStringLiteral("playing"))->property("progress").toDouble(), 0.4);
    EXPECT_DOUBLE_EQ(harness.find(QStringLiteral("loading"))->property("progress").toDouble(), 0.0);

    harness.click(harness.find(QStringLiteral("idle")));
    EXPECT_EQ(harness.root()->property("taps").toInt(), 1);
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        ASSERT_TRUE(theme.setMode(mode));
        // The picture is taken after a pause, so that it does not catch the change of theme half
        // done.
        QTest::qWait(200);
        EXPECT_TRUE(harness.saveScreen(mode == AppearanceMode::dark ? QStringLiteral("voice-message-dark")
                                                                    : QStringLiteral("voice-message-light")));
    }
}

}  // namespace
}  // namespace corvena::ui

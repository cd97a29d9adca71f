// The video page offscreen: the play button, the control bar, the top bar
// and the keys over a player that is ready (a scripted player of the same
// interface, ready at once; real playback onto the page is the painted video
// item's test), and Qt Multimedia's failure on a file that is no video; drawn
// wide and compact, light and dark.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/session/theme_controller.h"
#include "core/storage/preferences_store.h"
#include "support/qml_view_harness.h"
#include "ui/kit/theme_tokens.h"
#include "ui/media/video_viewer_state.h"

namespace corvena::ui {
namespace {

// A player of a 3 s video that is ready at once.
class ReadyPlayback final : public VideoPlayback {
public:
    // Contains no suspension point, so the player is ready by the time the call returns and the
    // viewer can leave its loading state with no media backend behind it.
    QCoro::Task<void> initialise() override {
        ready = true;
        co_return;
    }
    // The flag changes before the signal goes out, so a slot that reads playing() during
    // valueChanged gets the new value. pause() keeps the same order.
    void play() override {
        isPlaying = true;
        emit valueChanged();
    }
    void pause() override {
        isPlaying = false;
        emit valueChanged();
    }
    // Sends no signal and does not clamp to the duration. Nothing else moves the position, so it
    // stays at 0 during "playback" and the time label can be compared with a fixed text.
    void seek(qint64 ms) override { position = ms; }
    void setVolume(double) override {}
    bool initialised() const override { return ready; }
    qint64 durationMs() const override { return 3000; }
    qint64 positionMs() const override { return position; }
    bool playing() const override { return isPlaying; }
    double aspectRatio() const override { return 16.0 / 9.0; }
    QString errorDescription() const override { return {}; }

    bool ready = false;
    bool isPlaying = false;
    qint64 position = 0;
};

const QUrl kViewer(QStringLiteral("qrc:/qt/qml/Corvena/Ui/media/VideoViewer.qml"));

// Delivers a press and its release straight to the window. sendEvent returns after the event has
// been handled and does not take ownership, so the events can live on the stack and the caller can
// check the outcome on its next line.
void press(QQuickWindow& window, Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &up);
}

class VideoViewerViewTest : public ::testing::Test {
protected:
    // Generates the 3 s clip once for the whole suite. A missing ffmpeg, a run longer than 120000
    // ms or a non-zero exit code leaves `ready` false, and the test that needs the clip then stops
    // at its first assertion.
    static void SetUpTestSuite() {
        clipFolder = new QTemporaryDir;
        clip = clipFolder->filePath(QStringLiteral("clip.mp4"));
        QProcess process;
        // -nostdin keeps ffmpeg from reading the test's input. At 25 frames a second for 3 s the
        // source gives 75 frames, in the 16:9 shape that ReadyPlayback also reports.
        process.start(QStringLiteral("ffmpeg"),
                      {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                       "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip});
        ready = process.waitForFinished(120000) && process.exitCode() == 0;
    }
    static void TearDownTestSuite() { delete clipFolder; }

    // Switches the theme under the loaded page and saves a picture of each tone. The pause gives
    // the page time to redraw in the new colours before the grab. Dark comes last, so the theme
    // stays dark for whatever the caller does next.
    void saveBoth(testing::QmlViewHarness& harness, const QString& name) {
        for (const session::AppearanceMode mode :
             {session::AppearanceMode::light, session::AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            QTest::qWait(200);
            const QString tone =
                mode == session::AppearanceMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
            EXPECT_TRUE(harness.saveScreen(name + QLatin1Char('-') + tone));
        }
    }

    static inline QTemporaryDir* clipFolder = nullptr;
    static inline QString clip;
    static inline bool ready = false;
    // Declaration order matters for these three: the store needs the folder's path and the theme
    // controller needs the store. Destruction runs the other way round.
    QTemporaryDir folder;
    PreferencesStore preferences{folder.filePath(QStringLiteral("preferences.json"))};
    session::ThemeController theme{preferences};
};

TEST_F(VideoViewerViewTest, PlaysPausesWithTheKeysAndTheButtonsAndLeavesWithEscape) {
    ASSERT_TRUE(ready);
    for (const QSize size : {QSize(900, 640), QSize(390, 720)}) {
        // Declared before the harness, so it is destroyed after it and the page never outlives the
        // object its `viewer` property points to.
        VideoViewerState viewer;
        viewer.setTitle(QStringLiteral("视频预览"));
        viewer.setSource(clip);
        viewer.setCanSave(true);
        viewer.setPreferences(&preferences);
        // The factory ignores the path it is given, so the clip is named as the source but not
        // decoded here. It has to be set before the page loads and asks for a player.
        viewer.setPlayerFactory([](const QString&) { return std::make_shared<ReadyPlayback>(); });
        testing::QmlViewHarness harness(size);
        harness.failOnQmlWarnings();
        ThemeTokens::install(harness.engine(), &theme);
        harness.load(kViewer, {{QStringLiteral("viewer"), QVariant::fromValue(&viewer)}});
        ASSERT_TRUE(harness.waitUntil([&] { return !viewer.loading(); }));
        ASSERT_EQ(viewer.errorText(), QString());
        QQuickItem* play = harness.find(QStringLiteral("video-viewer-play"));
        ASSERT_NE(play, nullptr);
        EXPECT_TRUE(harness.waitUntil([&] { return play->isVisible(); })) << "not playing: the round button";
        EXPECT_EQ(harness.find(QStringLiteral("video-viewer-title"))->property("text").toString(),
                  QStringLiteral("视频预览"));
        EXPECT_TRUE(harness.find(QStringLiteral("video-viewer-more"))->isVisible());
        QQuickItem* time = harness.find(QStringLiteral("video-viewer-time"));
        // Position 0 and a duration of 3000 ms.
        EXPECT_EQ(time->property("text").toString(), QStringLiteral("0:00 / 0:03"));
        const QString shape = size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("compact");
        saveBoth(harness, QStringLiteral("media-video-viewer-") + shape);

        // The round button plays, Space pauses.
        harness.click(play);
        ASSERT_TRUE(harness.waitUntil([&] { return viewer.playing(); }));
        EXPECT_TRUE(preferences.getString(VideoViewerState::kStageKey).value_or("").ends_with(" play"));
        // The click may have moved the focus to the button, and a key goes to the item that has
        // it. With the focus on the root, Space reaches the page's own key handling.
        harness.root()->forceActiveFocus();
        press(harness.window(), Qt::Key_Space);
        EXPECT_FALSE(viewer.playing());
        press(harness.window(), Qt::Key_M);
        EXPECT_TRUE(viewer.muted());
        // The tooltip names what the next press would do: once muted, it offers to turn the sound
        // on.
        EXPECT_EQ(harness.find(QStringLiteral("video-viewer-mute"))->property("tooltip").toString(),
                  QStringLiteral("开启声音"));

        // closeRequested is looked up by its text signature because a signal declared in QML has
        // no C++ member to point to. The spy must exist before Escape is pressed.
        QSignalSpy closing(harness.root(), SIGNAL(closeRequested()));
        press(harness.window(), Qt::Key_Escape);
        EXPECT_EQ(closing.size(), 1);
    }
}

TEST_F(VideoViewerViewTest, AFileThatIsNoVideoShowsTheFailureAndRetry) {
    // The file exists and can be read but holds 4096 letters instead of a container, so the
    // failure comes from its content and not from a missing path. Closing it writes the bytes out
    // before a player opens it.
    const QString path = folder.filePath(QStringLiteral("broken.mp4"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    for (const QSize size : {QSize(900, 640), QSize(390, 720)}) {
        // No player factory is set, so this viewer uses its default player.
        VideoViewerState viewer;
        viewer.setTitle(QStringLiteral("视频"));
        viewer.setSource(path);
        testing::QmlViewHarness harness(size);
        harness.failOnQmlWarnings();
        ThemeTokens::install(harness.engine(), &theme);
        harness.load(kViewer, {{QStringLiteral("viewer"), QVariant::fromValue(&viewer)}});
        ASSERT_TRUE(harness.waitUntil([&] { return !viewer.errorText().isEmpty(); }));
        QQuickItem* error = harness.find(QStringLiteral("video-viewer-error"));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->property("text").toString(), QString::fromUtf8(VideoViewerState::kUnplayable));
        QQuickItem* retry = harness.find(QStringLiteral("video-viewer-retry"));
        ASSERT_TRUE(retry != nullptr && retry->isVisible());
        const QString shape = size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("compact");
        saveBoth(harness, QStringLiteral("media-video-viewer-error-") + shape);
        // The file is still broken, so a retry has to end in the same failure and not in endless
        // loading.
        harness.click(retry);
        ASSERT_TRUE(harness.waitUntil([&] { return !viewer.loading() && !viewer.errorText().isEmpty(); }));
    }
}

}  // namespace
}  // namespace corvena::ui

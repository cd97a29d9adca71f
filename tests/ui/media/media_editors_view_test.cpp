// The post composer's editors on the page, against the local test server and
// the host's real video editor: a picture cropped and given a text, a video
// trimmed, each stored in the composer's drafts; both editors drawn with
// their tools, light and dark, wide and compact.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "core/desktop/video_edit_channel.h"
#include "core/session/theme_controller.h"
#include "embedding/local_messenger.h"
#include "host/ffmpeg_media_io.h"
#include "host/video_editor.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "support/task_helpers.h"
#include "ui/kit/theme_tokens.h"
#include "ui/media/image_editor_state.h"
#include "ui/media/video_editor_state.h"
#include "ui/media/video_frame_view.h"
#include "ui/plaza/post_composer_state.h"

namespace corvena::apitest {
namespace {

// Loads the composer page in a harness window, steers the editors mostly through their controllers
// and saves screenshots on the way. A file enters through the composer's addFile(), is opened in
// an editor as a draft, and comes back from the export as a new draft that the repository also
// holds. Each test goes through a wide and then a compact window with the same composer, so the
// second pass starts from what the first exported. Only the wide pass exports; the compact one
// checks leaving without an export.
const QUrl kComposer(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/PostComposerPage.qml"));

class MediaEditorsViewTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        signIn();
    }

    // Returns once restoring() is false, so that a test does not add files while stored drafts are
    // still being loaded. The wait uses EXPECT because gtest's ASSERT macros return void and
    // cannot be used in a function that returns a value.
    std::unique_ptr<ui::PostComposerState> openComposer() {
        auto composer = std::make_unique<ui::PostComposerState>();
        composer->setTimerSource(api::TimerSource::qt());
        composer->setVideoEdit(std::make_shared<desktop::VideoEditChannel>(link.app()));
        composer->setRepository(repo.get());
        EXPECT_TRUE(waitUntil([&] { return !composer->restoring(); }));
        return composer;
    }

    // Saves the light picture first and the dark one second, so the theme is left dark. The single
    // screenshots that follow a call depend on this for the "dark" in their names.
    void saveBoth(testing::QmlViewHarness& harness, session::ThemeController& theme, const QString& name) {
        for (const session::AppearanceMode mode :
             {session::AppearanceMode::light, session::AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            // Gives the window time to be drawn in the new theme before it is saved.
            QTest::qWait(250);
            const QString tone =
                mode == session::AppearanceMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
            EXPECT_TRUE(harness.saveScreen(name + QLatin1Char('-') + tone));
        }
    }

    // Reads the drafts back through the repository and not from the composer, so a comparison
    // shows what was really kept.
    std::vector<repository::AttachmentDraft> stored() { return run(repo->postDraftImages()); }

    embedding::LocalMessengerLink link;
    // Must stay declared after link, because members are initialised in order of declaration and
    // this one takes link.host(). The composer uses the other end, link.app(), so its video
    // requests can reach this editor.
    host::WindowsVideoEditor editor{&link.host(), folder.filePath(QStringLiteral("staging")),
                                    host::media::ffmpegBackend()};
};

TEST_F(MediaEditorsViewTest, APictureIsCroppedGivenATextAndStoredAsTheEditedDraft) {
    QImage picture(1200, 800, QImage::Format_RGB32);
    picture.fill(QColor(70, 120, 180));
    QPainter(&picture).fillRect(QRect(0, 400, 1200, 400), QColor(230, 180, 90));
    const QString path = folder.filePath(QStringLiteral("river.png"));
    ASSERT_TRUE(picture.save(path));
    auto composer = openComposer();
    testing::waitForTask(composer->addFile(path));
    ASSERT_EQ(composer->mediaCount(), 1);

    session::ThemeController theme(*preferences);
    // The wide pass has to come first: its export replaces the 1200 × 800 picture with an 800 ×
    // 800 one, which the compact pass then opens. That is why the expected ratio is 1.5 first and
    // 1.0 afterwards.
    for (const QSize size : {QSize(900, 640), QSize(390, 720)}) {
        const bool wide = size.width() > 600;
        testing::QmlViewHarness harness(size);
        // Set before the page is loaded, so that warnings raised during loading count too. The
        // theme tokens go into the engine before loading for the same reason of order: the page is
        // created against them.
        harness.failOnQmlWarnings();
        ui::ThemeTokens::install(harness.engine(), &theme);
        harness.load(kComposer, {{QStringLiteral("controller"), QVariant::fromValue(composer.get())}});
        composer->openImageEditor();
        ASSERT_NE(composer->imageEditor(), nullptr);
        // A plain pointer to an editor that the composer lets go of when the page closes. It must
        // not be used once imageEditor() is null.
        ui::ImageEditorState* editing = composer->imageEditor();
        ASSERT_TRUE(harness.waitUntil([&] {
            QQuickItem* page = harness.find(QStringLiteral("image-editor-page"));
            return page != nullptr && page->isVisible() && !editing->preparing();
        }));
        QQuickItem* shown = harness.find(QStringLiteral("image-editor-picture"));
        ASSERT_NE(shown, nullptr);
        EXPECT_NEAR(editing->pictureRatio(), wide ? 1.5 : 1.0, 0.01)
            << "wide opens the picture, compact its square crop";
        EXPECT_NEAR(shown->width() / shown->height(), editing->pictureRatio(), 0.01)
            << "shown at its own ratio";
        const QString shape = wide ? QStringLiteral("wide") : QStringLiteral("compact");
        // The largest square in 1200 × 800 is 800 × 800, the size the export is checked for below.
        // In the compact pass the picture is square already.
        editing->cropToRatio(1.0);
        saveBoth(harness, theme, QStringLiteral("media-image-editor-crop-") + shape);
        editing->addText(QStringLiteral("江边的傍晚"), Qt::white, 38, true);
        editing->setTool(QStringLiteral("paint"));
        editing->beginStroke(QPointF(0.3, 0.7));
        editing->extendStroke(QPointF(0.7, 0.75));
        editing->endStroke();
        saveBoth(harness, theme, QStringLiteral("media-image-editor-paint-") + shape);
        if (!wide) {
            // A copy and not a reference, so it still holds the old bytes when compared after the
            // editor has closed.
            const repository::AttachmentDraft before = composer->media().front();
            QSignalSpy asks(editing, &ui::ImageEditorState::discardConfirmRequested);
            editing->close();  // with changes: asks first
            ASSERT_EQ(asks.size(), 1);
            QTest::qWait(250);
            EXPECT_TRUE(harness.saveScreen(QStringLiteral("media-image-editor-discard-compact-dark")));
            editing->confirmDiscard();
            ASSERT_TRUE(harness.waitUntil([&] { return composer->imageEditor() == nullptr; }));
            EXPECT_EQ(composer->media().front().bytes, before.bytes) << "leaving changes nothing";
            continue;
        }
        // The text sheet, drawn once.
        QQuickItem* textButton = harness.find(QStringLiteral("image-editor-text"));
        ASSERT_NE(textButton, nullptr);
        // Goes through the real button, so the link from the page to the sheet is tested as well;
        // the edits before it called the controller directly.
        harness.click(textButton);
        QTest::qWait(300);
        EXPECT_TRUE(harness.saveScreen(QStringLiteral("media-image-editor-text-sheet-dark")));
        // Straight to the window: QTest's key helpers take the application for a widgets one here.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QGuiApplication::sendEvent(&harness.window(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QGuiApplication::sendEvent(&harness.window(), &release);
        QTest::qWait(200);

        editing->exportPicture();
        // The editor being gone is not enough. The checks below read the composer's draft and the
        // stored one, so its work must have ended too.
        ASSERT_TRUE(
            harness.waitUntil([&] { return composer->imageEditor() == nullptr && !composer->busy(); }));
        ASSERT_EQ(composer->errorText(), QString());
        const repository::AttachmentDraft& edited = composer->media().front();
        EXPECT_EQ(edited.name, QStringLiteral("Corvena-image.jpg"));
        ASSERT_TRUE(edited.original);
        EXPECT_EQ(edited.original->name, QStringLiteral("river.png"));
        const QImage out = QImage::fromData(*edited.bytes);
        EXPECT_EQ(out.size(), QSize(800, 800)) << "the square crop";
        EXPECT_EQ(stored().front().name, QStringLiteral("Corvena-image.jpg")) << "stored before it is shown";
    }
}

TEST_F(MediaEditorsViewTest, AVideoIsTrimmedOnTheEditorPageAndTheExportReplacesTheDraft) {
    const QString clip = folder.filePath(QStringLiteral("harbour.mp4"));
    QProcess ffmpeg;
    // Makes a clip of 6 seconds, 320 × 180 at 25 frames per second, with a 440 Hz tone so that
    // there is sound to mute. The ffmpeg program must be found on the search path; if it cannot
    // start, the assertion below ends the test.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v",        "error",    "-y",
                  "-f",       "lavfi",     "-i",       "testsrc2=size=320x180:rate=25",
                  "-f",       "lavfi",     "-i",       "sine=frequency=440:sample_rate=44100",
                  "-t",       "6",         "-c:v",     "libx264",
                  "-preset",  "ultrafast", "-pix_fmt", "yuv420p",
                  "-c:a",     "aac",       clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);
    auto composer = openComposer();
    testing::waitForTask(composer->addFile(clip));
    ASSERT_EQ(composer->mediaCount(), 1) << composer->errorText().toStdString();

    session::ThemeController theme(*preferences);
    // The wide pass exports a trimmed clip of 3 seconds, and the compact pass opens that clip and
    // not the 6 second source.
    for (const QSize size : {QSize(900, 680), QSize(390, 760)}) {
        const bool wide = size.width() > 600;
        testing::QmlViewHarness harness(size);
        harness.failOnQmlWarnings();
        ui::ThemeTokens::install(harness.engine(), &theme);
        harness.load(kComposer, {{QStringLiteral("controller"), QVariant::fromValue(composer.get())}});
        composer->openVideoEditor();
        ui::VideoEditorState* editing = composer->videoEditor();
        ASSERT_NE(editing, nullptr);
        ASSERT_TRUE(harness.waitUntil([&] {
            const QVariantList frames = editing->frames();
            // The size is checked before back(), which must not be called on an empty list. The
            // wait also requires the last frame to hold an image, so the strip is not judged while
            // that frame is still blank.
            return !editing->loading() && frames.size() == 8 && !frames.back().value<QImage>().isNull() &&
                   editing->showStill();
        }));
        const QString shape = wide ? QStringLiteral("wide") : QStringLiteral("compact");
        // The software renderer's stage is the painted item, and the player's frames reach it.
        auto* output = qobject_cast<ui::VideoFrameView*>(harness.find(QStringLiteral("video-editor-output")));
        ASSERT_NE(output, nullptr);
        if (wide) {
            // Playing starts only when the player is ready. Waiting for hasPicture() as well as
            // playing() shows that frames get through to the item on the page.
            ASSERT_TRUE(harness.waitUntil([&] { return editing->playerReady(); }));
            editing->togglePlay();
            ASSERT_TRUE(harness.waitUntil([&] { return editing->playing() && output->hasPicture(); }));
            // Playback is stopped again before the trim is set, so the screenshots do not show a
            // moving picture.
            editing->togglePlay();
            ASSERT_TRUE(harness.waitUntil([&] { return !editing->playing(); }));
        }
        // The wide pass keeps 1000 to 4000 ms, which is 3 seconds. The compact pass works on that
        // result, so 3000 is already its end and only the start moves.
        editing->setTrim(1000, wide ? 4000 : 3000);
        QTest::qWait(300);
        saveBoth(harness, theme, QStringLiteral("media-video-editor-trim-") + shape);
        if (!wide) {
            editing->setTool(QStringLiteral("sound"));
            editing->setMuted(true);
            QTest::qWait(250);
            EXPECT_TRUE(harness.saveScreen(QStringLiteral("media-video-editor-sound-compact-dark")));
            editing->setMuted(false);
            // With the sound back on and the trim at the full length, the editor matches the clip
            // it opened. Leaving either change in place would make close() ask before leaving.
            editing->setTrim(0, static_cast<double>(editing->durationMs()));
            editing->close();  // nothing changed: no question
            ASSERT_TRUE(harness.waitUntil([&] { return composer->videoEditor() == nullptr; }));
            continue;
        }
        editing->setTool(QStringLiteral("crop"));
        editing->chooseRatio(1.0);
        QTest::qWait(250);
        EXPECT_TRUE(harness.saveScreen(QStringLiteral("media-video-editor-crop-wide-dark")));
        editing->setTool(QStringLiteral("rotate"));
        editing->rotate();
        // The still picture has to be back after the turn before the screenshot is taken.
        ASSERT_TRUE(harness.waitUntil([&] { return editing->showStill(); }));
        QTest::qWait(250);
        EXPECT_TRUE(harness.saveScreen(QStringLiteral("media-video-editor-rotate-wide-dark")));
        // Three more turns make four in all, which brings the picture upright again. The crop and
        // the turn were only for the screenshots.
        editing->rotate();
        editing->rotate();
        editing->rotate();
        editing->chooseRatio(0);
        editing->setTool(QStringLiteral("cover"));
        // The cover is given on the source's timeline and lies inside the kept part from 1000 to
        // 4000 ms.
        editing->setCover(2000);
        QTest::qWait(250);
        EXPECT_TRUE(harness.saveScreen(QStringLiteral("media-video-editor-cover-wide-dark")));

        QQuickItem* done = harness.find(QStringLiteral("video-editor-done"));
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->property("text").toString(), QStringLiteral("导出"));
        // The export starts from the page's own button, which tests its connection to the
        // controller.
        harness.click(done);
        ASSERT_TRUE(
            harness.waitUntil([&] { return composer->videoEditor() == nullptr && !composer->busy(); }));
        ASSERT_EQ(composer->errorText(), QString());
        const repository::AttachmentDraft& trimmed = composer->media().front();
        // The length follows from the trim: 4000 - 1000 = 3000 ms, or 3 seconds.
        EXPECT_EQ(trimmed.durationSeconds, std::optional<std::int64_t>(3));
        // The stored cover counts from the start of the trimmed clip: 2000 on the source less the
        // 1000 cut off in front leaves 1000.
        EXPECT_EQ(trimmed.videoCoverMs, std::optional<std::int64_t>(1000))
            << "the cover within the kept clip";
        ASSERT_TRUE(trimmed.path);
        // An edited video is a new file with its own path. The source clip stays as the draft's
        // original.
        EXPECT_NE(*trimmed.path, clip);
        ASSERT_TRUE(trimmed.original);
        EXPECT_EQ(trimmed.original->path, std::optional<QString>(clip));
        EXPECT_EQ(stored().front().path, trimmed.path) << "stored before it is shown";
    }
}

}  // namespace
}  // namespace corvena::apitest

// The composer's media beyond adding: a video's real length and frames from
// the host's editor, its cover, a turned picture and the return to the
// original, each stored before it is shown; the selection after removals;
// and the page drawn with a video.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/desktop/video_edit_channel.h"
#include "core/session/theme_controller.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "host/ffmpeg_media_io.h"
#include "host/video_editor.h"
#include "support/qml_view_harness.h"
#include "support/social_server_fixture.h"
#include "support/task_helpers.h"
#include "test_video.h"
#include "ui/kit/theme_tokens.h"
#include "ui/plaza/post_composer_state.h"
#include "ui/qt_translations.h"

namespace corvena::apitest {
namespace {

// Writes a plain PNG of the given size and returns its path, so that the call can stand inside
// addFile. It uses EXPECT because gtest's ASSERT macros need a function that returns nothing.
QString pictureFile(const QString& path, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(120, 160, 220));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A mouse event sent straight to the window: QTest's mouse helpers take the
// application for a widgets one when the test links widgets.
void mouse(QWindow& window, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // The button is the one that caused the event and the buttons are those held afterwards: a
    // press has left and left, a move none and left, a release left and none. sendEvent delivers
    // at once, so the event may live on the stack.
    QMouseEvent event(type, at, window.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QGuiApplication::sendEvent(&window, &event);
}

// A draft without bytes gives a null image, whose size is 0 by 0, so a size check fails plainly
// instead of reading a missing value.
QImage pictureOf(const repository::AttachmentDraft& draft) {
    return draft.bytes ? QImage::fromData(*draft.bytes) : QImage();
}

// Opens composers over a signed-in account on the test server. Tests compare what the composer
// shows with what the repository has stored, since an edit must reach both.
class PostComposerMediaTest : public SocialServerTest {
protected:
    void SetUp() override {
        startWorld();
        signIn();
    }

    // Builds a composer that is ready for input. The timers and the video channel are set before
    // the repository, because setting the repository starts the restoring of stored drafts, which
    // is waited for here. Picture tests pass false and run without a video host.
    std::unique_ptr<ui::PostComposerState> openComposer(bool withHost = true) {
        auto composer = std::make_unique<ui::PostComposerState>();
        composer->setTimerSource(std::make_shared<ManualTimers>());
        if (withHost) {
            composer->setVideoEdit(std::make_shared<desktop::VideoEditChannel>(link.app()));
        }
        composer->setRepository(repo.get());
        EXPECT_TRUE(waitUntil([&] { return !composer->restoring(); }));
        return composer;
    }

    // Read back through the repository and not from the composer, so it shows what would survive a
    // restart of the page.
    std::vector<repository::AttachmentDraft> stored() { return run(repo->postDraftImages()); }

    // Joins the app's end, used by the composer, to the host's end, where either the real editor
    // or a test's own handler answers.
    embedding::LocalMessengerLink link;
};

// Adds the real video editor on the host's end, so lengths and frames come from FFmpeg. Tests with
// scripted answers use the base class instead and register their own handler on the same channel.
class PostComposerHostTest : public PostComposerMediaTest {
protected:
    // A member of the derived class, so it is destroyed before the link it is attached to.
    host::WindowsVideoEditor editor{&link.host(), folder.filePath(QStringLiteral("staging")),
                                    host::media::ffmpegBackend()};
};

TEST_F(PostComposerHostTest, AVideoGetsItsRealLengthFramesAndACoverThatCanBeUndone) {
    const QString path = folder.filePath(QStringLiteral("scenes.mp4"));
    // Red comes first and blue second, so the colour of a frame tells which part of the clip it
    // was taken from.
    ASSERT_TRUE(corvena::testing::writeTwoSceneVideo(path, QSize(160, 96), Qt::red, Qt::blue));
    auto composer = openComposer();
    testing::waitForTask(composer->addFile(path));
    ASSERT_EQ(composer->mediaCount(), 1) << composer->errorText().toStdString();
    EXPECT_EQ(composer->media().front().durationSeconds, std::optional<std::int64_t>(2));
    EXPECT_EQ(stored().front().durationSeconds, std::optional<std::int64_t>(2));
    // Read anew on each call, because the map is a copy and would not follow later changes.
    const auto card = [&] { return composer->mediaCards().front().toMap(); };
    EXPECT_EQ(card().value(QStringLiteral("badge")).toString(), QStringLiteral("0:02"));
    // The file is added before its frame has necessarily arrived, so the picture on the card is
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return card().value(QStringLiteral("hasImage")).toBool(); }))
        << "the card shows the host's frame";

    // Four cover choices over the two seconds, the first one chosen.
    QList<qint64> positions;
    for (const QVariant& choice : composer->coverChoices()) {
        positions << choice.toMap().value(QStringLiteral("positionMs")).toLongLong();
    }
    // The 2000 ms are cut into four steps of 500, and each choice is the start of a step; the very
    // end of the clip is not offered.
    EXPECT_EQ(positions, (QList<qint64>{0, 500, 1000, 1500}));
    EXPECT_TRUE(composer->coverChoices().front().toMap().value(QStringLiteral("chosen")).toBool());

    // The same cover again changes and stores nothing.
    QSignalSpy states(composer.get(), &ui::PostComposerState::stateChanged);
    composer->chooseCover(0);
    // Position 0 is already the chosen cover, so no signal is sent, and the draft below still has
    // no original, which would mark it as edited.
    EXPECT_EQ(states.size(), 0);
    EXPECT_FALSE(composer->media().front().original);

    composer->chooseCover(1500);
    // Both conditions count: the new cover must be there and the work around it finished before
    // the stored list is read.
    ASSERT_TRUE(waitUntil([&] { return !composer->busy() && composer->media().front().videoCoverMs; }));
    EXPECT_EQ(composer->media().front().videoCoverMs, std::optional<std::int64_t>(1500));
    EXPECT_TRUE(card().value(QStringLiteral("edited")).toBool());
    const auto kept = stored();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept.front().videoCoverMs, std::optional<std::int64_t>(1500)) << "stored before it is shown";
    ASSERT_TRUE(waitUntil([&] { return !composer->previewImage().isNull(); }));
    const QImage cover = composer->previewImage();
    // At 1500 ms the clip shows its blue scene, while the old cover would be red. The bound is 180
    // and not 255 because video compression shifts colours a little.
    EXPECT_GT(cover.pixelColor(cover.width() / 2, cover.height() / 2).blue(), 180) << "the cover's own frame";

    // An edited draft asks whether to go on or go back.
    QSignalSpy sheets(composer.get(), &ui::PostComposerState::editSheetRequested);
    composer->editCurrent();
    // The request is sent within editCurrent. Each takeFirst below removes the signal it reads, so
    // the next one sees the sheet that the following call asked for.
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.takeFirst().at(0).toString(), QStringLiteral("choice"));
    composer->continueEdit();
    EXPECT_EQ(sheets.takeFirst().at(0).toString(), QStringLiteral("video"));
    composer->restoreOriginal();
    // Going back is complete when the draft has no original any more: it is then the original
    // itself, and its chosen cover is gone from the composer and from the store.
    ASSERT_TRUE(waitUntil([&] { return !composer->busy() && !composer->media().front().original; }));
    EXPECT_FALSE(composer->media().front().videoCoverMs);
    EXPECT_FALSE(stored().front().videoCoverMs);
    EXPECT_TRUE(QFile::exists(path)) << "the user's own file stays";
}

TEST(ComposerVideoBadgeTest, MinutesAndTwoDigitSecondsOrTheWordWithoutALength) {
    const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
        {std::nullopt, "视频"}, {0, "视频"}, {-3, "视频"}, {5, "0:05"}, {75, "1:15"}, {3600, "60:00"},
    };
    // Minutes are not turned into hours, so 3600 seconds read "60:00", and 75 read "1:15". Zero
    // and negative lengths count as unknown, like a missing one.
    for (const auto& [seconds, badge] : cases) {
        EXPECT_EQ(ui::composerVideoBadge(seconds), QString::fromUtf8(badge)) << seconds.value_or(-1);
    }
}

// What the host answers about a video's length, and what the draft keeps.
TEST_F(PostComposerMediaTest, TheLengthFollowsTheHostsAnswerAndAFailureLeavesItOut) {
    // The content is no real video; the length can come only from the scripted answer of the host.
    QFile clip(folder.filePath(QStringLiteral("clip.mp4")));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.write(QByteArray(2048, 'v'));
    clip.close();
    struct Case {
        const char* name;
        std::optional<std::int64_t> answerMs;  // none: the host fails
        std::optional<std::int64_t> seconds;
    };
    // Milliseconds are rounded up to whole seconds and capped at an hour: 1 gives 1, 90400 gives
    // 91, and 3600001 would give 3601 but stays at 3600. Zero and a failed request both leave the
    // length out.
    const Case cases[] = {
        {"one millisecond", 1, 1},
        {"an hour and a millisecond", 3600001, 3600},
        {"ninety seconds and a bit", 90400, 91},
        {"zero", 0, std::nullopt},
        {"a failure", std::nullopt, std::nullopt},
    };
    embedding::MethodChannel host(link.host(), desktop::VideoEditChannel::kChannel);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The handler keeps a reference to the row, which is an element of the array and so
        // outlives the loop's turn. Setting a handler replaces the one of the row before.
        host.setMethodCallHandler(
            [&row](const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result) {
                // Other requests, such as those for frames, fail too: the row scripts the length
                // alone.
                if (call.method != "inspect" || !row.answerMs) {
                    result->error("inspect_failed", "Unable to inspect video file");
                    return;
                }
                result->success(embedding::EncodableMap{{"durationMs", *row.answerMs}, {"width", 320}});
            });
        auto composer = openComposer();
        testing::waitForTask(composer->addFile(clip.fileName()));
        ASSERT_EQ(composer->mediaCount(), 1);
        // The video is still added when its length cannot be read, and the user sees no error.
        EXPECT_EQ(composer->errorText(), QString()) << "an unread length is no failure";
        EXPECT_EQ(composer->media().front().durationSeconds, row.seconds);
        // Builds the expected badge from the seconds: 91 gives 91 / 60 = 1 and 91 % 60 = 31, so
        // "1:31", and 1 gives "0:01" with the padding.
        EXPECT_EQ(composer->mediaCards().front().toMap().value(QStringLiteral("badge")).toString(),
                  row.seconds ? QStringLiteral("%1:%2")
                                    .arg(*row.seconds / 60)
                                    .arg(*row.seconds % 60, 2, 10, QLatin1Char('0'))
                              : QStringLiteral("视频"));
        // The draft is stored, so the next row's composer would restore it and count two media
        // instead of one.
        testing::waitForTask(composer->removeMedia(0));
    }
}

TEST_F(PostComposerMediaTest, ATurnedPictureIsStoredFirstAndTheOriginalComesBackAfterSeveralEdits) {
    auto composer = openComposer(false);
    testing::waitForTask(
        composer->addFile(pictureFile(folder.filePath(QStringLiteral("wide.png")), QSize(64, 48))));
    ASSERT_EQ(composer->mediaCount(), 1);
    QSignalSpy sheets(composer.get(), &ui::PostComposerState::editSheetRequested);
    composer->editCurrent();
    // A picture without an original has nothing to go back to, so the question between going on
    // and going back is skipped.
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.takeFirst().at(0).toString(), QStringLiteral("image"))
        << "never edited: straight to editing";

    testing::waitForTask(composer->turnImage(0));
    // A quarter turn swaps the sides, so 64 by 48 becomes 48 by 64, in the composer and in the
    // store alike. The second turn swaps them back, although the picture is now upside down.
    EXPECT_EQ(pictureOf(composer->media().front()).size(), QSize(48, 64));
    EXPECT_EQ(pictureOf(stored().front()).size(), QSize(48, 64));
    testing::waitForTask(composer->turnImage(0));
    EXPECT_EQ(pictureOf(composer->media().front()).size(), QSize(64, 48));
    ASSERT_TRUE(composer->media().front().original);
    // The second edit keeps the original of the first instead of wrapping the turned picture in
    // another layer. One restore therefore undoes several edits.
    EXPECT_FALSE(composer->media().front().original->original) << "every edit remembers the first original";
    composer->editCurrent();
    EXPECT_EQ(sheets.takeFirst().at(0).toString(), QStringLiteral("choice"));
    EXPECT_FALSE(composer->selectedSizeText().isEmpty());

    testing::waitForTask(composer->restoreMedia(0));
    // The size after two turns equals the first one, so the cleared original, here and in the
    // store, is what shows that the draft went back.
    EXPECT_FALSE(composer->media().front().original);
    EXPECT_FALSE(stored().front().original);
    EXPECT_EQ(pictureOf(composer->media().front()).size(), QSize(64, 48));
}

TEST_F(PostComposerMediaTest, TheSelectionFollowsRemovalsAndTheSizeTextHasItsUnits) {
    auto composer = openComposer(false);
    // Three files give the indexes 0 to 2, which the steps below remove one by one.
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        testing::waitForTask(
            composer->addFile(pictureFile(folder.filePath(QString::fromLatin1(name)), QSize(20, 20))));
    }
    ASSERT_EQ(composer->mediaCount(), 3);
    EXPECT_EQ(composer->selectedIndex(), 2) << "an addition selects the new draft";
    composer->selectMedia(0);
    testing::waitForTask(composer->removeMedia(0));
    // With a.png gone, b.png moves to index 0 and becomes the selected draft.
    EXPECT_EQ(composer->selectedIndex(), 0) << "removing the selected first draft keeps 0";
    composer->selectMedia(1);
    testing::waitForTask(composer->removeMedia(0));
    // The selection was on c.png at 1; removing b.png before it shifts c.png to 0, and the
    // selection goes with it, so the same picture stays selected.
    EXPECT_EQ(composer->selectedIndex(), 0) << "a removal before the selection moves it back";
    EXPECT_EQ(composer->media().front().name, QStringLiteral("c.png"));

    // The unit is chosen from the bytes before rounding, so one byte under a megabyte still reads
    // "1024 KB". Kilobytes are rounded to whole numbers, 1536 / 1024 = 1.5 giving 2, and megabytes
    // keep one decimal, 5347737 / 1048576 giving 5.1.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1536, "2 KB"}, {5347737, "5.1 MB"}};
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(ui::PostComposerState::formatMediaSize(bytes), QString::fromUtf8(text)) << bytes;
    }
}

TEST_F(PostComposerMediaTest, DroppedFilesAreAddedOneAfterAnotherInTheirOrder) {
    auto composer = openComposer(false);
    // Both files are handed over in one call, which returns before they are added.
    composer->addFileUrls(
        {QUrl::fromLocalFile(pictureFile(folder.filePath(QStringLiteral("湖边.png")), QSize(80, 60))),
         QUrl::fromLocalFile(pictureFile(folder.filePath(QStringLiteral("桥.png")), QSize(60, 80)))});
    // The count alone could be reached while the second file is still being stored, so the test
    // also waits until the composer is idle.
    ASSERT_TRUE(waitUntil([&] { return composer->mediaCount() == 2 && !composer->busy(); }));
    QStringList names;
    for (const repository::AttachmentDraft& draft : stored()) {
        names << draft.name;
    }
    // The stored order is the order of the drop, and file names outside ASCII come through
    // unchanged.
    EXPECT_EQ(names, (QStringList{QStringLiteral("湖边.png"), QStringLiteral("桥.png")}));
}

// A long press lifts a card and dropping it one slot to the right swaps it with its neighbour.
TEST_F(PostComposerMediaTest, DraggingACardReordersTheStripAndTheStoredList) {
    auto composer = openComposer(false);
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        testing::waitForTask(
            composer->addFile(pictureFile(folder.filePath(QString::fromLatin1(name)), QSize(30, 20))));
    }
    ASSERT_EQ(composer->mediaCount(), 3);
    // The theme and the composer are declared before the harness, so the page that uses them is
    // destroyed first.
    session::ThemeController theme(*preferences);
    testing::QmlViewHarness harness(QSize(720, 560));
    // Set before the page is loaded, so that warnings from loading it count as well.
    harness.failOnQmlWarnings();
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/PostComposerPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(composer.get())}});
    QQuickItem* first = nullptr;
    // The card must have a width before its centre can be worked out below.
    ASSERT_TRUE(harness.waitUntil([&] {
        first = harness.find(QStringLiteral("post-media-0"));
        return first != nullptr && first->isVisible() && first->width() > 0;
    }));
    // Item coordinates are turned into those of the scene, which the window's mouse events use.
    const QPoint start = first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint();
    mouse(harness.window(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QTest::qWait(700);  // past the long press
    QQuickItem* strip = harness.find(QStringLiteral("post-media-strip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->property("dragFrom").toInt(), 0) << "the long press lifts the card";
    // Fourteen moves of 10 pixels carry the pointer 140 to the right. The short waits let the page
    // handle them one by one, as a drag and not as a single jump.
    for (int step = 1; step <= 14; ++step) {
        mouse(harness.window(), QEvent::MouseMove, start + QPoint(step * 10, 0), Qt::NoButton,
              Qt::LeftButton);
        QTest::qWait(16);
    }
    QQuickItem* face = harness.find(QStringLiteral("post-media-face-0"));
    ASSERT_NE(face, nullptr);
    // The bound lies below the 140 pixels travelled, so the card need not sit exactly under the
    // pointer.
    EXPECT_GT(face->x(), 100) << "the lifted card follows the pointer";
    // Released where the last move ended, so the drop happens in the slot the drag had reached.
    mouse(harness.window(), QEvent::MouseButtonRelease, start + QPoint(140, 0), Qt::LeftButton, Qt::NoButton);
    // The drag moves a.png from slot 0 to slot 1, so b.png comes first. The store is read once the
    // composer is idle, as the new order has to be saved too.
    ASSERT_TRUE(waitUntil(
        [&] { return !composer->busy() && composer->media().front().name == QStringLiteral("b.png"); }));
    QStringList names;
    for (const repository::AttachmentDraft& draft : stored()) {
        names << draft.name;
    }
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("b.png"), QStringLiteral("a.png"), QStringLiteral("c.png")}));

    // A plain click selects and previews instead.
    harness.click(harness.find(QStringLiteral("post-media-2")));
    EXPECT_EQ(composer->selectedIndex(), 2);
    // The size 30 by 20 is that of the files written above, so the preview holds the picture
    // itself and not a scaled card.
    EXPECT_EQ(composer->previewImage().size(), QSize(30, 20)) << "the preview shows the selected picture";
}

// A home of its own for the file dialogs: a pictures and a documents folder.
class DialogHome {
public:
    // The old values are read in the initialisers, before the body overwrites them. The
    // environment belongs to the whole process, so the object has to live as long as the dialogs
    // that depend on it.
    DialogHome() : _home(qgetenv("HOME")), _config(qgetenv("XDG_CONFIG_HOME")) {
        QDir(_folder.path()).mkpath(QStringLiteral("Pictures"));
        QDir(_folder.path()).mkpath(QStringLiteral("Documents"));
        qputenv("HOME", _folder.path().toUtf8());
        // Qt reads the user's own folder names from a file in the config folder. Pointing it at an
        // empty place makes Qt fall back to Pictures and Documents under the new home.
        qputenv("XDG_CONFIG_HOME", (_folder.path() + QStringLiteral("/.config")).toUtf8());
    }
    ~DialogHome() {
        // The environment is restored here, before the members are destroyed and the temporary
        // folder is deleted with them.
        qputenv("HOME", _home);
        // qgetenv returns an empty value for an unset variable, so an empty one is unset again
        // instead of being set to nothing.
        if (_config.isEmpty()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", _config);
        }
    }
    QString path(const QString& name) const { return _folder.filePath(name); }

private:
    QTemporaryDir _folder;
    QByteArray _home, _config;
};

// Every text item of the window, the dialogs' popups included.
QStringList textsIn(QQuickItem* item) {
    // Walks the item tree from the given item down. Items without a text property give an empty
    // string and are passed over, and an item inside a hidden parent counts as hidden itself.
    QStringList texts;
    if (const QString text = item->property("text").toString(); !text.isEmpty() && item->isVisible()) {
        texts << text;
    }
    for (QQuickItem* child : item->childItems()) {
        texts << textsIn(child);
    }
    return texts;
}

// "相册" opens Qt's own dialog (no portal offscreen) in the pictures folder and
// "文件" in the documents folder, with its labels, sizes and dates in Chinese.
TEST_F(PostComposerMediaTest, TheFileDialogStartsInPicturesOrDocumentsAndSpeaksChinese) {
    // Declared first, so the new home is in place before the dialog picks a folder and is given up
    // after everything else is gone.
    DialogHome home;
    // Gives the dialog one file to list, whose row brings the size and date texts that are checked
    // below.
    pictureFile(home.path(QStringLiteral("Pictures/山景.png")), QSize(30, 20));
    const ui::QtTranslations translations;
    auto composer = openComposer(false);
    session::ThemeController theme(*preferences);
    testing::QmlViewHarness harness(QSize(1100, 720));
    ui::ThemeTokens::install(harness.engine(), &theme);
    harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/PostComposerPage.qml")),
                 {{QStringLiteral("controller"), QVariant::fromValue(composer.get())}});
    // Looked up as a plain object, because a file dialog is not an item of the page's tree.
    QObject* dialog = harness.root()->findChild<QObject*>(QStringLiteral("post-file-dialog"));
    ASSERT_NE(dialog, nullptr);
    // The same dialog serves both buttons, so the second case also shows that the folder is set
    // anew on each opening.
    const struct {
        const char* button;
        const char* folder;
    } cases[] = {{"post-add-image", "Pictures"}, {"post-add-file", "Documents"}};
    for (const auto& c : cases) {
        QQuickItem* button = nullptr;
        ASSERT_TRUE(harness.waitUntil([&] {
            button = harness.find(QString::fromLatin1(c.button));
            return button != nullptr && button->isVisible();
        }));
        harness.click(button);
        ASSERT_TRUE(harness.waitUntil([&] { return dialog->property("visible").toBool(); })) << c.button;
        EXPECT_EQ(dialog->property("currentFolder").toUrl(),
                  QUrl::fromLocalFile(home.path(QString::fromLatin1(c.folder))))
            << c.button;
        // Only the pictures folder holds a file, so the listing is checked in that case alone.
        // QLatin1String compares the characters, whereas two char pointers would compare
        // addresses.
        if (QLatin1String(c.folder) == QLatin1String("Pictures")) {
            ASSERT_TRUE(harness.waitUntil(
                [&] { return textsIn(harness.window().contentItem()).contains(u"山景.png"); }));
            const QStringList texts = textsIn(harness.window().contentItem());
            EXPECT_TRUE(texts.contains(u"文件类型")) << texts.join(u'|').toStdString();
            // An untranslated size would contain the word "bytes".
            EXPECT_FALSE(texts.join(u'|').contains(u"bytes")) << texts.join(u'|').toStdString();
            EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-composer-file-dialog")));
        }
        // Closes the dialog without a choice. The next button is clicked once it is hidden,
        // otherwise the wait for it to open would pass on the old one.
        QMetaObject::invokeMethod(dialog, "reject");
        ASSERT_TRUE(harness.waitUntil([&] { return !dialog->property("visible").toBool(); }));
    }
}

// The page with a video and its frame, and the cover sheet, light and dark.
TEST_F(PostComposerHostTest, ThePageWithAVideoIsDrawnOffscreen) {
    const QString path = folder.filePath(QStringLiteral("scenes.mp4"));
    ASSERT_TRUE(corvena::testing::writeTwoSceneVideo(path, QSize(160, 96), QColor(220, 120, 60),
                                                     QColor(60, 120, 220)));
    auto composer = openComposer();
    testing::waitForTask(composer->addFile(path));
    ASSERT_EQ(composer->mediaCount(), 1);
    composer->changeBody(QStringLiteral("傍晚的江边，两分钟的风。"), -1);
    session::ThemeController theme(*preferences);
    // One composer serves both sizes, so the wide round has to leave the draft unedited for the
    // compact one.
    for (const QSize size : {QSize(720, 560), QSize(390, 700)}) {
        testing::QmlViewHarness harness(size);
        harness.failOnQmlWarnings();
        ui::ThemeTokens::install(harness.engine(), &theme);
        harness.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/plaza/PostComposerPage.qml")),
                     {{QStringLiteral("controller"), QVariant::fromValue(composer.get())}});
        // The cover frames arrive one after another in the background; the picture is saved once
        // the last of the four choices has its own.
        ASSERT_TRUE(harness.waitUntil([&] {
            return composer->coverChoices().size() == 4 &&
                   composer->coverChoices().back().toMap().value(QStringLiteral("hasImage")).toBool();
        }));
        // A width of 720 gives "wide" and 390 gives "compact", which with the tone makes names
        // such as "plaza-composer-video-wide-light".
        const QString shape = size.width() > 600 ? QStringLiteral("wide") : QStringLiteral("compact");
        // Dark comes last on purpose of the order: the wide round goes on in it, and the names
        // saved below end in "dark".
        for (const session::AppearanceMode mode :
             {session::AppearanceMode::light, session::AppearanceMode::dark}) {
            ASSERT_TRUE(theme.setMode(mode));
            const QString tone =
                mode == session::AppearanceMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
            QTest::qWait(300);
            EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-composer-video-%1-%2").arg(shape, tone)));
        }
        if (size.width() > 600) {
            composer->chooseCover(1500);
            // The draft has an original as soon as it counts as edited, so the page is saved with
            // its edited look.
            ASSERT_TRUE(
                harness.waitUntil([&] { return !composer->busy() && composer->media().front().original; }));
            QTest::qWait(300);
            EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-composer-video-edited-dark")));
            // An edited draft would open the question between going on and going back, so it is
            // restored first and editCurrent leads straight to the covers.
            composer->restoreOriginal();
            ASSERT_TRUE(
                harness.waitUntil([&] { return !composer->busy() && !composer->media().front().original; }));
            composer->editCurrent();
            QTest::qWait(300);
            // The choices are named by their position, so this is the one at 1500 ms, the last of
            // the four; seeing it means that the sheet is open.
            QQuickItem* choice = harness.find(QStringLiteral("post-cover-1500"));
            ASSERT_NE(choice, nullptr);
            EXPECT_TRUE(choice->isVisible());
            EXPECT_TRUE(harness.saveScreen(QStringLiteral("plaza-composer-cover-dark")));
        }
    }
}

}  // namespace
}  // namespace corvena::apitest

// The video editor's controller: against the host's real editor on a local
// link with a 10 s clip made by ffmpeg (frames, a trimmed, turned, silent
// export that ffprobe measures, a cancel that leaves no file), and against a
// scripted host for the answers a real one rarely gives.
#include "host/video_editor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/desktop/video_edit_channel.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "host/ffmpeg_media_io.h"
#include "support/realtime_test_timers.h"
#include "support/sanitizers.h"
#include "ui/media/video_editor_state.h"

namespace corvena::ui {
namespace {

using apitest::ManualTimers;
using embedding::EncodableMap;
using embedding::EncodableValue;

// Checks the video editor's state object over a local messenger link that joins app and host in
// one process. One fixture puts the real ffmpeg editor at the host end and measures what it
// writes; the other answers the calls from a handler and records them. A test opens a page from a
// draft, waits until it has loaded or failed, changes trim, cover, ratio, rotation or sound, then
// saves and reads the selection. Replies come through the event loop, so this wait has to pump it,
// for at most a minute; page timers are manual and wait for a test to fire them.
bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    // -nostdin keeps the tool from waiting for keys, and -y lets it overwrite the output without
    // asking. A tool that cannot be started, runs past two minutes or exits with a code other than
    // 0 gives false.
    process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

// What ffprobe said of a file. The fields stay zero and empty if it said nothing, so a failed
// probe shows up in the caller's comparisons.
struct Probe {
    double duration = 0;
    QStringList codecs;
    int width = 0;
    int height = 0;
};

Probe ffprobe(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "format=duration:stream=codec_type,width,height", "-of",
                   "json", path});
    process.waitForFinished(60000);
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    Probe probe;
    probe.duration = root["format"].toObject()["duration"].toString().toDouble();
    for (const QJsonValue& stream : root["streams"].toArray()) {
        probe.codecs << stream["codec_type"].toString();
        // Sound streams have no width, so they do not overwrite the picture's size, whatever the
        // order of the streams.
        if (stream["width"].toInt() > 0) {
            probe.width = stream["width"].toInt();
            probe.height = stream["height"].toInt();
        }
    }
    return probe;
}

repository::AttachmentDraft videoDraft(const QString& name, std::optional<QString> path,
                                       std::optional<QByteArray> bytes = std::nullopt) {
    repository::AttachmentDraft draft;
    draft.name = name;
    draft.kind = QStringLiteral("video");
    draft.path = std::move(path);
    draft.bytes = std::move(bytes);
    draft.durationSeconds = 10;
    return draft;
}

// The host's real editor and a 10 s 320 × 180 clip with sound.
class VideoEditorHostTest : public ::testing::Test {
protected:
    // The clip is encoded once for the suite, since the tests only read it. A failed encode is
    // kept in ready, which each test asserts first. At 25 frames a second, -g 25 keeps key frames
    // at most one second apart.
    static void SetUpTestSuite() {
        clipFolder = new QTemporaryDir;
        clip = clipFolder->filePath(QStringLiteral("clip.mp4"));
        ready = ffmpeg({"-f",       "lavfi",     "-i",   "testsrc2=size=320x180:rate=25",
                        "-f",       "lavfi",     "-i",   "sine=frequency=440:sample_rate=44100",
                        "-t",       "10",        "-c:v", "libx264",
                        "-preset",  "ultrafast", "-g",   "25",
                        "-pix_fmt", "yuv420p",   "-c:a", "aac",
                        clip});
    }
    static void TearDownTestSuite() { delete clipFolder; }

    // The wait also ends on an error, because a page that failed to load keeps loading() true;
    // without that, a failure would cost the full timeout.
    std::unique_ptr<VideoEditorState> open() {
        auto editor =
            std::make_unique<VideoEditorState>(videoDraft(QStringLiteral("clip.mp4"), clip), channel, timers);
        editor->start();
        EXPECT_TRUE(waitUntil([&] { return !editor->loading() || !editor->errorText().isEmpty(); }));
        EXPECT_EQ(editor->errorText(), QString());
        return editor;
    }

    // Every file the host wrote, exports included.
    QStringList staged() const {
        QStringList files;
        QDirIterator walk(folder.filePath(QStringLiteral("staging")), QDir::Files,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            files << walk.next();
        }
        return files;
    }

    static inline QTemporaryDir* clipFolder = nullptr;
    static inline QString clip;
    static inline bool ready = false;
    // Members are destroyed in reverse order, so the editor and the channel go before the link
    // they were given, and the folder goes last.
    QTemporaryDir folder;
    embedding::LocalMessengerLink link;
    host::WindowsVideoEditor editor{&link.host(), folder.filePath(QStringLiteral("staging")),
                                    host::media::ffmpegBackend()};
    std::shared_ptr<desktop::VideoEditChannel> channel =
        std::make_shared<desktop::VideoEditChannel>(link.app());
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
};

TEST_F(VideoEditorHostTest, InspectsFillsEightFramesAndReturnsTheCoverWhenNothingChanged) {
    ASSERT_TRUE(ready);
    auto page = open();
    EXPECT_NEAR(static_cast<double>(page->durationMs()), 10000.0, 100.0);
    EXPECT_TRUE(page->hasAudio());
    EXPECT_EQ(page->sourcePath(), clip) << "an .mp4 path is used in place";
    EXPECT_TRUE(page->tempCopyPath().isEmpty());
    // A place not yet filled holds a null image, so this waits for the last of them. all_of is
    // also true for an empty list, which is why the size is checked afterwards.
    ASSERT_TRUE(waitUntil([&] {
        const QVariantList frames = page->frames();
        return std::all_of(frames.begin(), frames.end(),
                           [](const QVariant& f) { return !f.value<QImage>().isNull(); });
    }));
    EXPECT_EQ(page->frames().size(), 8);
    const QImage first = page->frame(0);
    EXPECT_EQ(std::max(first.width(), first.height()), 160);

    // The first still, 55 ms after the start, is a 720 px picture of the cover.
    timers->fireOnly(VideoEditorState::kStillPause);
    ASSERT_TRUE(waitUntil([&] { return page->showStill(); }));
    EXPECT_LE(std::max(page->still().width(), page->still().height()), 720);

    // 320 / 180 equals 16 / 9, so this choice crops nothing and does not count as a change. Moving
    // the cover is not one either, which is why save closes at once without a draft.
    page->chooseRatio(16.0 / 9.0);
    EXPECT_FALSE(page->changed()) << "the source's own ratio";
    EXPECT_EQ(page->doneLabel(), QStringLiteral("完成"));
    page->setCover(3000);
    QSignalSpy closes(page.get(), &VideoEditorState::closeRequested);
    page->save();
    ASSERT_EQ(closes.size(), 1);
    ASSERT_TRUE(page->selection());
    EXPECT_FALSE(page->selection()->edited);
    EXPECT_EQ(page->selection()->coverMs, 3000);
    EXPECT_FALSE(page->selection()->draft);
    EXPECT_TRUE(staged().isEmpty()) << "nothing was exported";
}

TEST_F(VideoEditorHostTest, ATrimmedTurnedSilentExportIsARealFileOfTheKeptLength) {
    ASSERT_TRUE(ready);
    auto page = open();
    page->setTrim(1000, 5000);
    // The kept range excludes its end, so 7000 becomes 4999. The selection counts the cover from
    // the start of the exported clip and therefore reports 4999 - 1000 = 3999.
    page->setCover(7000);  // past the end: the last kept position
    page->rotate();
    page->setMuted(true);
    EXPECT_TRUE(page->changed());
    EXPECT_EQ(page->doneLabel(), QStringLiteral("导出"));
    EXPECT_EQ(page->soundText(), QStringLiteral("导出时移除原声"));
    EXPECT_EQ(page->timeLabels(), (QStringList{"0:01", "已选 0:04", "0:05"}));

    std::vector<double> progress;
    QObject::connect(page.get(), &VideoEditorState::stateChanged, [&] {
        if (page->exportProgressValue() >= 0) {
            progress.push_back(page->exportProgressValue());
        }
    });
    page->save();
    EXPECT_TRUE(page->exporting());
    EXPECT_EQ(page->exportText(), QStringLiteral("正在准备导出…"));
    // Either outcome ends the wait. The error is asserted next, so a failed export is reported
    // with its text instead of as a timeout.
    ASSERT_TRUE(waitUntil([&] { return page->selection().has_value() || !page->errorText().isEmpty(); }));
    ASSERT_EQ(page->errorText(), QString());
    EXPECT_FALSE(progress.empty()) << "the host's progress reached the page";
    const PostVideoEditSelection& chosen = *page->selection();
    EXPECT_EQ(chosen.startMs, 1000);
    EXPECT_EQ(chosen.endMs, 5000);
    EXPECT_TRUE(chosen.removeAudio);
    EXPECT_TRUE(chosen.edited);
    EXPECT_EQ(chosen.coverMs, 3999);
    ASSERT_TRUE(chosen.draft);
    const repository::AttachmentDraft& made = *chosen.draft;
    EXPECT_EQ(made.name, QStringLiteral("clip.mp4"));
    EXPECT_EQ(made.durationSeconds, std::optional<std::int64_t>(4));
    EXPECT_EQ(made.videoCoverMs, std::optional<std::int64_t>(3999));
    ASSERT_TRUE(made.original);
    EXPECT_EQ(made.original->path, std::optional<QString>(clip));
    ASSERT_TRUE(made.path && QFile::exists(*made.path));
    EXPECT_EQ(made.byteSize, std::optional<std::int64_t>(QFile(*made.path).size()));
    const Probe probe = ffprobe(*made.path);
    EXPECT_NEAR(probe.duration, 4.0, 0.3);
    EXPECT_EQ(probe.codecs, QStringList{"video"}) << "the sound is gone";
    EXPECT_EQ(probe.width, 180) << "turned a quarter";
    EXPECT_EQ(probe.height, 320);
    EXPECT_TRUE(QFile::exists(clip)) << "the source stays";
}

TEST_F(VideoEditorHostTest, ACancelledExportLeavesNoFileNoMessageAndTheChoices) {
    ASSERT_TRUE(ready);
    auto page = open();
    page->setTrim(0, 9000);
    page->chooseRatio(1.0);
    page->save();
    ASSERT_TRUE(page->exporting());
    // The cancel may take effect later, so the test waits for exporting to end. The staging folder
    // gets a wait of its own, since the file need not be gone at that same moment.
    page->cancelExport();
    ASSERT_TRUE(waitUntil([&] { return !page->exporting(); }));
    EXPECT_FALSE(page->selection());
    EXPECT_EQ(page->errorText(), QString());
    EXPECT_EQ(page->rangeEnd(), 9000);
    EXPECT_EQ(page->aspectRatio(), std::optional<double>(1.0));
    EXPECT_TRUE(waitUntil([&] { return staged().isEmpty(); }));
}

// A host whose answers the test writes.
class VideoEditorScriptedTest : public ::testing::Test {
protected:
    // Calls are answered at once from fields read at the moment of the call, so a test can change
    // info or compressAnswer between two pages. Frames are refused, which does not stop the page
    // from asking for the next ones. Methods not named here get an empty success.
    void SetUp() override {
        host.setMethodCallHandler([this](const embedding::MethodCall& call,
                                         std::unique_ptr<embedding::MethodResult> result) {
            calls.push_back(call.method);
            if (call.method == "inspect") {
                inspected.push_back(QString::fromStdString(call.arguments.find("path")->as<std::string>()));
                result->success(info);
            } else if (call.method == "frame") {
                frameCalls.push_back(*call.arguments.find("positionMs"));
                result->error("frame_failed", "no frame");
            } else if (call.method == "compress") {
                result->success(compressAnswer);
            } else {
                result->success();
            }
        });
    }

    std::unique_ptr<VideoEditorState> open(repository::AttachmentDraft draft) {
        auto page = std::make_unique<VideoEditorState>(std::move(draft), channel, timers);
        page->start();
        EXPECT_TRUE(waitUntil([&] { return !page->loading() || !page->errorText().isEmpty(); }));
        return page;
    }

    QTemporaryDir folder;
    embedding::LocalMessengerLink link;
    // The name has to be the one the app's channel calls on, or the handler never sees a call.
    embedding::MethodChannel host{link.host(), "ruvex/video-edit"};
    std::shared_ptr<desktop::VideoEditChannel> channel =
        std::make_shared<desktop::VideoEditChannel>(link.app());
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    EncodableValue info =
        EncodableMap{{"durationMs", 10000}, {"width", 1920}, {"height", 1080}, {"hasAudio", true}};
    EncodableValue compressAnswer;
    std::vector<std::string> calls;
    std::vector<QString> inspected;
    std::vector<EncodableValue> frameCalls;
};

TEST_F(VideoEditorScriptedTest, SourcesAreUsedInPlaceOrCopiedUnderTheirOwnExtensionAndTheCopyGoes) {
    const QString mov = folder.filePath(QStringLiteral("trip.MOV"));
    const QString bin = folder.filePath(QStringLiteral("upload.bin"));
    for (const QString& path : {mov, bin}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not really a video");
    }
    // A .MOV path is used in place, whatever the case of its letters. Bytes under a name without
    // an extension are copied to an .mp4. The path upload.bin is copied too, with the ending taken
    // from the draft's name and not from the path, in lower case: Holiday.MKV gives .mkv.
    const struct {
        repository::AttachmentDraft draft;
        QString inPlace;
        QString copyEnding;
    } cases[] = {
        {videoDraft(QStringLiteral("trip.MOV"), mov), mov, QString()},
        {videoDraft(QStringLiteral("clip"), std::nullopt, QByteArray("bytes")), QString(),
         QStringLiteral(".mp4")},
        {videoDraft(QStringLiteral("Holiday.MKV"), bin), QString(), QStringLiteral(".mkv")},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.draft.name.toStdString());
        inspected.clear();
        // Declared outside the block because the path is still needed after the page has been
        // destroyed at the block's end.
        QString copy;
        {
            auto page = open(example.draft);
            ASSERT_FALSE(page->loading());
            ASSERT_EQ(inspected.size(), 1U);
            if (!example.inPlace.isEmpty()) {
                EXPECT_EQ(inspected.front(), example.inPlace);
                EXPECT_TRUE(page->tempCopyPath().isEmpty());
                continue;
            }
            copy = page->tempCopyPath();
            EXPECT_EQ(inspected.front(), copy);
            EXPECT_TRUE(copy.endsWith(example.copyEnding)) << copy.toStdString();
            EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QStringLiteral("corvena-video-edit-")));
            EXPECT_TRUE(QFile::exists(copy));
        }
        EXPECT_FALSE(QFile::exists(copy)) << "the copy goes with the page";
    }

    // Nothing to read, and an answer without a length.
    auto empty = open(videoDraft(QStringLiteral("gone.mp4"), std::nullopt));
    EXPECT_EQ(empty->errorText(), QString::fromUtf8(VideoEditorState::kNoFile));
    // The handler reads info at the next inspect, so this answer reaches the page opened below. A
    // length of 0 counts as none, and the page stays in its loading state beside the error text.
    info = EncodableMap{{"durationMs", 0}};
    auto blank = open(videoDraft(QStringLiteral("trip.MOV"), mov));
    EXPECT_EQ(blank->errorText(), QString::fromUtf8(VideoEditorState::kNoInfo));
    EXPECT_TRUE(blank->loading());
}

TEST_F(VideoEditorScriptedTest, TheHostsAnswerMakesTheDraftsNameLengthOrAFailure) {
    const QString mov = folder.filePath(QStringLiteral("trip.final.mov"));
    // Opening for writing creates an empty file, which is enough: the scripted host does not read
    // it, and the page uses a .mov path in place.
    QFile(mov).open(QIODevice::WriteOnly);
    const QString out = folder.filePath(QStringLiteral("out.mp4"));
    {
        QFile file(out);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1234, 'v'));
    }
    // Lengths are whole seconds, rounded up and held between 1 and 3600: 1200 ms gives 2, 0 gives
    // 1, and 4000000 ms, which is 4000 s, gives 3600. Without durationMs the kept range counts,
    // 5000 - 1000 ms or 4 s. A byteSize in the answer wins over the file's own 1234 bytes, and a
    // missing extension means mp4. An answer with compressed false, or without a path, is a
    // failure.
    const struct {
        EncodableValue answer;
        std::optional<std::int64_t> seconds;  // none: a failure
        QString name;
        std::int64_t byteSize;
    } cases[] = {
        {EncodableMap{{"path", out.toStdString()}, {"compressed", true}, {"durationMs", 1200}}, 2,
         "trip.final.mp4", 1234},
        {EncodableMap{
             {"path", out.toStdString()}, {"compressed", true}, {"byteSize", 99}, {"extension", "webm"}},
         4, "trip.final.webm", 99},
        {EncodableMap{{"path", out.toStdString()}, {"compressed", true}, {"durationMs", 0}}, 1,
         "trip.final.mp4", 1234},
        {EncodableMap{{"path", out.toStdString()}, {"compressed", true}, {"durationMs", 4000000.0}}, 3600,
         "trip.final.mp4", 1234},
        {EncodableMap{{"path", out.toStdString()}, {"compressed", false}}, std::nullopt, {}, 0},
        {EncodableMap{{"compressed", true}}, std::nullopt, {}, 0},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(embedding::describe(example.answer));
        compressAnswer = example.answer;
        auto page = open(videoDraft(QStringLiteral("trip.final.mov"), mov));
        // A change is needed here: with nothing changed, save would close the page without asking
        // the host for an export.
        page->setTrim(1000, 5000);
        page->save();
        ASSERT_TRUE(waitUntil([&] { return !page->exporting(); }));
        if (!example.seconds) {
            EXPECT_EQ(page->errorText(), QString::fromUtf8(VideoEditorState::kExportFailed));
            EXPECT_FALSE(page->selection()) << "the page stays open";
            EXPECT_EQ(page->rangeStart(), 1000);
            continue;
        }
        ASSERT_TRUE(page->selection());
        ASSERT_TRUE(page->selection()->draft);
        EXPECT_EQ(page->selection()->draft->durationSeconds, example.seconds);
        EXPECT_EQ(page->selection()->draft->name, example.name);
        EXPECT_EQ(page->selection()->draft->byteSize, std::optional<std::int64_t>(example.byteSize));
    }
}

TEST_F(VideoEditorScriptedTest, TrimCoverPlaybackAndStillsFollowTheirRules) {
    if (CORVENA_UNDER_SANITIZERS) {
        GTEST_SKIP() << "the scripted host leaves a still request unanswered at the end, which the leak "
                        "checker reports";
    }
    const QString mov = folder.filePath(QStringLiteral("a.mov"));
    QFile(mov).open(QIODevice::WriteOnly);
    auto page = open(videoDraft(QStringLiteral("a.mov"), mov));
    ASSERT_FALSE(page->loading());
    // After these eight requests the timeline asks for no more, so the counts further down are of
    // stills alone.
    ASSERT_TRUE(waitUntil([&] { return frameCalls.size() >= 8U; })) << "the timeline's frames, one by one";
    QSignalSpy seeks(page.get(), &VideoEditorState::seekRequested);
    QSignalSpy plays(page.get(), &VideoEditorState::playRequested);
    page->playerReadied();
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks.takeFirst().at(0).toLongLong(), 0);

    // The shortest range is 1000 ms, and a shorter one is refused whole instead of being
    // stretched, so the end stays at 10000. 2000 to 3000 is just long enough.
    page->setTrim(2000, 2999);
    EXPECT_EQ(page->rangeEnd(), 10000) << "999 ms is too short";
    page->setCover(8000);
    page->setTrim(2000, 3000);
    EXPECT_EQ(page->rangeEnd(), 3000);
    EXPECT_EQ(page->coverMs(), 2999) << "the cover stays inside the kept range";
    // Both ends move here and the start wins, so the seek goes to 2500. In the next call only the
    // end differs, and the seek goes to 4000.
    page->setTrim(2500, 3500);
    EXPECT_EQ(seeks.back().at(0).toLongLong(), 2500) << "the moved start is shown";
    page->setTrim(2500, 4000);
    EXPECT_EQ(seeks.back().at(0).toLongLong(), 4000) << "the moved end is shown";

    // A quick series of seeks asks for one still, the last one.
    frameCalls.clear();
    for (const auto& timer : timers->live()) {
        ManualTimers::fire(timer);
    }
    ASSERT_TRUE(waitUntil([&] { return frameCalls.size() == 1U; }));
    EXPECT_EQ(frameCalls.front(), EncodableValue(std::int64_t{4000}));

    // Starting 150 ms before the end starts again from the start; reaching the end loops.
    page->playerTick(3850, false);
    seeks.clear();
    page->togglePlay();
    EXPECT_TRUE(page->playing());
    ASSERT_EQ(plays.size(), 1);
    EXPECT_TRUE(plays.front().at(0).toBool());
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks.takeFirst().at(0).toLongLong(), 2500);
    const std::size_t asked = frameCalls.size();
    for (const auto& timer : timers->live()) {
        ManualTimers::fire(timer);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(frameCalls.size(), asked) << "no still while playing";
    page->playerTick(4000, true);
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks.takeFirst().at(0).toLongLong(), 2500);

    // Turning pauses; four turns bring the live preview back.
    page->rotate();
    EXPECT_FALSE(page->playing());
    EXPECT_EQ(page->rotationText(), QStringLiteral("已旋转 90°"));
    EXPECT_NEAR(page->turnedRatio(), 1080.0 / 1920.0, 1e-9);
    page->rotate();
    page->rotate();
    page->rotate();
    EXPECT_EQ(page->rotation(), 0);
    EXPECT_EQ(page->rotationText(), QStringLiteral("未旋转"));

    // Leaving with changes asks first.
    QSignalSpy asks(page.get(), &VideoEditorState::discardConfirmRequested);
    QSignalSpy closes(page.get(), &VideoEditorState::closeRequested);
    // The range 2500 to 4000 still differs from the source although the turns cancelled out, so
    // close only asks. The page goes after confirmDiscard, with no selection to hand over.
    page->close();
    EXPECT_EQ(asks.size(), 1);
    EXPECT_EQ(closes.size(), 0);
    page->confirmDiscard();
    EXPECT_EQ(closes.size(), 1);
    EXPECT_FALSE(page->selection());
}

// Times round to the nearest second, halves up: 499 ms is 0:00 and 500 ms is 0:01. Minutes do not
// roll over into hours, so 4500000 ms, or 4500 s, is 75:00. An exported name swaps only the last
// extension, adds one if there is none, and takes mp4 when none is given.
TEST(VideoEditorLabels, TimesAndSound) {
    const std::pair<std::int64_t, const char*> times[] = {
        {0, "0:00"}, {499, "0:00"}, {500, "0:01"}, {65000, "1:05"}, {4500000, "75:00"}};
    for (const auto& [ms, label] : times) {
        EXPECT_EQ(VideoEditorState::timeLabel(ms), QString::fromLatin1(label)) << ms;
    }
    EXPECT_EQ(VideoEditorState::exportedName(QStringLiteral("trip.final.mov"), QString()), "trip.final.mp4");
    EXPECT_EQ(VideoEditorState::exportedName(QStringLiteral("clip"), QStringLiteral("mp4")), "clip.mp4");
}

TEST_F(VideoEditorScriptedTest, AVideoWithoutSoundCannotBeMuted) {
    // The answer leaves out width and height, so the ratio falls back to 16:9. At 700 ms the video
    // is below the shortest range, so the trim to 100 is ignored.
    info = EncodableMap{{"durationMs", 700}, {"hasAudio", false}};
    const QString mov = folder.filePath(QStringLiteral("a.mov"));
    QFile(mov).open(QIODevice::WriteOnly);
    auto page = open(videoDraft(QStringLiteral("a.mov"), mov));
    EXPECT_EQ(page->soundText(), QStringLiteral("这段视频没有声音"));
    page->setMuted(true);
    EXPECT_FALSE(page->removeAudio());
    page->setTrim(100, 700);
    EXPECT_EQ(page->rangeStart(), 0) << "a 700 ms video keeps all of it";
    EXPECT_NEAR(page->turnedRatio(), 16.0 / 9.0, 1e-9) << "no size: 16:9";
}

}  // namespace
}  // namespace corvena::ui

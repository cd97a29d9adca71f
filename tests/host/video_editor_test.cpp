// The video-edit channel on real files made by the ffmpeg program, with the
// results checked by ffprobe.
#include "host/video_editor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>

#include "channel_harness.h"
#include "host/ffmpeg_media_io.h"
#include "host/video_frame_access.h"

namespace {

using corvena::embedding::ByteList;
using corvena::embedding::EncodableList;
using corvena::embedding::EncodableMap;
using corvena::embedding::EncodableValue;
using corvena::embedding::MethodCall;
using corvena::embedding::MethodChannel;
using corvena::embedding::MethodError;
using corvena::embedding::MethodReply;
using corvena::embedding::MethodSuccess;
using corvena::host::WindowsVideoEditor;
using namespace corvena::testing;

// The same name serves three uses: the blocking calls, the second MethodChannel in the cancel test
// and the lookup of progress messages.
constexpr const char* kChannel = "ruvex/video-edit";

// Runs the ffmpeg program quietly; false when it fails.
bool ffmpeg(const QStringList& arguments) {
    // "-y" matters because one test writes the same picture name twice, and "-nostdin" keeps
    // ffmpeg from waiting for input. waitForFinished() is also false when the program cannot be
    // started or runs longer than two minutes, so a missing ffmpeg counts as a failure like any
    // other.
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// What ffprobe says of a file's streams and length.
struct Probe {
    double duration = 0;
    QStringList codecs;  // in stream order
    int width = 0;
    int height = 0;
};
// Gives nothing when ffprobe fails or takes over a minute. Output that is not JSON parses to an
// empty object, so it yields a Probe with zeros and no codecs, which the callers' checks then
// reject.
std::optional<Probe> ffprobe(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "format=duration:stream=codec_name,width,height", "-of",
                   "json", path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return std::nullopt;
    }
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    Probe probe;
    // ffprobe writes the length as a JSON string, so it must go through toString(); reading the
    // value directly as a number would give 0.
    probe.duration = root["format"].toObject()["duration"].toString().toDouble();
    for (const QJsonValue& stream : root["streams"].toArray()) {
        probe.codecs << stream["codec_name"].toString();
        // Sound streams have no "width", which reads as 0, so they leave the picture's size alone.
        // The size is the stored one, before any turn the container asks for.
        if (stream["width"].toInt() > 0) {
            probe.width = stream["width"].toInt();
            probe.height = stream["height"].toInt();
        }
    }
    return probe;
}

// A 10 s 320 × 240 clip at 25 fps with stereo sound, a 2 s 160 × 90 clip
// without sound whose container asks for a quarter turn, a red and blue
// picture (left and right) with the same turn, and a file that is no video
// at all.
class VideoFiles {
public:
    // The steps are chained with &&, so the first failure skips the rest and leaves "ready" false,
    // which SetUp() reports. The order matters: the two turned files are copied from clips made
    // earlier in the chain. "-g 25" at 25 fps puts a key frame in clip.mp4 at least once a second.
    VideoFiles() {
        // Only a stepping stone to turned.mp4. The copy does not encode again, so the pictures
        // stay 160 × 90 and the turn is nothing but a note in the container, which is what the
        // editor has to honour.
        const QString raw = path("raw.mp4");
        ready = dir.isValid() &&
                ffmpeg({"-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=320x240:rate=25",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=44100",
                        "-t",
                        "10",
                        "-ac",
                        "2",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-g",
                        "25",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        path("clip.mp4")}) &&
                ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t", "2", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", raw}) &&
                ffmpeg({"-i", raw, "-c", "copy", "-metadata:s:v:0", "rotate=90", path("turned.mp4")}) &&
                ffmpeg({"-f", "lavfi", "-i", "color=red:size=80x90", "-f", "lavfi", "-i",
                        "color=blue:size=80x90", "-filter_complex", "[0][1]hstack,format=yuv420p", "-t", "1",
                        "-c:v", "libx264", "-preset", "ultrafast", path("halves.mp4")}) &&
                ffmpeg({"-i", path("halves.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                        path("turned-halves.mp4")});
        // 4096 bytes make this an ordinary file that is not empty, so it passes the check for
        // existence and size and fails later, when it is opened as a video. That is why its errors
        // differ from those of a missing file.
        QFile junk(path("junk.mp4"));
        ready = ready && junk.open(QIODevice::WriteOnly) && junk.write(QByteArray(4096, 'x')) == 4096;
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Deletes the folder and the videos in it when the object goes, so the files last exactly as
    // long as the suite.
    QTemporaryDir dir;
    bool ready = false;
};

// Making the videos is slow, so they are made once for the suite and the tests only read them.
// GoogleTest builds a new fixture object for each test, so the staging folder, the link and the
// editor are fresh every time and no export can leak into the next test.
class VideoEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { files = new VideoFiles(); }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }

    // A fatal failure here makes GoogleTest skip the test body, so no test runs on videos that
    // were not made.
    void SetUp() override {
        ASSERT_TRUE(files->ready) << "the ffmpeg program could not make the test videos";
        ASSERT_TRUE(staging.isValid());
        app.listen(kChannel);
    }

    std::string call(const std::string& method, const EncodableValue& arguments) {
        return app.callText(kChannel, method, arguments);
    }
    MethodReply reply(const std::string& method, const EncodableValue& arguments) {
        return app.call(kChannel, method, arguments);
    }

    // Gives the percentages in the order they arrived. They pile up over the whole test, so after
    // two exports the list holds both runs. Any other method arriving on the channel fails the
    // test here.
    std::vector<std::int32_t> progress() {
        std::vector<std::int32_t> values;
        for (const MethodCall& call : app.received(kChannel)) {
            EXPECT_EQ(call.method, "compressionProgress");
            values.push_back(call.arguments.find("percent")->as<std::int32_t>());
        }
        return values;
    }

    // Looks at the top of the staging folder only. The "exports" folder below it is not entered,
    // so tests that care about finished videos list it separately.
    QStringList stagedFiles() const {
        return QDir(staging.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    static std::string file(const QString& name) { return files->path(name).toStdString(); }

    inline static VideoFiles* files = nullptr;
    // The order of these members matters. The editor is built last because it takes the link's
    // host side and the staging path, and members are destroyed in reverse, so it goes first,
    // while the link and the folder still exist.
    QTemporaryDir staging;
    corvena::embedding::LocalMessengerLink link;
    AppSide app{link};
    // Held by pointer so that a test can close the editor early with reset() while the link and
    // the app side live on.
    std::unique_ptr<WindowsVideoEditor> editor = std::make_unique<WindowsVideoEditor>(
        &link.host(), staging.path() + "/exports", corvena::host::media::ffmpegBackend());
};

// Returns a reference into the reply, or to a shared empty map after recording a failure. With a
// temporary reply the reference is good only until the end of the full expression, so callers copy
// the map or use it up at once. They also check for empty before at(), which would throw on a
// missing key.
const EncodableMap& successMap(const MethodReply& reply) {
    static const EncodableMap empty;
    const auto* success = std::get_if<MethodSuccess>(&reply);
    EXPECT_TRUE(success != nullptr && success->value.is<EncodableMap>()) << describeReply(reply);
    return success != nullptr && success->value.is<EncodableMap>() ? success->value.as<EncodableMap>()
                                                                   : empty;
}

// A missing "thumbnail" or bytes that cannot be decoded give a null image of size 0 × 0, so the
// callers' size comparisons fail instead of crashing.
QImage jpegOf(const EncodableMap& answer) {
    const auto found = answer.find("thumbnail");
    if (found == answer.end()) {
        return {};
    }
    const ByteList& bytes = found->second.as<ByteList>();
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG");
}

TEST(VideoSourceFiles, OneByteToOneGibibyte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sparse files: their size is set without writing it.
    auto fileOfSize = [&](const QString& name, qint64 size) {
        QFile file(dir.filePath(name));
        // EXPECT rather than ASSERT, because a fatal assertion may only be used in a function that
        // returns nothing, and this lambda returns the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        return file.fileName();
    };
    // Both ends of the range count as valid: the limit itself is accepted and one byte more is
    // refused. An accepted file answers with its size, not just a yes.
    const std::int64_t gib = corvena::host::kMaxSourceBytes;
    EXPECT_EQ(corvena::host::CheckSourceFile(fileOfSize("one.mp4", 1)), std::optional<std::int64_t>(1));
    EXPECT_EQ(corvena::host::CheckSourceFile(fileOfSize("whole.mp4", gib)), std::optional<std::int64_t>(gib));
    EXPECT_FALSE(corvena::host::CheckSourceFile(fileOfSize("over.mp4", gib + 1)));
    EXPECT_FALSE(corvena::host::CheckSourceFile(fileOfSize("empty.mp4", 0)));
    // A folder, a path with nothing behind it and an empty path are refused in the same way as a
    // file of the wrong size.
    EXPECT_FALSE(corvena::host::CheckSourceFile(dir.path()));
    EXPECT_FALSE(corvena::host::CheckSourceFile(dir.filePath("gone.mp4")));
    EXPECT_FALSE(corvena::host::CheckSourceFile(QString()));
}

TEST_F(VideoEditorTest, InspectsSizeDurationSoundAndPreview) {
    const qint64 clipBytes = QFileInfo(files->path("clip.mp4")).size();
    // The whole answer is compared, so this also shows that no preview comes back when neither
    // "positionMs" nor "maxEdge" is given. The length follows from the source: 250 frames at 25
    // fps are 10000 ms.
    EXPECT_EQ(call("inspect", EncodableMap{{"path", file("clip.mp4")}}),
              describe(EncodableMap{{"width", 320},
                                    {"height", 240},
                                    {"durationMs", std::int64_t{10000}},
                                    {"hasAudio", true},
                                    {"byteSize", std::int64_t{clipBytes}}}));

    // The quarter turn the container asks for swaps the sides; the preview stands upright.
    const std::string uri =
        "file://" + QString::fromUtf8(QUrl::toPercentEncoding(files->path("turned.mp4"), "/")).toStdString();
    // Two things at once: a percent-encoded file URI works as well as a plain path, and a position
    // of 99999 ms, far past the end of this 2000 ms clip, still brings a preview, checked below.
    const EncodableMap turned =
        successMap(reply("inspect", EncodableMap{{"path", uri}, {"positionMs", std::int64_t{99999}}}));
    EXPECT_EQ(turned.at("width"), EncodableValue(std::int32_t{90}));
    EXPECT_EQ(turned.at("height"), EncodableValue(std::int32_t{160}));
    EXPECT_EQ(turned.at("durationMs"), EncodableValue(std::int64_t{2000}));
    EXPECT_EQ(turned.at("hasAudio"), EncodableValue(false));
    EXPECT_EQ(jpegOf(turned).size(), QSize(90, 160));

    // "maxEdge" alone asks for a preview; it is clamped to 64..1280 and may come as a double.
    const std::vector<std::pair<EncodableValue, QSize>> edges = {
        {std::int32_t{10}, QSize(64, 48)}, {100.4, QSize(100, 75)}, {"big", QSize(320, 240)}};
    // The longer side of the 320 × 240 picture is brought to the edge. An edge of 10 is raised to
    // 64, giving 64 × 48; 100.4 becomes 100, giving 100 × 75. A string is not an error: the
    // picture comes back at its own size.
    for (const auto& [edge, size] : edges) {
        EXPECT_EQ(
            jpegOf(successMap(reply("inspect", EncodableMap{{"path", file("clip.mp4")}, {"maxEdge", edge}})))
                .size(),
            size)
            << describe(edge);
    }
}

TEST_F(VideoEditorTest, FramesAreUprightPictures) {
    const EncodableMap frame = successMap(reply(
        "frame",
        EncodableMap{{"path", file("turned.mp4")}, {"positionMs", 1000}, {"maxEdge", std::int64_t{100}}}));
    EXPECT_EQ(frame.size(), 1u);
    // The upright picture is 90 × 160. Bringing 160 down to 100 makes the width 90 × 100 / 160 =
    // 56.25, which becomes 56.
    EXPECT_EQ(jpegOf(frame).size(), QSize(56, 100));
    // Turned as players turn it: the right half (blue) on top.
    const QImage halves = jpegOf(
        successMap(reply("frame", EncodableMap{{"path", file("turned-halves.mp4")}, {"maxEdge", 160}})));
    // Fatal on a wrong size, because the pixels read below must lie inside the picture. An edge of
    // 160 equals the longer side, so nothing is scaled.
    ASSERT_EQ(halves.size(), QSize(90, 160));
    // The colours meet at y = 80, so y = 20 and y = 140 lie well inside each half. The limits of
    // 200 and 60 leave room for what the lossy video and JPEG coding do to pure red and blue.
    EXPECT_GT(qBlue(halves.pixel(45, 20)), 200);
    EXPECT_LT(qRed(halves.pixel(45, 20)), 60);
    EXPECT_GT(qRed(halves.pixel(45, 140)), 200);
    EXPECT_LT(qBlue(halves.pixel(45, 140)), 60);
    // The default edge is 360.
    EXPECT_EQ(jpegOf(successMap(reply("frame", EncodableMap{{"path", file("clip.mp4")}}))).size(),
              QSize(320, 240));
}

TEST_F(VideoEditorTest, ArgumentAndFileErrors) {
    const std::string missing = "error:invalid_file (Video file does not exist or is invalid)";
    struct Case {
        std::string method;
        EncodableValue arguments;
        std::string expected;
    };
    // The table also pins the order of the checks. "cancel" is answered whatever its arguments
    // are, then the arguments must be a map, and only then is the method name looked at: "rename"
    // with a list is bad_arguments, with a map not_implemented. A path that is a number or not
    // valid UTF-8 (0xff never occurs in it) counts as empty. A trim with equal ends is empty.
    const std::vector<Case> cases = {
        {"inspect", EncodableList{file("clip.mp4")}, "error:bad_arguments (Missing video edit arguments)"},
        {"compress", nullptr, "error:bad_arguments (Missing video edit arguments)"},
        {"rename", EncodableList{}, "error:bad_arguments (Missing video edit arguments)"},
        {"rename", EncodableMap{{"path", file("clip.mp4")}}, "not_implemented"},
        {"cancel", EncodableList{}, "null"},
        {"inspect", EncodableMap{{"path", ""}}, "error:invalid_path (Video path is empty)"},
        {"frame", EncodableMap{{"path", 12}}, "error:invalid_path (Video path is empty)"},
        {"compress", EncodableMap{{"path", "/videos/\xff.mp4"}}, "error:invalid_path (Video path is empty)"},
        {"inspect", EncodableMap{{"path", file("gone.mp4")}}, missing},
        {"frame", EncodableMap{{"path", files->dir.path().toStdString()}}, missing},
        {"compress", EncodableMap{{"path", file("gone.mp4")}}, missing},
        {"inspect", EncodableMap{{"path", file("junk.mp4")}},
         "error:inspect_failed (Unable to inspect video file)"},
        {"frame", EncodableMap{{"path", file("junk.mp4")}},
         "error:frame_failed (Unable to extract video frame)"},
        {"compress", EncodableMap{{"path", file("junk.mp4")}},
         "error:inspect_failed (Unable to open source video)"},
        {"compress", EncodableMap{{"path", file("clip.mp4")}, {"startMs", 3000}, {"endMs", 3000}},
         "error:invalid_trim (Trim range is empty)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.method, c.arguments), c.expected) << c.method << " " << describe(c.arguments);
        // Each call must be answered exactly once, on the error paths too.
        EXPECT_EQ(app.answersOfLastCall(), 1);
    }
    // None of the failed calls may leave a file behind, neither in the staging folder nor among
    // the exports.
    EXPECT_TRUE(stagedFiles().isEmpty());
    EXPECT_TRUE(QDir(staging.path() + "/exports").entryList(QDir::Files).isEmpty());
}

TEST_F(VideoEditorTest, ExportsTrimmedCroppedTurnedSilentVideo) {
    // 2 s to 7 s, a quarter turn (240 × 320 upright), cropped to 1:2.
    const MethodReply answer = reply("compress", EncodableMap{{"path", file("clip.mp4")},
                                                              {"startMs", 2000},
                                                              {"endMs", std::int64_t{7000}},
                                                              {"rotationDegrees", -270},
                                                              {"aspectRatio", 0.5},
                                                              {"removeAudio", true}});
    const EncodableMap done = successMap(answer);
    ASSERT_FALSE(done.empty());
    const QString output = QString::fromStdString(done.at("path").as<std::string>());
    EXPECT_EQ(QFileInfo(output).absolutePath(), QDir(staging.path() + "/exports").absolutePath());
    EXPECT_TRUE(output.endsWith(".mp4"));
    EXPECT_EQ(done.at("byteSize"), EncodableValue(std::int64_t{QFileInfo(output).size()}));
    EXPECT_EQ(done.at("compressed"), EncodableValue(true));
    EXPECT_EQ(done.at("extension"), EncodableValue("mp4"));
    // The last frame starts at 6.96 s and ends at 7 s.
    EXPECT_EQ(done.at("durationMs"), EncodableValue(std::int64_t{5000}));

    const std::optional<Probe> probe = ffprobe(output);
    ASSERT_TRUE(probe);
    // A single stream shows that the sound was left out, not merely silenced.
    EXPECT_EQ(probe->codecs, QStringList{"h264"});
    // The turn makes 320 × 240 into 240 × 320; a ratio of 0.5 keeps the height and cuts the width
    // to 320 × 0.5 = 160. As ffprobe gives the stored size, this also shows that the turn is in
    // the pictures themselves and not left to the container.
    EXPECT_EQ(QSize(probe->width, probe->height), QSize(160, 320));
    // One frame lasts 0.04 s at 25 fps, so the tolerance is just over one frame.
    EXPECT_NEAR(probe->duration, 5.0, 0.05);

    const std::vector<std::int32_t> values = progress();
    // Must be fatal: with fewer than two values the index size() - 2 below would wrap round.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), 1);
    EXPECT_EQ(values.back(), 100);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // Progress starts at 1, does not go back, and stays at 98 or below until the closing 100, so
    // an app can take 100 as the sign that the export is done.
    EXPECT_LE(values[values.size() - 2], 98);
}

TEST_F(VideoEditorTest, ExportsWholeVideoWithSound) {
    const EncodableMap done = successMap(reply("compress", EncodableMap{{"path", file("clip.mp4")}}));
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.at("durationMs"), EncodableValue(std::int64_t{10000}));
    const std::optional<Probe> probe = ffprobe(QString::fromStdString(done.at("path").as<std::string>()));
    ASSERT_TRUE(probe);
    // ffprobe lists streams in file order, so this expects the picture first and the sound second.
    EXPECT_EQ(probe->codecs, (QStringList{"h264", "aac"}));
    EXPECT_EQ(QSize(probe->width, probe->height), QSize(320, 240));
    // Wider than for the silent export because AAC sound comes in blocks of 1024 samples, about 23
    // ms at the source's 44.1 kHz, and need not end with the last picture.
    EXPECT_NEAR(probe->duration, 10.0, 0.1);
}

// The reader scales an upright picture itself and the export turns the other:
// either way red stays red and blue stays blue, where a player shows them.
TEST_F(VideoEditorTest, ExportedPicturesKeepTheirColoursAndPlaces) {
    // "size" is the picture as a player shows it, and the two points are the middles of the red
    // and blue halves. For the upright clip red fills x = 0 to 79, so its middle is (40, 45);
    // after the turn the halves are stacked and blue is on top.
    struct Case {
        const char* source;
        QSize size;
        QPoint red;
        QPoint blue;
    };
    const std::vector<Case> cases = {
        {"halves.mp4", QSize(160, 90), QPoint(40, 45), QPoint(120, 45)},
        {"turned-halves.mp4", QSize(90, 160), QPoint(45, 140), QPoint(45, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const EncodableMap done =
            successMap(reply("compress", EncodableMap{{"path", file(QString::fromLatin1(c.source))}}));
        ASSERT_FALSE(done.empty());
        const QString picture = staging.filePath(QStringLiteral("first.png"));
        // ffmpeg applies a turn noted in the container when it decodes, as players do, so the
        // pixels checked are those a viewer would see, wherever the export keeps the turn. The
        // second round overwrites the first round's picture.
        ASSERT_TRUE(ffmpeg(
            {"-i", QString::fromStdString(done.at("path").as<std::string>()), "-frames:v", "1", picture}));
        const QImage first(picture);
        ASSERT_EQ(first.size(), c.size);
        const QRgb red = first.pixel(c.red);
        const QRgb blue = first.pixel(c.blue);
        EXPECT_GT(qRed(red), 200);
        EXPECT_LT(qGreen(red), 60);
        EXPECT_LT(qBlue(red), 60);
        EXPECT_GT(qBlue(blue), 200);
        EXPECT_LT(qRed(blue), 60);
        EXPECT_LT(qGreen(blue), 60);
    }
}

// Calls the channel without waiting, as the app does while an export runs.
class LooseCall {
public:
    LooseCall(MethodChannel& channel, const std::string& method, const EncodableValue& arguments) {
        // The callback keeps a pointer to this object, so the object must stay in place until the
        // answer has come. The cancel test waits for the reply before each LooseCall leaves its
        // scope.
        channel.invokeMethod(method, arguments, [this](const MethodReply& r) {
            reply = r;
            ++answers;
        });
    }
    std::optional<MethodReply> reply;
    // Counted separately because a second answer would overwrite "reply" without a trace.
    int answers = 0;
};

template <typename Predicate>
bool waitFor(Predicate done) {
    // Waits up to 60 s while running the event loop, since a plain sleep would hold up the very
    // events being waited for. The condition is asked once more at the end, so something that
    // arrives just at the deadline still counts.
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

TEST_F(VideoEditorTest, CancelAndShutdownLeaveNoFile) {
    // Long enough that the export is still running when the calls arrive.
    const QString longClip = staging.filePath("long.mp4");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-t", "60", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", longClip}));
    const EncodableMap arguments{{"path", longClip.toStdString()}};
    // A second channel on the app side, because call() and reply() come back only with an answer,
    // and here the export has to be left running.
    MethodChannel channel(link.app(), kChannel);
    const QString exports = staging.path() + "/exports";

    {
        LooseCall running(channel, "compress", arguments);
        // The first progress message proves that the export has really begun; without this wait
        // the busy and cancel checks could run too early.
        ASSERT_TRUE(waitFor([&] { return !app.received(kChannel).empty(); }));
        // A second export is refused while the first runs; a bad path is still reported as such.
        EXPECT_EQ(call("compress", arguments), "error:busy (Another video export is already running)");
        // The path is checked before the busy state, so the caller learns of its own mistake even
        // while an export runs.
        EXPECT_EQ(call("compress", EncodableMap{{"path", ""}}), "error:invalid_path (Video path is empty)");
        EXPECT_EQ(call("cancel", nullptr), "null");
        ASSERT_TRUE(waitFor([&] { return running.reply.has_value(); }));
        // Gives late messages a chance to arrive before answers and progress are checked, so a
        // second answer or a stray 100 would be noticed.
        AppSide::settle();
        EXPECT_EQ(describeReply(*running.reply), "error:cancelled (Video export cancelled)");
        EXPECT_EQ(running.answers, 1);
        EXPECT_NE(progress().back(), 100);
        EXPECT_TRUE(QDir(exports).entryList(QDir::Files).isEmpty());
    }
    {
        // The earlier cancel does not reach a new export; closing the editor does.
        const std::size_t before = app.received(kChannel).size();
        LooseCall running(channel, "compress", arguments);
        // Sent while the export is running, to show that closing the editor leaves no call without
        // an answer. Its content is not checked, only that it is answered once.
        LooseCall queued(channel, "inspect", EncodableMap{{"path", file("clip.mp4")}});
        ASSERT_TRUE(waitFor([&] { return app.received(kChannel).size() > before; }));
        // Destroys the editor in the middle of the export. The running call must still be
        // answered, with its own code rather than "cancelled", and the unfinished file must be
        // gone.
        editor.reset();
        ASSERT_TRUE(waitFor([&] { return running.reply.has_value() && queued.reply.has_value(); }));
        AppSide::settle();
        EXPECT_EQ(running.answers, 1);
        const auto* error = std::get_if<MethodError>(&*running.reply);
        ASSERT_NE(error, nullptr) << describeReply(*running.reply);
        EXPECT_EQ(error->code, "shutting_down");
        EXPECT_EQ(queued.answers, 1);
        EXPECT_TRUE(QDir(exports).entryList(QDir::Files).isEmpty());
    }
}

}  // namespace

namespace {

// Sets or clears an environment variable for one scope.
class ScopedVariable {
public:
    // A null array removes the variable, while an array that is empty but not null sets it to an
    // empty value. The old value is read before the change so that the destructor can put it back.
    ScopedVariable(const char* name, const QByteArray& value)
        : _name(name), _had(qEnvironmentVariableIsSet(name)) {
        _previous = qgetenv(name);
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~ScopedVariable() {
        // qgetenv() alone does not tell a variable that was unset from one that was set but empty,
        // so the separate flag decides whether to restore or remove it.
        if (_had) {
            qputenv(_name, _previous);
        } else {
            qunsetenv(_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used
    // below do.
    const char* _name;
    bool _had;
    QByteArray _previous;
};

TEST(VideoEditorStaging, ExportsGoWhereTheAppStagesItsFiles) {
    QTemporaryDir local;
    QTemporaryDir data;
    {
        // The environment belongs to the whole process, so each case has its own scope, and the
        // old values are back before the next case or test. With both variables set, LOCALAPPDATA
        // wins.
        const ScopedVariable localAppData("LOCALAPPDATA", local.path().toUtf8());
        const ScopedVariable xdg("XDG_DATA_HOME", data.path().toUtf8());
        EXPECT_EQ(WindowsVideoEditor::defaultStagingFolder(), local.path() + "/Corvena/attachment-staging");
    }
    {
        // Removes LOCALAPPDATA, which Windows normally sets and which would otherwise win, so that
        // the folder is taken from XDG_DATA_HOME.
        const ScopedVariable localAppData("LOCALAPPDATA", QByteArray());
        const ScopedVariable xdg("XDG_DATA_HOME", data.path().toUtf8());
        EXPECT_EQ(WindowsVideoEditor::defaultStagingFolder(), data.path() + "/Corvena/attachment-staging");
    }
}

}  // namespace

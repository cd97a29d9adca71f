/*
 * Tests thumbnails from the app's call to the decoded picture. A call goes over an in-process link
 * to DesktopNotifications, which is given a ShellThumbnailer, and the PNG in the reply is decoded
 * and measured. The sample files and the icon theme are made once per test suite and shared
 * through a static folder, while the log, the link and the fakes are new for each test. The size
 * cases run as parameters over the same fixture. Other tests look at the orientation of a turned
 * video, at unusable arguments, at the log lines, and at the encoder's size limit by calling it
 * directly.
 */
#include "host/shell_thumbnail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "channel_harness.h"
#include "host/desktop_notifications.h"
#include "host/ffmpeg_media_io.h"
#include "host_fakes.h"
#include "test_video.h"

namespace {

using corvena::embedding::ByteList;
using corvena::embedding::EncodableMap;
using corvena::embedding::EncodableValue;
using corvena::embedding::MethodSuccess;
using corvena::host::DesktopNotifications;
using corvena::host::NotificationLog;
using corvena::host::ShellThumbnailer;
using namespace corvena::testing;

constexpr const char* kChannel = "ruvex/desktop-notifications";

bool writeImage(const QString& path, QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    return image.save(path, format);
}

// Files of every kind the thumbnails are made from, and an icon theme of
// our own so the type icons do not depend on the machine.
class ShellThumbnailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder is static, so it has to exist before file() is used. ThumbnailSizeTest
        // inherits this set-up and runs it again for its own suite, with a fresh folder.
        files = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(files->isValid());
        ASSERT_TRUE(writeImage(file("photo.png"), QSize(640, 480), "PNG"));
        ASSERT_TRUE(writeImage(file("small.png"), QSize(40, 30), "PNG"));
        ASSERT_TRUE(writeTestVideo(file("clip.mp4"), QSize(64, 32), Qt::red, Qt::blue));
        // The same stored 64 x 32 frames as clip.mp4; only the 90 degree turn in the container
        // differs.
        ASSERT_TRUE(writeTestVideo(file("portrait.mp4"), QSize(64, 32), Qt::red, Qt::blue, 90));
        QFile notes(file("notes.corvena-test"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("plain words, nothing else\n");
        notes.close();
        QFile blob(file("blob.corvena-test"));
        ASSERT_TRUE(blob.open(QIODevice::WriteOnly));
        // The zero bytes and the invalid UTF-8 at the end keep this file from passing as text,
        // although it shares its suffix with the notes file.
        blob.write(QByteArray(4096, '\0') + QByteArray("\x01\x02\x03\xff\xfe", 5));
        blob.close();

        // The folder name has to equal the name given to setThemeName below, and its parent is
        // what goes into the search paths.
        const QString theme = file("icons/corvena-test");
        ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/64x64/mimetypes")));
        QFile index(theme + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(
            "[Icon Theme]\nName=corvena-test\nDirectories=64x64/mimetypes\n\n"
            "[64x64/mimetypes]\nSize=64\nContext=MimeTypes\nType=Fixed\n");
        index.close();
        // The theme's single icon. A file type that does not lead to text-x-generic therefore
        // finds nothing, which the noIconForType case relies on.
        ASSERT_TRUE(
            writeImage(theme + QStringLiteral("/64x64/mimetypes/text-x-generic.png"), QSize(64, 64), "PNG"));
        QIcon::setThemeSearchPaths({file("icons")});
        // Without this, an icon lying in one of the machine's fallback folders could still be
        // found.
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QStringLiteral("corvena-test"));
    }
    // Destroying the QTemporaryDir deletes the folder with everything in it.
    static void TearDownTestSuite() { files.reset(); }

    static QString file(const char* name) { return files->filePath(QString::fromUtf8(name)); }

    // The "thumbnail" call as the app makes it; a null image for a null answer.
    QImage thumbnail(const EncodableValue& arguments) {
        const auto reply = app.call(kChannel, "thumbnail", arguments);
        const auto* success = std::get_if<MethodSuccess>(&reply);
        // EXPECT instead of ASSERT, because ASSERT needs a function returning void. An error reply
        // gives a null image too, but the test has already failed by then, so it cannot pass for a
        // null answer.
        EXPECT_NE(success, nullptr) << describeReply(reply);
        if (success == nullptr || success->value.isNull()) {
            return {};
        }
        EXPECT_TRUE(success->value.is<ByteList>()) << describeReply(reply);
        const ByteList& png = success->value.as<ByteList>();
        QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
        EXPECT_FALSE(image.isNull()) << "the answer is no PNG";
        return image;
    }

    QStringList logLines() const { return notificationLogLines(log.path()); }

    static inline std::unique_ptr<QTemporaryDir> files;
    // The members below are built in this order and destroyed in reverse: the log needs the
    // folder, the thumbnailer needs the log, and the notifications take references to nearly
    // everything above them.
    QTemporaryDir logFolder;
    NotificationLog log{logFolder.filePath(QStringLiteral("corvena-thumb.log"))};
    ShellThumbnailer thumbnailer{log, corvena::host::media::ffmpegBackend()};
    corvena::embedding::LocalMessengerLink link;
    AppSide app{link};
    FakeTray tray;
    FakeSound sound;
    DesktopNotifications notifications{
        &link.host(), {.tray = tray, .sound = sound, .log = log, .thumbnailer = thumbnailer}};
};

struct ThumbnailCase {
    const char* label;
    const char* file;  // inside the test folder; empty for an empty path
    EncodableValue width;
    EncodableValue height;
    // The picture's size; nullopt for a null answer, an invalid size for any picture.
    std::optional<QSize> size;
};
void PrintTo(const ThumbnailCase& c, std::ostream* os) {
    *os << c.label;
}

class ThumbnailSizeTest : public ShellThumbnailTest, public ::testing::WithParamInterface<ThumbnailCase> {};

TEST_P(ThumbnailSizeTest, FitsThePictureIntoTheRequestedSize) {
    const ThumbnailCase& c = GetParam();
    // An empty name is sent as an empty path instead of being joined to the folder.
    EncodableMap arguments{{"path", *c.file ? file(c.file).toStdString() : std::string()}};
    // A null width or height leaves the key out of the map, so these cases test a missing argument
    // and not a null one.
    if (!c.width.isNull()) {
        arguments["width"] = c.width;
    }
    if (!c.height.isNull()) {
        arguments["height"] = c.height;
    }
    const QImage image = thumbnail(arguments);
    if (!c.size) {
        EXPECT_TRUE(image.isNull()) << image.width() << "x" << image.height();
    } else if (c.size->isValid()) {
        EXPECT_EQ(image.size(), *c.size);
    } else {
        EXPECT_FALSE(image.isNull());
    }
}

// Default-constructed and so null; it marks a size the call leaves out.
const EncodableValue kNone;
// Makes the literal exactly 32 bits wide. The type matters here: the sizesOf64Bits case sends 100
// as a 64-bit value and expects the default size, not 100 x 75.
constexpr std::int32_t operator""_i32(unsigned long long v) {
    return static_cast<std::int32_t>(v);
}

// The proportions are kept: 640 x 480 into 100 x 100 is scaled by 100/640 and gives 100 x 75, and
// with no size given the picture comes out 240 wide and 480 * 240 / 640 = 180 high. Sizes below
// one count as missing. A picture smaller than the request keeps its 40 x 30.
INSTANTIATE_TEST_SUITE_P(
    Files, ThumbnailSizeTest,
    ::testing::Values(ThumbnailCase{"imageToRequest", "photo.png", 100_i32, 100_i32, QSize(100, 75)},
                      ThumbnailCase{"imageDefaultSize", "photo.png", kNone, kNone, QSize(240, 180)},
                      ThumbnailCase{"sizesBelowOne", "photo.png", 0_i32, -5, QSize(240, 180)},
                      ThumbnailCase{"sizesOf64Bits", "photo.png", std::int64_t{100}, std::int64_t{100},
                                    QSize(240, 180)},
                      ThumbnailCase{"smallNotEnlarged", "small.png", 320_i32, 180_i32, QSize(40, 30)},
                      ThumbnailCase{"videoFrame", "clip.mp4", kNone, kNone, QSize(64, 32)},
                      ThumbnailCase{"videoToRequest", "clip.mp4", 32_i32, 32_i32, QSize(32, 16)},
                      ThumbnailCase{"videoTurned", "portrait.mp4", kNone, kNone, QSize(32, 64)},
                      ThumbnailCase{"typeIcon", "notes.corvena-test", kNone, kNone, QSize()},
                      ThumbnailCase{"noIconForType", "blob.corvena-test", kNone, kNone, std::nullopt},
                      ThumbnailCase{"missingFile", "missing.png", kNone, kNone, std::nullopt},
                      ThumbnailCase{"emptyPath", "", kNone, kNone, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ShellThumbnailTest, ATurnedVideoStandsUpright) {
    // Stored red above blue; turned a quarter clockwise, red is on the right.
    const QImage image = thumbnail(EncodableMap{{"path", file("portrait.mp4").toStdString()}});
    // The pixel reads below need this size, so a wrong one ends the test here.
    ASSERT_EQ(image.size(), QSize(32, 64));
    // The seam between the colours lies at column 16 of 32. Columns 4 and 27 are well away from
    // it, and the loose limits leave room for the loss in video coding.
    const QColor left = image.pixelColor(4, 32);
    const QColor right = image.pixelColor(27, 32);
    EXPECT_GT(right.red(), 180);
    EXPECT_LT(right.blue(), 80);
    EXPECT_GT(left.blue(), 180);
    EXPECT_LT(left.red(), 80);
}

TEST_F(ShellThumbnailTest, UnusableArgumentsAnswerNullAndNeverAnError) {
    // No arguments at all, a bare string instead of a map, and a path that is a number. The
    // thumbnail() helper fails the test on an error reply, which covers the second half of the
    // test's name.
    for (const EncodableValue& arguments : {EncodableValue(), EncodableValue("photo.png"),
                                            EncodableValue(EncodableMap{{"path", std::int32_t{1}}})}) {
        EXPECT_TRUE(thumbnail(arguments).isNull()) << describe(arguments);
    }
}

TEST_F(ShellThumbnailTest, TheLogShowsHowFarItCame) {
    // Lines are counted from here, so anything logged while the fixture was built does not matter.
    const int before = logLines().size();
    thumbnail(EncodableMap{{"path", ""}});
    EXPECT_EQ(logLines().mid(before), QStringList{QStringLiteral("method=thumbnail")});

    const QString missing = file("missing.png");
    thumbnail(EncodableMap{{"path", missing.toStdString()}});
    thumbnail(EncodableMap{{"path", file("notes.corvena-test").toStdString()}});
    // Skips the one line of the empty path. The missing file then adds two lines and the notes
    // file five, seven in all.
    const QStringList lines = logLines().mid(before + 1);
    ASSERT_EQ(lines.size(), 7) << qPrintable(lines.join(QLatin1Char('|')));
    EXPECT_EQ(lines[0], QStringLiteral("method=thumbnail"));
    EXPECT_EQ(lines[1], QStringLiteral("create=-2 path=") + missing);
    EXPECT_EQ(lines[2], QStringLiteral("method=thumbnail"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("create=0 path="))) << qPrintable(lines[3]);
    // A negative result for the thumbnail itself, after which the fallback line reports a bitmap:
    // the type icon.
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("thumb=-"))) << qPrintable(lines[4]);
    EXPECT_EQ(lines[5], QStringLiteral("fallback=0 bitmap=1"));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("png=1 bytes="))) << qPrintable(lines[6]);
}

TEST_F(ShellThumbnailTest, APngOverTheLimitIsRefused) {
    // Noise does not compress: 2400 x 2400 pixels make a PNG over 16 MiB.
    QImage noise(2400, 2400, QImage::Format_RGB32);
    // A fixed seed gives the same noise in each run. Three colour bytes per pixel make 2400 * 2400
    // * 3 = 17,280,000 bytes, above the 16,777,216 of 16 MiB.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            line[x] = random.generate() | 0xFF000000u;
        }
    }
    EXPECT_TRUE(ShellThumbnailer::encodePng(noise).isEmpty());
    // A 400 x 400 piece of the same noise, about 480,000 bytes, does encode, so the refusal above
    // comes from the size and not from the content.
    EXPECT_FALSE(ShellThumbnailer::encodePng(noise.copy(0, 0, 400, 400)).isEmpty());
}

}  // namespace

// The program's media services through the media module as the program
// loads it, and without it.
#include "host/media_module.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <mutex>

#include "channel_harness.h"
#include "host/shell_thumbnail.h"
#include "host/video_editor.h"
#include "test_video.h"

namespace {

using corvena::embedding::EncodableMap;
using corvena::embedding::EncodableValue;
using corvena::embedding::MethodReply;
using corvena::embedding::MethodSuccess;
using corvena::host::NotificationLog;
using corvena::host::ShellThumbnailer;
using corvena::host::WindowsVideoEditor;
using corvena::host::media::MediaModule;
using namespace corvena::testing;

// The warnings Qt reports while a test runs.
class WarningRecorder {
public:
    // Qt takes a plain function as its handler, with no object to go with it, so the lines are
    // static and shared. They are cleared here so that each recorder starts empty; two recorders
    // alive at once would mix their lines.
    WarningRecorder() {
        const std::lock_guard lock(mutex());
        lines().clear();
        _previous = qInstallMessageHandler(&WarningRecorder::record);
    }
    ~WarningRecorder() { qInstallMessageHandler(_previous); }

    // Returns a copy made under the lock, so a warning from another thread cannot change the list
    // while a test reads it.
    static QStringList taken() {
        const std::lock_guard lock(mutex());
        return lines();
    }

private:
    // While a recorder lives, messages are not passed on to the previous handler: warnings are
    // kept and other types dropped.
    static void record(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg) {
            const std::lock_guard lock(mutex());
            lines().append(text);
        }
    }
    static std::mutex& mutex() {
        static std::mutex shared;
        return shared;
    }
    static QStringList& lines() {
        static QStringList recorded;
        return recorded;
    }

    QtMessageHandler _previous = nullptr;
};

class MediaModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(writeTestVideo(clip, QSize(64, 32), Qt::red, Qt::blue));
    }

    // The picture the thumbnail service makes of the clip through `module`,
    // and what it logged of it.
    std::pair<QImage, QStringList> thumbnailThrough(MediaModule& module) {
        const ShellThumbnailer thumbnailer(log, module);
        // The log file outlives a single call, so the lines already there are counted first and
        // cut off below. A second pass in the same test then sees only its own lines.
        const qsizetype before = notificationLogLines(log.path()).size();
        const QByteArray png = thumbnailer.CreateShellThumbnailPng(clip, 320, 180);
        return {QImage::fromData(png, "PNG"), notificationLogLines(log.path()).mid(before)};
    }

    // Must stay ahead of `clip` and `log`, whose initialisers ask it for paths. Members are
    // destroyed in reverse order, so the folder is also removed after them.
    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
    NotificationLog log{folder.filePath(QStringLiteral("corvena-thumb.log"))};
    corvena::embedding::LocalMessengerLink link;
    AppSide app{link};
};

// Looks for the library's path among the files mapped into this process. The path is compared in
// its encoded form because the maps file holds raw bytes. An unreadable maps file counts as not
// mapped.
bool mappedHere(const QString& path) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
}

TEST_F(MediaModuleTest, ThumbnailsAndVideoEditsWorkThroughTheLoadedModule) {
    const QString path = QStringLiteral(CORVENA_MEDIA_MODULE);
    MediaModule module(path);
    const QImage picture = thumbnailThrough(module).first;
    // The clip is smaller than the 320 by 180 asked for and is expected at its own size, not
    // enlarged.
    ASSERT_EQ(picture.size(), QSize(64, 32));
    // Row 4 lies near the top and row 27 near the bottom of 32, well away from the middle. The
    // bound of 180 rather than 255 leaves room for colours shifted by video encoding.
    EXPECT_GT(picture.pixelColor(32, 4).red(), 180);
    EXPECT_GT(picture.pixelColor(32, 27).blue(), 180);
    // A correct picture alone would not show that the library at this very path was loaded.
    EXPECT_TRUE(mappedHere(path));

    const WindowsVideoEditor editor(&link.host(), folder.filePath(QStringLiteral("staging")), module);
    const MethodReply reply =
        app.call(WindowsVideoEditor::kChannelName, "inspect", EncodableMap{{"path", clip.toStdString()}});
    // Gives null for any other kind of reply, so the type is checked before the value is read, and
    // the failure text shows what came instead.
    const auto* success = std::get_if<MethodSuccess>(&reply);
    ASSERT_TRUE(success != nullptr && success->value.is<EncodableMap>()) << describeReply(reply);
    const EncodableMap& answer = success->value.as<EncodableMap>();
    EXPECT_EQ(answer.at("width"), EncodableValue(std::int32_t{64}));
    EXPECT_EQ(answer.at("height"), EncodableValue(std::int32_t{32}));
    // Only a positive length is required, as the exact duration depends on how the clip was
    // written.
    EXPECT_GT(answer.at("durationMs").as<std::int64_t>(), 0);
}

TEST_F(MediaModuleTest, WithoutTheModuleVideosFailAsUnreadableFilesAndItIsLoggedOnce) {
    QFile notALibrary(folder.filePath(QStringLiteral("libcorvena_host_media.so")));
    ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly) && notALibrary.write("not a library\n") > 0);
    notALibrary.close();
    // Two ways to fail: a path in a folder that does not exist, and a file that exists but is no
    // library.
    for (const QString& path :
         {folder.filePath(QStringLiteral("gone/libcorvena_host_media.so")), notALibrary.fileName()}) {
        SCOPED_TRACE(path.toStdString());
        // Declared before the module, so a warning raised as early as the module's constructor
        // would be caught as well.
        const WarningRecorder warnings;
        MediaModule module(path);
        // As for a video it cannot read: no frame, then the type's icon if the theme has one.
        const QStringList lines = thumbnailThrough(module).second;
        EXPECT_TRUE(lines.contains(QStringLiteral("thumb=-22 bitmap=0")))
            << qPrintable(lines.join(QLatin1Char('|')));

        const WindowsVideoEditor editor(&link.host(), folder.filePath(QStringLiteral("staging")), module);
        const EncodableMap arguments{{"path", clip.toStdString()}};
        EXPECT_EQ(app.callText(WindowsVideoEditor::kChannelName, "inspect", arguments),
                  "error:inspect_failed (Unable to inspect video file)");
        EXPECT_EQ(app.callText(WindowsVideoEditor::kChannelName, "frame", arguments),
                  "error:frame_failed (Unable to extract video frame)");

        const QStringList taken = warnings.taken();
        // The thumbnail, "inspect" and "frame" each needed the module, yet one warning is
        // expected, not three. Each pass has its own MediaModule and recorder, so the count starts
        // afresh for the second path.
        ASSERT_EQ(taken.size(), 1) << qPrintable(taken.join(QLatin1Char('\n')));
        EXPECT_TRUE(taken.first().startsWith(QStringLiteral("cannot load the media module ") + path))
            << qPrintable(taken.first());
    }
}

}  // namespace

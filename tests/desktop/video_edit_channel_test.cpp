// The app's side of the video-edit channel against the host's real editor on
// a local link, with videos written at test time.
#include "core/desktop/video_edit_channel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "core/base/errors.h"
#include "embedding/local_messenger.h"
#include "host/ffmpeg_media_io.h"
#include "host/video_editor.h"
#include "support/task_helpers.h"
#include "test_video.h"

namespace corvena::desktop {
namespace {

using testing::waitForTask;

// Members are built in declaration order and destroyed in reverse, so the folder exists before the
// editor's staging path is formed from it, and the link outlives the editor and the channel that
// sit on its two ends.
class VideoEditChannelTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    embedding::LocalMessengerLink link;
    host::WindowsVideoEditor editor{&link.host(), folder.filePath(QStringLiteral("staging")),
                                    host::media::ffmpegBackend()};
    VideoEditChannel channel{link.app()};
};

TEST_F(VideoEditChannelTest, InspectReadsTheRealLengthAndFrameGrabsThePicturedScene) {
    const QString path = folder.filePath(QStringLiteral("two scenes.mp4"));
    ASSERT_TRUE(corvena::testing::writeTwoSceneVideo(path, QSize(160, 96), Qt::red, Qt::blue));

    const VideoFacts facts = waitForTask(channel.inspect(path));
    EXPECT_EQ(facts.width, 160);
    EXPECT_EQ(facts.height, 96);
    // The tolerance accepts 1920 to 2080 ms.
    EXPECT_NEAR(static_cast<double>(facts.durationMs), 2000.0, 80.0);
    EXPECT_FALSE(facts.hasAudio);
    EXPECT_GT(facts.byteSize, 0);
    // Rounding up makes this tighter than the tolerance above: 2000 ms gives 2, but 2001 ms would
    // already give 3.
    EXPECT_EQ(VideoEditChannel::durationSeconds(facts.durationMs), std::optional<std::int64_t>(2));

    // The 64 bounds the longer side of the picture. 0 and 1500 ms must fall in different scenes,
    // so a grab that ignored its time would show red twice.
    const QImage first = QImage::fromData(waitForTask(channel.frame(path, 64, 0)));
    const QImage second = QImage::fromData(waitForTask(channel.frame(path, 64, 1500)));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_LE(std::max(first.width(), first.height()), 64);
    // The centre pixel is compared with loose bounds, since lossy video coding does not bring back
    // pure red or blue.
    const QColor early = first.pixelColor(first.width() / 2, first.height() / 2);
    const QColor late = second.pixelColor(second.width() / 2, second.height() / 2);
    EXPECT_GT(early.red(), 180);
    EXPECT_LT(early.blue(), 80);
    EXPECT_GT(late.blue(), 180);
    EXPECT_LT(late.red(), 80);
}

TEST_F(VideoEditChannelTest, TheHostsRefusalsArriveAsPlatformErrorsWithTheirCodes) {
    const QString missing = folder.filePath(QStringLiteral("missing.mp4"));
    const QString empty;
    // A path that names no file and an empty path are told apart by their codes.
    for (const auto& [path, code] : {std::pair{missing, "invalid_file"}, std::pair{empty, "invalid_path"}}) {
        SCOPED_TRACE(code);
        try {
            waitForTask(channel.inspect(path));
            // Reached only when nothing was thrown. It marks the test failed but lets the loop go
            // on to the next path.
            ADD_FAILURE() << "inspect answered";
        } catch (const PlatformException& failure) {
            EXPECT_EQ(failure.code(), code);
        }
        EXPECT_THROW(waitForTask(channel.frame(path, 64, 0)), PlatformException);
    }
    // No host on the channel.
    embedding::LocalMessengerLink alone;
    // This link's host end has no editor, so the code tells of the absent receiver and not of the
    // missing file.
    VideoEditChannel unanswered(alone.app());
    try {
        waitForTask(unanswered.inspect(missing));
        ADD_FAILURE() << "inspect answered";
    } catch (const PlatformException& failure) {
        EXPECT_EQ(failure.code(), "missing_plugin");
    }
}

TEST(VideoDurationSeconds, RoundsUpAndStaysWithinAnHour) {
    // Zero and negative lengths have no answer. Part seconds round up, so 1001 ms gives 2, and the
    // result is capped: 3600001 ms would round up to 3601 but stays at 3600.
    const std::pair<std::int64_t, std::optional<std::int64_t>> cases[] = {
        {-5, std::nullopt}, {0, std::nullopt}, {1, 1},          {1000, 1},
        {1001, 2},          {3600000, 3600},   {3600001, 3600}, {86400000, 3600},
    };
    for (const auto& [ms, seconds] : cases) {
        EXPECT_EQ(VideoEditChannel::durationSeconds(ms), seconds) << ms;
    }
}

}  // namespace
}  // namespace corvena::desktop

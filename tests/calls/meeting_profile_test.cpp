// Video profiles by meeting size with the server's overrides, and the list of
// shareable screens and windows.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/calls/meeting_video_profile.h"
#include "support/task_helpers.h"

namespace corvena::calls {
namespace {

using livekit::VideoParameters;
using testing::waitForTask;

// Checks the video profile for a meeting against written-out values, and the list of shareable
// sources against a fixed order. The meeting's size picks a row of defaults for camera and screen,
// and the server's map then overrides single values of that row; a wrongly typed value throws. The
// sources come from a capturer with a fixed list, so the real desktop plays no part. Parameters
// are given as width, height, frame rate and bitrate.
VideoParameters params(int width, int height, int fps, int bitrate) {
    return VideoParameters{{width, height}, {fps, bitrate}};
}

TEST(MeetingVideoProfileTest, TiersAndOverrides) {
    struct Case {
        const char* name;
        int count;
        std::optional<api::Json> profile;
        VideoParameters camera;
        VideoParameters screen;
        int screenFps;
    };
    // The first row's values. They are also what a case expects when its override is ignored.
    const auto small = params(640, 480, 20, 420'000);
    const auto screen = params(1280, 720, 8, 500'000);
    // The rows change after 150 and after 300 participants. In "bitrates override", 200
    // participants pick the second row, 640x360 at 15 frames and 360,000; only the bitrate is
    // replaced, by 250,000. Width and height count as a pair, and null or something other than a
    // map is passed over.
    const std::vector<Case> cases = {
        {"zero counts as the first row", 0, std::nullopt, small, screen, 8},
        {"150 is the first row", 150, std::nullopt, small, screen, 8},
        {"151 the second", 151, std::nullopt, params(640, 360, 15, 360'000), screen, 8},
        {"300 still the second", 300, std::nullopt, params(640, 360, 15, 360'000), screen, 8},
        {"301 the third", 301, std::nullopt, params(640, 360, 15, 300'000), params(1280, 720, 8, 480'000), 8},
        {"a lone width is ignored", 10, api::Json{{"camera", {{"width", 1280}}}}, small, screen, 8},
        {"reals are truncated", 10, api::Json{{"camera", {{"width", 1280.7}, {"height", 720}}}},
         params(1280, 720, 20, 420'000), screen, 8},
        {"a screen frame rate sets the capture rate", 10, api::Json{{"screen", {{"maxFramerate", 12}}}},
         small, params(1280, 720, 12, 500'000), 12},
        {"a zero frame rate keeps the default", 10, api::Json{{"screen", {{"maxFramerate", 0}}}}, small,
         screen, 8},
        {"a track that is not a map keeps the row", 10, api::Json{{"camera", "hd"}}, small, screen, 8},
        {"nulls keep the row", 10, api::Json{{"camera", {{"width", nullptr}, {"maxBitrate", nullptr}}}},
         small, screen, 8},
        {"bitrates override", 200,
         api::Json{{"camera", {{"maxBitrate", 250'000}}}, {"screen", {{"maxBitrate", 1}}}},
         params(640, 360, 15, 250'000), params(1280, 720, 8, 1), 8},
    };
    for (const auto& item : cases) {
        const auto profile = liveKitVideoProfileFromServer(item.profile, item.count);
        EXPECT_EQ(profile.camera, item.camera) << item.name;
        EXPECT_EQ(profile.screen, item.screen) << item.name;
        EXPECT_EQ(profile.screenFps, item.screenFps) << item.name;
    }
}

// Null and a missing value keep the default, but a value of another type is an error and must not
// fall back quietly.
TEST(MeetingVideoProfileTest, AnEntryOfTheWrongTypeFails) {
    // The height is given as well because a lone width is ignored.
    EXPECT_THROW(
        liveKitVideoProfileFromServer(api::Json{{"camera", {{"width", "1280"}, {"height", 720}}}}, 3),
        TypeException);
    // A boolean is not taken for the number 1.
    EXPECT_THROW(liveKitVideoProfileFromServer(api::Json{{"screen", {{"maxFramerate", true}}}}, 3),
                 TypeException);
}

// Returns the list a test has put into `sources`, in that order and whatever kinds are asked for,
// so sorting and filtering are left to the code under test.
class ListedCapturer final : public livekit::DesktopCapturer {
public:
    std::vector<livekit::DesktopCapturerSource> sources;
    QCoro::Task<std::vector<livekit::DesktopCapturerSource>> getSources(
        std::vector<livekit::DesktopSourceKind>) override {
        co_return sources;
    }
};

TEST(MeetingDesktopSourcesTest, ScreensComeFirstByNameAndTheAppsOwnWindowIsLeftOut) {
    using Kind = livekit::DesktopSourceKind;
    ListedCapturer capturer;
    // Given out of order on purpose. "  CORVENA " is dropped: the app's name is compared trimmed
    // and without case, as a whole and for windows only, so "Corvena notes" and the screen
    // "Corvena" stay. The entry without an id is dropped too.
    capturer.sources = {
        {QStringLiteral("w1"), QStringLiteral("Alpha"), Kind::window},
        {QStringLiteral("s2"), QStringLiteral("Screen 2"), Kind::screen},
        {QStringLiteral("w2"), QStringLiteral("  CORVENA "), Kind::window},
        {QStringLiteral("w3"), QStringLiteral("Corvena notes"), Kind::window},
        {QStringLiteral("s1"), QStringLiteral("Screen 1"), Kind::screen},
        {QStringLiteral("s3"), QStringLiteral("Corvena"), Kind::screen},
        {QString(), QStringLiteral("No id"), Kind::window},
        {QStringLiteral("w4"), QStringLiteral("alpha"), Kind::window},
    };
    const auto listed = waitForTask(listLiveKitDesktopSources(capturer));
    QStringList names;
    for (const auto& source : listed) {
        names << source.name + (source.isScreen ? QStringLiteral(" [screen]") : QString());
    }
    // Within each kind the order is case-sensitive: "Alpha", then "Corvena notes", then "alpha",
    // as capitals sort before small letters.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Corvena [screen]"), QStringLiteral("Screen 1 [screen]"),
                                  QStringLiteral("Screen 2 [screen]"), QStringLiteral("Alpha"),
                                  QStringLiteral("Corvena notes"), QStringLiteral("alpha")}));
}

}  // namespace
}  // namespace corvena::calls

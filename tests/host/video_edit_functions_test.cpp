// The video editor's arithmetic, without any media library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/video_edit_arguments.h"
#include "host/video_export_plan.h"
#include "host/video_pictures.h"

namespace {

using corvena::embedding::EncodableList;
using corvena::embedding::EncodableMap;
using corvena::embedding::EncodableValue;
using namespace corvena::host;

// Wraps a value as the arguments map of a call, under the one key these tests ask for.
EncodableValue mapWith(const EncodableValue& value) {
    return EncodableMap{{"key", value}};
}

// The fallback 7 differs from all the converted results, so it shows plainly when a value was
// refused. Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. A finite number that is
// too large, such as 1e300, stops at the largest integer, while infinity and NaN count as missing.
// Text and booleans are not converted.
TEST(VideoEditArguments, IntegersComeFromEveryNumberKind) {
    struct Case {
        EncodableValue value;
        std::int64_t expected;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases = {
        {std::int32_t{-5}, -5},
        {std::int64_t{1} << 40, std::int64_t{1} << 40},
        {300.6, 301},
        {2.5, 3},
        {-2.5, -3},
        {1e300, max},
        {std::nan(""), 7},
        {std::numeric_limits<double>::infinity(), 7},
        {"12", 7},
        {true, 7},
        {nullptr, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetInt64Argument(mapWith(c.value), "key", 7), c.expected) << describe(c.value);
    }
    // A missing key and arguments that are no map at all end in the same fallback.
    EXPECT_EQ(GetInt64Argument(EncodableMap{}, "key", 7), 7);
    EXPECT_EQ(GetInt64Argument(EncodableList{std::int32_t{1}}, "key", 7), 7);
}

// A ratio has to be finite and above zero. Integers of both widths are accepted as whole ratios,
// but the text "1.5" is not parsed.
TEST(VideoEditArguments, PositiveRatiosOnly) {
    struct Case {
        EncodableValue value;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {0.5625, 0.5625},
        {0.0, std::nullopt},
        {-1.0, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
        {std::int32_t{0}, std::nullopt},
        {std::int32_t{1}, 1.0},
        {std::int64_t{3}, 3.0},
        {std::int64_t{0}, std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPositiveDoubleArgument(mapWith(c.value), "key"), c.expected) << describe(c.value);
    }
}

TEST(VideoEditArguments, OtherKindsCountAsMissing) {
    EXPECT_TRUE(GetBoolArgument(mapWith(true), "key", false));
    // The fallback is the opposite of what a conversion of 0 would give, so this shows that the
    // integer is not read as false.
    EXPECT_TRUE(GetBoolArgument(mapWith(std::int32_t{0}), "key", true));
    EXPECT_EQ(GetStringArgument(mapWith("a.mp4"), "key"), "a.mp4");
    EXPECT_EQ(GetStringArgument(mapWith(std::int32_t{1}), "key"), "");
    // A key with a null value is present; only a missing key is not.
    EXPECT_TRUE(HasArgument(mapWith(nullptr), "key"));
    EXPECT_FALSE(HasArgument(mapWith(nullptr), "other"));
}

// Plain paths pass through as they are, and file URIs are decoded, whatever the case of the
// scheme. Bytes that are no valid UTF-8 and paths with a NUL inside, raw or written as %00, give
// an empty path. A host in the URI is kept as a leading "//host".
TEST(VideoEditArguments, PathsAndFileUris) {
    struct Case {
        std::string text;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"/videos/a b.mp4", "/videos/a b.mp4"},
        {"file:///videos/a%20b.mp4", "/videos/a b.mp4"},
        {"file:///videos/%E8%A7%86%E9%A2%91.mp4", QString::fromUtf8("/videos/视频.mp4")},
        {"file:///videos/x%2541.mp4", "/videos/x%41.mp4"},
        {"FILE:///videos/a.mp4", "/videos/a.mp4"},
        {"/videos/视频.mp4", QString::fromUtf8("/videos/视频.mp4")},
        {"", ""},
        {"/videos/\xff\xfe.mp4", ""},
        {std::string("/videos/a\0b.mp4", 15), ""},
        {"file:///videos/a%00b.mp4", ""},
        {"file:relative.mp4", "relative.mp4"},
        {"file://host/videos/a.mp4", "//host/videos/a.mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathFromArgument(c.text), c.expected) << c.text;
    }
}

// Negative turns wrap around: -450 leaves -90, which is 270. Angles that are no quarter turn count
// as 0. The smallest integer leaves -128 after division by 360, so it ends at 0 too, and it has no
// positive counterpart an implementation could negate it to.
TEST(VideoEditArguments, RotationsBecomeQuarterTurns) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {0, 0},    {90, 90},   {180, 180},  {270, 270}, {360, 0},
        {450, 90}, {-90, 270}, {-450, 270}, {45, 0},    {std::numeric_limits<std::int32_t>::min(), 0},
    };
    for (const auto& [degrees, expected] : cases) {
        EXPECT_EQ(NormalizeRotation(degrees), expected) << degrees;
    }
}

TEST(VideoExportPlan, Geometry) {
    struct Case {
        const char* label;
        std::int32_t width, height, rotation;
        std::optional<double> ratio;
        // In order: the rotation, the displayed width and height after turning, the crop's x, y,
        // width and height, and the output width and height.
        ExportGeometry expected;
        std::int64_t bitrate;
    };
    // The longer output side is at most 1280, and output sides are even, so 321 x 243 becomes 320
    // x 242. The 9:16 crop takes 1080 * 9 / 16 = 607.5 columns, centred at (1920 - 607.5) / 2 =
    // 656.25, and is written 608 wide. The tiny crop would be 10 wide, is raised to 16 and starts
    // at (100 - 16) / 2 = 42. Ratios of 0.05 and 20 are ignored, while 0.1 still applies.
    const std::vector<Case> cases = {
        {"1080p", 1920, 1080, 0, std::nullopt, {0, 1920, 1080, 0, 0, 1920, 1080, 1280, 720}, 1280 * 720 * 3},
        {"portrait turned",
         1080,
         1920,
         90,
         std::nullopt,
         {90, 1920, 1080, 0, 0, 1920, 1080, 1280, 720},
         2764800},
        {"9:16 crop",
         1920,
         1080,
         0,
         9.0 / 16,
         {0, 1920, 1080, 656.25, 0, 607.5, 1080, 608, 1080},
         608 * 1080 * 3},
        {"wide crop", 1000, 1000, 0, 2.0, {0, 1000, 1000, 0, 250, 1000, 500, 1000, 500}, 1500000},
        {"ratio 0.05 ignored", 1920, 1080, 0, 0.05, {0, 1920, 1080, 0, 0, 1920, 1080, 1280, 720}, 2764800},
        {"ratio 20 ignored", 1920, 1080, 0, 20.0, {0, 1920, 1080, 0, 0, 1920, 1080, 1280, 720}, 2764800},
        {"small", 320, 240, 180, std::nullopt, {180, 320, 240, 0, 0, 320, 240, 320, 240}, 800000},
        {"odd sides", 321, 243, 0, std::nullopt, {0, 321, 243, 0, 0, 321, 243, 320, 242}, 800000},
        {"tiny crop", 100, 100, 0, 0.1, {0, 100, 100, 42, 0, 16, 100, 16, 100}, 800000},
        {"4k portrait", 2160, 3840, 270, 1.0, {270, 3840, 2160, 840, 0, 2160, 2160, 1280, 1280}, 4000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlanExportGeometry(c.width, c.height, c.rotation, c.ratio), c.expected) << c.label;
        // Three bits per output pixel, kept between 800,000 and 4,000,000. 320 x 240 would give
        // 230,400 and gets the lower bound; 1280 x 1280 would give 4,915,200 and gets the upper
        // one. The size comes from the expected geometry, so this check does not depend on the one
        // above.
        EXPECT_EQ(ExportBitrate(c.expected.outputWidth, c.expected.outputHeight), c.bitrate) << c.label;
    }
}

// An end of zero or less means the end of the video, and an end beyond the duration is pulled back
// to it. A start beyond the duration moves to duration - 1, so 20000 of 10000 becomes 9999 and one
// unit remains. When an explicit end is not after the start, there is no range.
TEST(VideoExportPlan, TrimRanges) {
    struct Case {
        std::int64_t start, end, duration;
        std::optional<TrimRange> expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 10000, TrimRange{0, 10000}},        {2000, 7000, 10000, TrimRange{2000, 7000}},
        {20000, 0, 10000, TrimRange{9999, 10000}}, {-5, -1, 10000, TrimRange{0, 10000}},
        {0, 20000, 10000, TrimRange{0, 10000}},    {0, 0, 1, TrimRange{0, 1}},
        {3000, 3000, 10000, std::nullopt},         {5000, 2000, 10000, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampTrimRange(c.start, c.end, c.duration), c.expected) << c.start << ".." << c.end;
    }
}

// The requested edge is held between 64 and 1280 and applies to the longer side after turning; a
// smaller picture is not enlarged. 1920 x 1080 turned by 90 is 1080 x 1920, and at 360 its width
// is 202.5, rounded to 203. Unlike the export size it may be odd. No side falls below 2, as 4000 x
// 10 shows.
TEST(VideoExportPlan, ThumbnailSizes) {
    struct Case {
        std::int32_t width, height, rotation;
        std::int64_t maxEdge;
        PictureSize expected;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 90, 360, {203, 360}},  {100, 50, 0, 480, {100, 50}}, {1920, 1080, 0, 10, {64, 36}},
        {1920, 1080, 0, 5000, {1280, 720}}, {4000, 10, 0, 64, {64, 2}},   {160, 90, 270, 100, {56, 100}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThumbnailSize(c.width, c.height, c.rotation, c.maxEdge), c.expected)
            << c.width << "x" << c.height;
    }
}

TEST(VideoExportPlan, AudioTrimming) {
    // The cases below put one millisecond at 10,000 ticks: 480 frames at 48 kHz last 10 ms and are
    // expected as 100000.
    constexpr std::int64_t kMs = kTicksPerMillisecond;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* label;
        std::int64_t bytes, time, duration, start, end;
        std::int32_t rate, channels;
        // The time at which the next block is due, handed in by reference and moved on by each
        // block that is kept. These cases start from -1 where no block came before.
        std::int64_t nextBefore;
        std::optional<AudioCut> expected;
        std::int64_t nextAfter;
    };
    // Samples take two bytes, so 4096 stereo bytes are 1024 frames, or 213333 ticks at 48 kHz. A
    // cut lists the first frame kept, the number of frames, the time counted from the trim start,
    // and the duration. With a start at 10 ms, 480 frames go and 544 remain. A block that would
    // fall before the due time is moved up to it. Dropped blocks leave the due time as it was, so
    // the empty one keeps its 7.
    const std::vector<Case> cases = {
        {"inside", 4096, 100 * kMs, 0, 0, 10000 * kMs, 48000, 2, -1, AudioCut{0, 1024, 100 * kMs, 213333},
         100 * kMs + 213333},
        {"over the start", 4096, 0, 0, 10 * kMs, 10000 * kMs, 48000, 2, -1, AudioCut{480, 544, 0, 113333},
         113333},
        {"over the end", 4096, 0, 0, 0, 10 * kMs, 48000, 2, -1, AudioCut{0, 480, 0, 100000}, 100000},
        {"follows the last block", 4096, 100 * kMs, 0, 0, 10000 * kMs, 48000, 2, 500 * kMs,
         AudioCut{0, 1024, 500 * kMs, 213333}, 500 * kMs + 213333},
        {"mono 44.1 kHz", 882, 1000 * kMs, 0, 500 * kMs, 10000 * kMs, 44100, 1, -1,
         AudioCut{0, 441, 500 * kMs, 100000}, 500 * kMs + 100000},
        {"after the end", 4096, 20 * kMs, 0, 0, 10 * kMs, 48000, 2, -1, std::nullopt, -1},
        {"before the start", 4096, 0, 0, 30 * kMs, 100 * kMs, 48000, 2, -1, std::nullopt, -1},
        {"no whole frame", 3, 0, 0, 0, 100 * kMs, 48000, 2, -1, std::nullopt, -1},
        {"empty", 0, 0, 0, 0, 100 * kMs, 48000, 2, 7, std::nullopt, 7},
        // Crafted timestamps far from the trim range.
        {"far before the start", 4096, kMin, 0, 10 * kMs, 10000 * kMs, 48000, 2, -1, std::nullopt, -1},
        {"endless duration", 4096, 5, kMax, 0, 10 * kMs, 48000, 2, -1, AudioCut{0, 479, 5, 99791}, 99796},
        {"after a block at the end of time", 4096, 100 * kMs, 0, 0, 10000 * kMs, 48000, 2, kMax - 10,
         AudioCut{0, 1024, kMax - 10, 213333}, kMax},
    };
    for (const Case& c : cases) {
        // A copy, because the case is constant and the function changes its argument.
        std::int64_t next = c.nextBefore;
        EXPECT_EQ(TrimAudioSample(c.bytes, c.time, c.duration, c.start, c.end, c.rate, c.channels, next),
                  c.expected)
            << c.label;
        EXPECT_EQ(next, c.nextAfter) << c.label;
    }
}

// The arguments are the frame's time, the trim start and the last time written. The result is time
// less start, at least 0. If that is not above the last time, it becomes the last time plus 10000:
// 41000 - 1000 equals the previous 40000 and so gives 50000.
TEST(VideoExportPlan, VideoTimesAlwaysRise) {
    EXPECT_EQ(NextVideoTime(500, 1000, -1), 0);
    EXPECT_EQ(NextVideoTime(41000, 1000, 0), 40000);
    EXPECT_EQ(NextVideoTime(41000, 1000, 40000), 50000);
    EXPECT_EQ(NextVideoTime(30000, 1000, 40000), 50000);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // At the top of the range the time stops at kMax, even where it then equals the last one.
    EXPECT_EQ(NextVideoTime(kMax, 0, kMax - 1), kMax);
    EXPECT_EQ(NextVideoTime(100, 0, kMax), kMax);
}

TEST(VideoExportPlan, TickArithmeticHoldsAtTheEndsOfTheRange) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(SaturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(SaturatingAdd(kMin, -1), kMin);
    EXPECT_EQ(SaturatingAdd(-3, 5), 2);
    EXPECT_EQ(SaturatingSub(kMin, 1), kMin);
    // The exact result would be one more than the largest value, because kMin has no positive
    // counterpart.
    EXPECT_EQ(SaturatingSub(0, kMin), kMax);
    EXPECT_EQ(SaturatingSub(7, 9), -2);
    EXPECT_EQ(SaturatingMulDiv(kMax, 98, 1), kMax);
    EXPECT_EQ(SaturatingMulDiv(kMin, 10, 1), kMin);
    // The product does not fit into 64 bits although the quotient does, so the intermediate result
    // has to be wider. The expected value is worked out in 128 bits for that reason.
    EXPECT_EQ(SaturatingMulDiv(kMax / 2, 98, 1000),
              static_cast<std::int64_t>((static_cast<__int128>(kMax / 2) * 98) / 1000));
    // Division drops the fraction towards zero: -3.5 gives -3 and not -4.
    EXPECT_EQ(SaturatingMulDiv(-7, 1, 2), -3);
    // A frame time far beyond the span reports the ceiling, not a wrapped value.
    ProgressThrottle throttle;
    EXPECT_EQ(throttle.next(kMax / 2, 1000, 10'000), 98);
}

// The throttle remembers its last report, so the steps have to run in this order on one object.
// The percentage is time * 98 / span without its fraction: 15 gives 1, 25 gives 2 and 31 gives 3.
// A report needs a rise of at least 2 or enough time since the last one; at 10,150 the same 3 is
// repeated because the last report was at 10,030.
TEST(VideoExportPlan, ProgressRisesInSteps) {
    ProgressThrottle throttle;
    const std::int64_t span = 1000;
    struct Step {
        std::int64_t time;
        std::uint64_t now;
        std::optional<std::int32_t> expected;
    };
    const std::vector<Step> steps = {
        {0, 10'000, 1},              // the first frame always reports, at least 1
        {15, 10'010, std::nullopt},  // 1 again
        {25, 10'020, std::nullopt},  // 2: not 2 above 1
        {31, 10'030, 3},
        {35, 10'150, 3},     // 120 ms without a report
        {1000, 10'160, 98},  // never above 98 while encoding
    };
    for (const Step& step : steps) {
        EXPECT_EQ(throttle.next(step.time, span, step.now), step.expected) << step.time;
    }
}

// A picture of labelled pixels: blue carries the label, green and red derive from it.
std::vector<std::uint8_t> labelled(const std::vector<std::uint8_t>& labels) {
    std::vector<std::uint8_t> picture;
    for (std::uint8_t label : labels) {
        // The fourth byte is 0 on purpose. The resampler has to write 255 there, and a copied 0
        // would show up in blues().
        picture.insert(picture.end(), {label, static_cast<std::uint8_t>(label + 1),
                                       static_cast<std::uint8_t>(label + 2), 0});
    }
    return picture;
}

// Reduces a picture to its labels and checks on the way that green still belongs to its blue and
// that the pixel is opaque.
std::vector<std::uint8_t> blues(const std::vector<std::uint8_t>& picture) {
    std::vector<std::uint8_t> result;
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        result.push_back(picture[i]);
        EXPECT_EQ(picture[i + 1], static_cast<std::uint8_t>(picture[i] + 1));
        EXPECT_EQ(picture[i + 3], 255);
    }
    return result;
}

TEST(VideoPictures, TurnsQuarterByQuarter) {
    // A B C
    // D E F
    const std::vector<std::uint8_t> source = labelled({10, 20, 30, 40, 50, 60});
    struct Case {
        std::int32_t rotation;
        std::int32_t width, height;
        std::vector<std::uint8_t> expected;
    };
    // Turns are clockwise. At 90 degrees the left column, read from the bottom up, becomes the top
    // row: D A, then E B, then F C. The width and height are those after the turn.
    const std::vector<Case> cases = {
        {0, 3, 2, {10, 20, 30, 40, 50, 60}},
        {90, 2, 3, {40, 10, 50, 20, 60, 30}},
        {180, 3, 2, {60, 50, 40, 30, 20, 10}},
        {270, 2, 3, {30, 60, 20, 50, 10, 40}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> output(static_cast<std::size_t>(c.width) * c.height * 4);
        // A row is 3 pixels of 4 bytes, hence the stride of 12. The crop covers the whole turned
        // picture at its own size, so no pixels are blended.
        ResampleFrame(source.data(), 12, 3, 2, c.rotation, 0, 0, c.width, c.height, c.width, c.height,
                      output.data());
        EXPECT_EQ(blues(output), c.expected) << c.rotation;

        // The same frame stored bottom-up.
        std::vector<std::uint8_t> flipped(source.begin() + 12, source.end());
        flipped.insert(flipped.end(), source.begin(), source.begin() + 12);
        // The pointer goes to the top row of the picture, which is stored last, and the negative
        // stride steps back from there through the buffer.
        ResampleFrame(flipped.data() + 12, -12, 3, 2, c.rotation, 0, 0, c.width, c.height, c.width, c.height,
                      output.data());
        EXPECT_EQ(blues(output), c.expected) << c.rotation << " bottom-up";
    }
}

TEST(VideoPictures, ScalesBilinearlyAndCrops) {
    // 2 × 1 stretched to 4 × 1: edges clamp, inner pixels blend in 256ths.
    const std::vector<std::uint8_t> pair = {0, 0, 0, 0, 200, 200, 200, 0};
    std::vector<std::uint8_t> wide(4 * 4);
    // Output centres map to source positions -0.25, 0.25, 0.75 and 1.25. The outer two clamp to
    // the edge pixels; the inner two weigh 200 by 64/256 and 192/256, which gives 50 and 150.
    ResampleFrame(pair.data(), 8, 2, 1, 0, 0, 0, 2, 1, 4, 1, wide.data());
    const std::vector<std::uint8_t> expected = {0,   0,   0,   255, 50,  50,  50,  255,
                                                150, 150, 150, 255, 200, 200, 200, 255};
    EXPECT_EQ(wide, expected);

    // The lower right quarter of a 4 × 4 picture.
    std::vector<std::uint8_t> labels(16);
    for (std::uint8_t i = 0; i < 16; ++i) {
        labels[i] = static_cast<std::uint8_t>(i * 10);
    }
    const std::vector<std::uint8_t> square = labelled(labels);
    std::vector<std::uint8_t> quarter(2 * 2 * 4);
    // The crop starts at column 2, row 2 and keeps its size, so pixels 10, 11, 14 and 15 come
    // through unblended.
    ResampleFrame(square.data(), 16, 4, 4, 0, 2, 2, 2, 2, 2, 2, quarter.data());
    EXPECT_EQ(blues(quarter), (std::vector<std::uint8_t>{100, 110, 140, 150}));
}

// The resampler's formula pixel by pixel, as slow as it is plain.
std::uint8_t referencePixel(const std::vector<std::uint8_t>& source, int width, int height, int rotation,
                            double crop[4], int outputWidth, int outputHeight, int i, int j, int channel) {
    const bool sideways = rotation == 90 || rotation == 270;
    const double shownWidth = sideways ? height : width;
    const double shownHeight = sideways ? width : height;
    // Works from pixel centres: half a pixel is added before scaling and taken off afterwards. The
    // position is in the displayed frame, as the crop is.
    const double dy = std::clamp(crop[3] / outputHeight * (i + 0.5) + crop[1] - 0.5, 0.0, shownHeight - 1);
    const double dx = std::clamp(crop[2] / outputWidth * (j + 0.5) + crop[0] - 0.5, 0.0, shownWidth - 1);
    double sx = dx, sy = dy;
    // Goes back from the displayed position to the stored one. At 90 degrees the displayed top
    // left corner (0, 0) comes from the stored bottom left corner (0, height - 1).
    if (rotation == 90) {
        sx = dy, sy = height - 1 - dx;
    } else if (rotation == 180) {
        sx = width - 1 - dx, sy = height - 1 - dy;
    } else if (rotation == 270) {
        sx = width - 1 - dy, sy = dx;
    }
    sx = std::clamp(sx, 0.0, width - 1.0);
    sy = std::clamp(sy, 0.0, height - 1.0);
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    // The fractions become whole 256ths from 0 to 255, cut off and not rounded. The resampler has
    // to do the same to match exactly.
    const int fx = static_cast<int>((sx - x0) * 256), fy = static_cast<int>((sy - y0) * 256);
    // At the last column or row the neighbour is the pixel itself, which keeps the read inside the
    // picture.
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    auto p = [&](int x, int y) { return static_cast<int>(source[(y * width + x) * 4 + channel]); };
    // The four weights add up to 65536. Adding half of that, 32768, before the shift by 16 rounds
    // to the nearest value, and the largest sum still fits into an int.
    return static_cast<std::uint8_t>(((256 - fx) * (256 - fy) * p(x0, y0) + fx * (256 - fy) * p(x1, y0) +
                                      (256 - fx) * fy * p(x0, y1) + fx * fy * p(x1, y1) + 32768) >>
                                     16);
}

TEST(VideoPictures, MatchesThePlainFormulaWhenScalingCroppedTurnedFrames) {
    // Odd sides, different from each other, so that swapped dimensions or wrong strides change the
    // result.
    const int width = 37, height = 23;
    std::vector<std::uint8_t> source(width * height * 4);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same picture in
    // each run.
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : source) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    struct Case {
        int outputWidth, outputHeight;
        double crop[4];  // x, y, width, height in the displayed frame
    };
    for (int rotation : {0, 90, 180, 270}) {
        const bool sideways = rotation == 90 || rotation == 270;
        const double shownWidth = sideways ? height : width;
        const double shownHeight = sideways ? width : height;
        std::vector<Case> cases = {
            {16, 10, {0, 0, shownWidth, shownHeight}},                 // down
            {61, 53, {0, 0, shownWidth, shownHeight}},                 // up
            {12, 12, {3.5, 2.25, shownWidth - 7, shownHeight - 4.5}},  // cropped
        };
        for (Case& c : cases) {
            std::vector<std::uint8_t> output(c.outputWidth * c.outputHeight * 4);
            ResampleFrame(source.data(), width * 4, width, height, rotation, c.crop[0], c.crop[1], c.crop[2],
                          c.crop[3], c.outputWidth, c.outputHeight, output.data());
            // Counted, so that a wrong formula gives one message per case and not thousands.
            int mismatches = 0;
            for (int i = 0; i < c.outputHeight; ++i) {
                for (int j = 0; j < c.outputWidth; ++j) {
                    for (int channel = 0; channel < 3; ++channel) {
                        mismatches += output[(i * c.outputWidth + j) * 4 + channel] !=
                                      referencePixel(source, width, height, rotation, c.crop, c.outputWidth,
                                                     c.outputHeight, i, j, channel);
                    }
                    mismatches += output[(i * c.outputWidth + j) * 4 + 3] != 255;
                }
            }
            EXPECT_EQ(mismatches, 0) << rotation << " degrees to " << c.outputWidth << "x" << c.outputHeight;

            // Drawn in bands of 4 rows, the picture and its NV12 are the same.
            std::vector<std::uint8_t> banded(output.size());
            // NV12 shares one chroma pair among 2 x 2 pixels, so an odd last column or row is left
            // out: 61 x 53 becomes 60 x 52, which takes 60 * 52 * 3 / 2 = 4680 bytes.
            const int evenWidth = c.outputWidth & ~1, evenHeight = c.outputHeight & ~1;
            std::vector<std::uint8_t> whole(evenWidth * evenHeight * 3 / 2), bands(whole.size());
            // The count of 4 may reach past the last row: with 10 rows the third band starts at 8
            // and has two left, and with 53 rows the last band has one.
            for (int first = 0; first < c.outputHeight; first += 4) {
                ResampleFrameRows(source.data(), width * 4, width, height, rotation, c.crop[0], c.crop[1],
                                  c.crop[2], c.crop[3], c.outputWidth, c.outputHeight, banded.data(), first,
                                  4);
            }
            EXPECT_EQ(banded, output);
            std::vector<std::uint8_t> packed;  // the even part, packed for NV12
            for (int i = 0; i < evenHeight; ++i) {
                // The converter takes no stride, so its rows have to follow each other directly,
                // without the column that was left out.
                const auto begin = output.begin() + i * c.outputWidth * 4;
                packed.insert(packed.end(), begin, begin + evenWidth * 4);
            }
            ConvertBgraToNv12(packed.data(), evenWidth, evenHeight, whole.data());
            // Bands start at multiples of 4, so none of them splits the two rows that share their
            // chroma.
            for (int first = 0; first < evenHeight; first += 4) {
                ConvertBgraToNv12Rows(packed.data(), evenWidth, evenHeight, first, 4, bands.data());
            }
            EXPECT_EQ(bands, whole);
        }
    }
}

TEST(VideoPictures, Nv12OfKnownColours) {
    // 4 × 2: a white block and a red block; then 2 × 2 of four greys averaged.
    std::vector<std::uint8_t> picture;
    for (int row = 0; row < 2; ++row) {
        picture.insert(picture.end(),
                       {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255});
    }
    // Eight luma bytes, then one row of interleaved U and V for the two blocks.
    std::vector<std::uint8_t> nv12(4 * 2 * 3 / 2);
    ConvertBgraToNv12(picture.data(), 4, 2, nv12.data());
    // White has the highest studio luma, 235, and neutral chroma of 128. Red has a luma of 82 with
    // U = 90 before V = 240, which also settles the order of the pair and of the BGRA input.
    EXPECT_EQ(nv12, (std::vector<std::uint8_t>{235, 235, 82, 82, 235, 235, 82, 82, 128, 128, 90, 240}));

    const std::vector<std::uint8_t> greys = {0, 0, 0, 0, 1, 1, 1, 0, 2, 2, 2, 0, 4, 4, 4, 0};
    std::vector<std::uint8_t> small(2 * 2 * 3 / 2);
    // The average of 0, 1, 2 and 4 is 1.75. Greys have neutral chroma, so both bytes are 128.
    ConvertBgraToNv12(greys.data(), 2, 2, small.data());
    // Y of 0, 1, 2, 4; chroma of the rounded average 2.
    EXPECT_EQ(small, (std::vector<std::uint8_t>{16, 17, 18, 19, 128, 128}));
}

}  // namespace

/*
 * Does the arithmetic of an export without touching media. Geometry, range and bit rate are
 * settled once before the first sample is read, while the audio cut, the frame time and the
 * progress step are worked out sample by sample. The caller holds the last video and audio times
 * and passes them back in; the throttle alone remembers its own last report. Sums and products of
 * times stop at the 64-bit limits instead of wrapping, so extreme values in a file still compare
 * in the right order.
 */
#include "host/video_export_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvena::host {
namespace {

// NV12 stores colour at half size in both directions, so sides must be even. Rounds to the nearest
// whole number and then down to even: 404.6 becomes 405, then 404.
std::int32_t evenSide(double side) {
    const auto rounded = static_cast<std::int32_t>(std::lround(side)) & ~1;
    return std::max(rounded, 16);
}

}  // namespace

ExportGeometry PlanExportGeometry(std::int32_t frameWidth, std::int32_t frameHeight, std::int32_t rotation,
                                  std::optional<double> aspectRatio) {
    ExportGeometry geometry;
    geometry.rotation = rotation;
    const bool sideways = rotation == 90 || rotation == 270;
    geometry.displayedWidth = sideways ? frameHeight : frameWidth;
    geometry.displayedHeight = sideways ? frameWidth : frameHeight;
    geometry.cropWidth = geometry.displayedWidth;
    geometry.cropHeight = geometry.displayedHeight;
    // A ratio outside these bounds is ignored and the whole frame kept; NaN fails both comparisons
    // and ends up there too.
    if (aspectRatio && *aspectRatio > 0.05 && *aspectRatio < 20 && geometry.displayedHeight > 0) {
        const double ratio = *aspectRatio;
        // Keeps the full height for a narrower ratio and the full width for a wider one. From 1920
        // by 1080, ratio 1 gives 1080 by 1080 with cropX 420, and ratio 2 gives 1920 by 960 with
        // cropY 60.
        if (ratio < geometry.displayedWidth / geometry.displayedHeight) {
            geometry.cropWidth = geometry.displayedHeight * ratio;
            geometry.cropHeight = geometry.displayedHeight;
        } else {
            geometry.cropWidth = geometry.displayedWidth;
            geometry.cropHeight = geometry.displayedWidth / ratio;
        }
        geometry.cropWidth = std::max(std::min(geometry.cropWidth, geometry.displayedWidth), 16.0);
        geometry.cropHeight = std::max(std::min(geometry.cropHeight, geometry.displayedHeight), 16.0);
    }
    geometry.cropX = (geometry.displayedWidth - geometry.cropWidth) / 2;
    geometry.cropY = (geometry.displayedHeight - geometry.cropHeight) / 2;

    double width = geometry.cropWidth;
    double height = geometry.cropHeight;
    const double larger = std::max(width, height);
    // Only shrinks: 1920 by 1080 becomes 1280 by 720, while 640 by 360 stays as it is.
    if (larger > 1280) {
        width *= 1280 / larger;
        height *= 1280 / larger;
    }
    geometry.outputWidth = evenSide(width);
    geometry.outputHeight = evenSide(height);
    return geometry;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum can overflow only when both values have the same sign, so the sign of `b` tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return difference;
}

// The product of two 64-bit values fits in 128 bits, so only the final result needs clamping.
// Fractions are cut off towards zero, and `denominator` must not be 0.
std::int64_t SaturatingMulDiv(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
    const __int128 scaled = static_cast<__int128>(value) * numerator / denominator;
    return static_cast<std::int64_t>(std::clamp<__int128>(scaled, std::numeric_limits<std::int64_t>::min(),
                                                          std::numeric_limits<std::int64_t>::max()));
}

// Three bits per pixel within fixed limits: 1280 by 720 gives 2,764,800, 640 by 360 is raised from
// 691,200 to 800,000.
std::int64_t ExportBitrate(std::int32_t outputWidth, std::int32_t outputHeight) {
    const std::int64_t bits = static_cast<std::int64_t>(outputWidth) * outputHeight * 3;
    return std::clamp<std::int64_t>(bits, 800'000, 4'000'000);
}

std::optional<TrimRange> ClampTrimRange(std::int64_t startMs, std::int64_t endMs, std::int64_t durationMs) {
    const std::int64_t latestStart = durationMs - 1 > 0 ? durationMs - 1 : 0;
    TrimRange range;
    // A start beyond the video moves to its last millisecond: with a duration of 10,000, start
    // 12,000 and end 0 give 9,999 to 10,000. Start 5,000 with end 3,000 is refused below.
    range.startMs = std::clamp<std::int64_t>(startMs, 0, latestStart);
    range.endMs = endMs >= 1 && endMs <= durationMs ? endMs : durationMs;
    if (range.endMs <= range.startMs) {
        return std::nullopt;
    }
    return range;
}

PictureSize ThumbnailSize(std::int32_t width, std::int32_t height, std::int32_t rotation,
                          std::int64_t maxEdge) {
    const bool sideways = rotation == 90 || rotation == 270;
    PictureSize size{sideways ? height : width, sideways ? width : height};
    // Limits the requested edge to 64 to 1280. At 320, a 1920 by 1080 frame becomes 320 by 180;
    // smaller pictures are not enlarged.
    const std::int64_t edge = std::clamp<std::int64_t>(maxEdge, 64, 1280);
    const std::int32_t larger = std::max(size.width, size.height);
    if (larger > edge) {
        const double scale = static_cast<double>(edge) / larger;
        size.width = std::max(static_cast<std::int32_t>(std::lround(size.width * scale)), 2);
        size.height = std::max(static_cast<std::int32_t>(std::lround(size.height * scale)), 2);
    }
    return size;
}

std::optional<AudioCut> TrimAudioSample(std::int64_t byteLength, std::int64_t sampleTime,
                                        std::int64_t duration, std::int64_t start, std::int64_t end,
                                        std::int32_t sampleRate, std::int32_t channels,
                                        std::int64_t& nextAudioTime) {
    if (byteLength <= 0 || sampleRate <= 0 || channels <= 0) {
        return std::nullopt;
    }
    const std::int64_t frameBytes = static_cast<std::int64_t>(channels) * 2;
    // Bytes that do not fill a whole frame are left out.
    std::int64_t frames = byteLength / frameBytes;
    if (frames == 0) {
        return std::nullopt;
    }
    if (duration <= 0) {
        duration = SaturatingMulDiv(frames, kTicksPerSecond, sampleRate);
    }
    std::int64_t skip = 0;
    if (sampleTime < start) {
        // Turns the time before `start` into frames: 10 ms at 48,000 Hz skips 480, leaving 544 of
        // 1,024.
        skip = SaturatingMulDiv(SaturatingSub(start, sampleTime), sampleRate, kTicksPerSecond);
    }
    if (skip >= frames) {
        return std::nullopt;
    }
    frames -= skip;
    sampleTime = std::max(sampleTime, start);
    if (sampleTime >= end) {
        return std::nullopt;
    }
    // `duration` is still that of the uncut sample, so this can hold when the shortened one
    // already fits; the minimum then leaves `frames` unchanged.
    if (SaturatingAdd(sampleTime, duration) > end) {
        frames = std::min(frames, SaturatingMulDiv(end - sampleTime, sampleRate, kTicksPerSecond));
    }
    if (frames == 0) {
        return std::nullopt;
    }
    AudioCut cut;
    cut.skipFrames = skip;
    cut.frames = frames;
    cut.outputTime = SaturatingSub(sampleTime, start);
    // An overlapping sample is moved to the end of the previous one, while a gap stays a gap.
    if (nextAudioTime >= 0 && nextAudioTime > cut.outputTime) {
        cut.outputTime = nextAudioTime;
    }
    cut.outputDuration = SaturatingMulDiv(frames, kTicksPerSecond, sampleRate);
    nextAudioTime = SaturatingAdd(cut.outputTime, cut.outputDuration);
    return cut;
}

// Keeps output times rising: a frame not later than the last is placed one millisecond after it.
std::int64_t NextVideoTime(std::int64_t sampleTime, std::int64_t start, std::int64_t lastVideoTime) {
    std::int64_t time = SaturatingSub(std::max(sampleTime, start), start);
    if (lastVideoTime >= 0 && time <= lastVideoTime) {
        time = SaturatingAdd(lastVideoTime, kTicksPerMillisecond);
    }
    return time;
}

std::optional<std::int32_t> ProgressThrottle::next(std::int64_t outputTime, std::int64_t span,
                                                   std::uint64_t nowMs) {
    // Scaled to 98, so halfway through the span gives 49 and 100 is left for the finished file.
    const std::int64_t raw = SaturatingMulDiv(outputTime, 98, std::max<std::int64_t>(span, 1));
    const auto percent = static_cast<std::int32_t>(std::clamp<std::int64_t>(raw, 1, 98));
    // After 40, a 41 is held back until 120 ms have passed, but 42 goes out at once. The unsigned
    // difference needs a clock that does not run backwards.
    if (percent >= _lastPercent + 2 || nowMs - _lastReportMs >= 120) {
        _lastPercent = percent;
        _lastReportMs = nowMs;
        return percent;
    }
    return std::nullopt;
}

}  // namespace corvena::host

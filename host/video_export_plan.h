#pragma once

#include <cstdint>
#include <optional>

namespace corvena::host {

// Media times are counted in ticks of 100 nanoseconds.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerMillisecond = 10'000;

// Tick arithmetic held at the ends of the 64-bit range: a crafted file can
// carry timestamps whose sums and scalings no longer fit.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t SaturatingSub(std::int64_t a, std::int64_t b);
// value × numerator / denominator (denominator > 0), rounded toward zero.
std::int64_t SaturatingMulDiv(std::int64_t value, std::int64_t numerator, std::int64_t denominator);

// Where an export's picture comes from in the displayed frame and how large
// it is written.
struct ExportGeometry {
    std::int32_t rotation = 0;  // total clockwise turn of the source frame
    double displayedWidth = 0;
    double displayedHeight = 0;
    double cropX = 0;
    double cropY = 0;
    double cropWidth = 0;
    double cropHeight = 0;
    std::int32_t outputWidth = 0;  // even, at least 16, the longer side at most 1280
    std::int32_t outputHeight = 0;

    friend bool operator==(const ExportGeometry&, const ExportGeometry&) = default;
};

// The picture of an export of a `frameWidth` × `frameHeight` frame turned by
// `rotation` (already normalised) and cropped around its centre to
// `aspectRatio` (width / height; ignored unless strictly between 0.05 and 20).
ExportGeometry PlanExportGeometry(std::int32_t frameWidth, std::int32_t frameHeight, std::int32_t rotation,
                                  std::optional<double> aspectRatio);

// H.264 bitrate of an export: 3 bits a pixel a second, 800 kbit/s to 4 Mbit/s.
std::int64_t ExportBitrate(std::int32_t outputWidth, std::int32_t outputHeight);

// The part of a video an export keeps, in milliseconds.
struct TrimRange {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    friend bool operator==(const TrimRange&, const TrimRange&) = default;
};

// The asked range fitted to a video of `durationMs`: the start at most 1 ms
// before the end of the video, an end outside 1..duration meaning the end of
// the video. Empty when nothing is left.
std::optional<TrimRange> ClampTrimRange(std::int64_t startMs, std::int64_t endMs, std::int64_t durationMs);

// The size a preview of a `width` × `height` frame turned by `rotation` is
// drawn at: the displayed size fitted into `maxEdge` (clamped to 64..1280).
struct PictureSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
PictureSize ThumbnailSize(std::int32_t width, std::int32_t height, std::int32_t rotation,
                          std::int64_t maxEdge);

// What of one decoded block of 16-bit PCM falls into [start, end).
struct AudioCut {
    std::int64_t skipFrames = 0;  // frames dropped from the front
    std::int64_t frames = 0;      // frames kept
    std::int64_t outputTime = 0;  // in the exported file
    std::int64_t outputDuration = 0;

    friend bool operator==(const AudioCut&, const AudioCut&) = default;
};

// Trims a block of `byteLength` bytes at `sampleTime` lasting `duration`
// (computed from the bytes when not positive). Blocks follow each other in
// the output without gaps or overlaps: `nextAudioTime` (−1 before the first
// block) is where the previous kept block ended, and is moved past this one.
std::optional<AudioCut> TrimAudioSample(std::int64_t byteLength, std::int64_t sampleTime,
                                        std::int64_t duration, std::int64_t start, std::int64_t end,
                                        std::int32_t sampleRate, std::int32_t channels,
                                        std::int64_t& nextAudioTime);

// Output time of a video frame: relative to the range's start, and 1 ms after
// the previous frame when the source's times do not rise.
std::int64_t NextVideoTime(std::int64_t sampleTime, std::int64_t start, std::int64_t lastVideoTime);

// Decides which progress values an export reports while it encodes: 1 to 98,
// each at least 2 above the last, or any after 120 ms without a report.
class ProgressThrottle {
public:
    // `span` is the length of the range; nullopt when nothing is to be reported.
    std::optional<std::int32_t> next(std::int64_t outputTime, std::int64_t span, std::uint64_t nowMs);

private:
    std::int32_t _lastPercent = -1;
    std::uint64_t _lastReportMs = 0;
};

}  // namespace corvena::host

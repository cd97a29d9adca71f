#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "host/media_backend.h"
#include "host/media_io.h"

namespace corvena::host {

// What the editor needs to know of a video before working on it.
struct VideoProbe {
    std::uint32_t nativeWidth = 0;  // coded size of the first video stream
    std::uint32_t nativeHeight = 0;
    std::int32_t rotation = 0;  // 0, 90, 180 or 270, clockwise
    std::uint32_t displayWidth = 0;
    std::uint32_t displayHeight = 0;
    std::int64_t duration = 0;  // ticks
    std::int64_t durationMs = 0;
    std::uint32_t frameRateNumerator = 30;
    std::uint32_t frameRateDenominator = 1;
    bool hasAudio = false;
    std::uint32_t sampleRate = 48000;  // 44100 or 48000
    std::uint32_t channels = 2;        // 1 or 2
};

// Files the editor accepts: 1 byte to 1 GiB, not a folder. The size, or nullopt.
inline constexpr std::int64_t kMaxSourceBytes = 1024LL * 1024 * 1024;
std::optional<std::int64_t> CheckSourceFile(const QString& path);

int OpenSourceReader(media::MediaBackend& media, const QString& path,
                     std::unique_ptr<media::SourceReader>& reader);

// Fills `probe` from the reader; fails without a sized video stream or a duration.
int ProbeVideo(const media::SourceReader& reader, VideoProbe& probe);

// The frame shown at `positionMs` (the last ones for a position past the
// end), upright and fitted into `maxEdge`, as JPEG into `output`. The reader
// is left reading video only. `output` is untouched on failure.
bool ExtractThumbnail(media::SourceReader& reader, const VideoProbe& probe, std::int64_t positionMs,
                      std::int64_t maxEdge, QByteArray& output);

// JPEG at quality 82 of a packed BGRA picture; `output` is untouched on failure.
inline constexpr qsizetype kMaxJpegBytes = 16 * 1024 * 1024;
bool EncodeJpeg(const std::uint8_t* picture, std::int32_t width, std::int32_t height, QByteArray& output);

}  // namespace corvena::host

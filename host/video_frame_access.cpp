/*
 * Checks a source video, collects the facts an editor needs about it and turns one of its frames
 * into a JPEG. ProbeVideo comes before ExtractThumbnail, which relies on the probe's duration to
 * choose the time and on its rotation to turn the picture upright. The thumbnail path seeks, reads
 * until a frame is close enough to the wanted time, copies it, resamples it to the preview size
 * and hands the packed pixels to EncodeJpeg.
 */
#include "host/video_frame_access.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <vector>

#include "host/video_edit_arguments.h"
#include "host/video_export_plan.h"
#include "host/video_pictures.h"

namespace corvena::host {
namespace {

constexpr int kMaxThumbnailReads = 90;
// A frame that begins at most this much before the wanted time is taken.
constexpr std::int64_t kThumbnailTolerance = 20 * kTicksPerMillisecond;

}  // namespace

std::optional<std::int64_t> CheckSourceFile(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        return std::nullopt;
    }
    const std::int64_t size = info.size();
    if (size < 1 || size > kMaxSourceBytes) {
        return std::nullopt;
    }
    return size;
}

int OpenSourceReader(media::MediaBackend& media, const QString& path,
                     std::unique_ptr<media::SourceReader>& reader) {
    return media.openReader(path, reader);
}

int ProbeVideo(const media::SourceReader& reader, VideoProbe& probe) {
    const std::optional<media::VideoStreamFormat> video = reader.videoFormat();
    if (!video || video->width <= 0 || video->height <= 0) {
        return -1;
    }
    probe.nativeWidth = static_cast<std::uint32_t>(video->width);
    probe.nativeHeight = static_cast<std::uint32_t>(video->height);
    probe.rotation = NormalizeRotation(video->rotation);
    const bool sideways = probe.rotation == 90 || probe.rotation == 270;
    probe.displayWidth = sideways ? probe.nativeHeight : probe.nativeWidth;
    probe.displayHeight = sideways ? probe.nativeWidth : probe.nativeHeight;
    // A rate outside 1 to 120 leaves the probe's preset in place. The fraction is stored rather
    // than the quotient, so 30000/1001 stays exact.
    if (video->frameRateNumerator > 0 && video->frameRateDenominator > 0) {
        const double rate = static_cast<double>(video->frameRateNumerator) / video->frameRateDenominator;
        if (rate >= 1 && rate <= 120) {
            probe.frameRateNumerator = static_cast<std::uint32_t>(video->frameRateNumerator);
            probe.frameRateDenominator = static_cast<std::uint32_t>(video->frameRateDenominator);
        }
    }
    if (const std::int64_t duration = reader.duration(); duration > 0) {
        probe.duration = duration;
        // Whole milliseconds only: a duration below 10,000 ticks gives 0 and makes the probe fail
        // at the end.
        probe.durationMs = duration / kTicksPerMillisecond;
    }
    if (const std::optional<media::AudioStreamFormat> audio = reader.audioFormat()) {
        probe.hasAudio = true;
        // Whatever the source has, the probe holds one of two rates and one or two channels: 96000
        // Hz with six channels is recorded as 48000 and 2.
        probe.sampleRate = audio->sampleRate == 44100 ? 44100 : 48000;
        probe.channels = audio->channels == 1 ? 1 : 2;
    }
    return probe.durationMs > 0 ? 0 : -1;
}

bool ExtractThumbnail(media::SourceReader& reader, const VideoProbe& probe, std::int64_t positionMs,
                      std::int64_t maxEdge, QByteArray& output) {
    media::FrameLayout layout;
    if (reader.setVideoOutputBgra(layout) < 0) {
        return false;
    }
    reader.selectStreams(true, false);
    std::int64_t position = std::max<std::int64_t>(positionMs, 0);
    // A position at or past the end moves to 50 ms before it: 12,000 in a 10,000 ms video becomes
    // 9,950. Videos of 50 ms or less use 0.
    if (probe.durationMs > 0 && position >= probe.durationMs) {
        position = probe.durationMs - 50 > 0 ? probe.durationMs - 50 : 0;
    }
    const std::int64_t target = position * kTicksPerMillisecond;
    if (target > 0) {
        reader.seek(target);
    }

    // The reader's frame is overwritten by the next read, so the candidate is kept.
    std::vector<std::uint8_t> kept;
    // Reads without data count too, so a reader that delivers nothing cannot hold the loop. An
    // error or the end of the stream stops it as well, and the last copied frame then serves.
    for (int read = 0; read < kMaxThumbnailReads; ++read) {
        media::Sample sample;
        if (reader.read(media::ReadFrom::Video, sample) < 0 || sample.endOfStream) {
            break;
        }
        if (sample.data == nullptr) {
            continue;
        }
        // Taken along with each copied frame, since the bytes must later be read with the stride
        // and size they were delivered in.
        layout = sample.layout;
        kept.assign(sample.data, sample.data + static_cast<std::ptrdiff_t>(layout.stride) * layout.height);
        // With a target of 1000 ms a frame at 985 is taken, while one at 960 is only kept as a
        // fallback.
        if (target <= 0 || sample.time + kThumbnailTolerance >= target) {
            break;
        }
    }
    if (kept.empty() || layout.width <= 0 || layout.height <= 0) {
        return false;
    }
    const PictureSize size = ThumbnailSize(layout.width, layout.height, probe.rotation, maxEdge);
    const bool sideways = probe.rotation == 90 || probe.rotation == 270;
    // The crop handed to the resampler is the whole frame in displayed coordinates, hence the
    // swapped sides for a quarter turn.
    const double displayedWidth = sideways ? layout.height : layout.width;
    const double displayedHeight = sideways ? layout.width : layout.height;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(size.width) * size.height * 4);
    ResampleFrame(kept.data(), layout.stride, layout.width, layout.height, probe.rotation, 0, 0,
                  displayedWidth, displayedHeight, size.width, size.height, picture.data());
    return EncodeJpeg(picture.data(), size.width, size.height, output);
}

bool EncodeJpeg(const std::uint8_t* picture, std::int32_t width, std::int32_t height, QByteArray& output) {
    if (picture == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    // The image borrows the caller's pixels without copying them, so they must stay valid until
    // the writer is done. Format_RGB32 ignores the fourth byte.
    const QImage image(picture, width, height, static_cast<qsizetype>(width) * 4, QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return false;
    }
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(82);
    if (!writer.write(image) || bytes.isEmpty() || bytes.size() > kMaxJpegBytes) {
        return false;
    }
    output = std::move(bytes);
    return true;
}

}  // namespace corvena::host

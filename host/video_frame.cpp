/*
 * Opens a video with FFmpeg, decodes one frame and returns it upright as a QImage. readVideoFrame
 * picks a target time, seeks to a point before it and decodes forward, holding on to the newest
 * frame until one reaches the target. That frame goes through toImage, which scales it and then
 * turns it by the angle uprightTurn reads from the stream. A failure to open, decode or convert
 * ends in a null image, and the FFmpeg objects are released by their owning pointers.
 */
#include "host/video_frame.h"

#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>

#include "host/ffmpeg_handles.h"
#include "host/local_media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace corvena::host {
namespace {

// Packets read before giving up on reaching the wanted frame.
constexpr int kMaxPackets = 4000;
constexpr std::int64_t kMaxSeekUs = 10 * 1000 * 1000;
// Keeps the position's microseconds far from overflowing: a day.
constexpr std::int64_t kMaxPositionMs = 24LL * 3600 * 1000;

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// Degrees the stored picture must turn clockwise to stand upright.
int uprightTurn(const AVStream* stream) {
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr) {
        return 0;
    }
    const double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (std::isnan(angle)) {
        return 0;
    }
    // The matrix gives the counter-clockwise rotation of the display.
    int turn = static_cast<int>(std::lround(-angle)) % 360;
    // The remainder keeps the sign of its left side, so a display angle of 90 gives -90 and
    // becomes 270, while -90 gives 90 directly.
    return turn < 0 ? turn + 360 : turn;
}

QImage toImage(const AVFrame& frame, QSize bound, AVRational sampleAspect, int turn) {
    if (frame.width <= 0 || frame.height <= 0) {
        return {};
    }
    QSize display(frame.width, frame.height);
    // An unknown pixel shape has a zero numerator and is treated as square. Otherwise the width is
    // stretched: 720 × 576 with 16:15 pixels displays as 768 × 576.
    if (sampleAspect.num > 0 && sampleAspect.den > 0 && sampleAspect.num != sampleAspect.den) {
        display.setWidth(static_cast<int>(std::lround(frame.width * av_q2d(sampleAspect))));
    }
    const bool sideways = turn == 90 || turn == 270;
    // The bound applies to the upright picture, but scaling happens before the turn, so the size
    // is swapped for fitting and swapped back for the scaler. 1920 × 1080 turned by 90 in a 640 ×
    // 640 bound has a target of 360 × 640 and is scaled as 640 × 360.
    const QSize upright = sideways ? display.transposed() : display;
    QSize target = upright;
    // Only shrinks; a frame within the bound keeps its size. Extreme shapes can round to zero on
    // one side, which expandedTo lifts to 1.
    if (target.width() > bound.width() || target.height() > bound.height()) {
        target = upright.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    const QSize scaled = sideways ? target.transposed() : target;

    const ScalerPtr scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                          scaled.width(), scaled.height(), AV_PIX_FMT_RGB32, SWS_BICUBIC,
                                          nullptr, nullptr, nullptr));
    if (!scaler) {
        return {};
    }
    QImage image(scaled, QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0) {
        return {};
    }
    if (turn != 0) {
        image = image.transformed(QTransform().rotate(turn));
    }
    return image;
}

}  // namespace

QImage readVideoFrame(const QString& path, QSize bound, std::optional<std::int64_t> positionMs) {
    AVFormatContext* opened = nullptr;
    if (media::openLocalInput(path, &opened) < 0) {
        return {};
    }
    const FormatPtr format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return {};
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) {
        return {};
    }
    const AVStream* stream = format->streams[index];
    const CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return {};
    }

    // Without a position, a tenth into the video skips black lead-ins
    // without decoding long.
    std::int64_t targetUs = 0;
    if (positionMs) {
        targetUs = std::clamp<std::int64_t>(*positionMs, 0, kMaxPositionMs) * 1000;
    } else if (format->duration > 0) {
        targetUs = std::min(format->duration / 10, kMaxSeekUs);
    }
    std::int64_t wanted = AV_NOPTS_VALUE;
    // Seeking backward aims for a keyframe at or before the target, from which decoding can run
    // forward. If the seek fails, or the target is 0, wanted stays unset and the first decoded
    // frame is accepted.
    if (targetUs > 0 && av_seek_frame(format.get(), -1, targetUs, AVSEEK_FLAG_BACKWARD) >= 0) {
        // Frames are compared in the stream's own units: 2.5 s in a 1/90000 time base is 225000,
        // shifted by the stream's start time.
        wanted = av_rescale_q(targetUs, AVRational{1, AV_TIME_BASE}, stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE) {
            wanted += stream->start_time;
        }
    }

    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    const FramePtr kept(av_frame_alloc());
    if (!packet || !frame || !kept) {
        return {};
    }
    bool haveKept = false;
    // Takes decoded frames; true once the wanted one is kept.
    auto drain = [&]() {
        // Emptying the decoder after each packet makes room for the next one. Each frame replaces
        // the kept one, so if none reaches the target the last decoded frame remains.
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            // av_frame_move_ref overwrites its destination without releasing it, so the old
            // buffers must go first.
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            haveKept = true;
            if (wanted == AV_NOPTS_VALUE || kept->best_effort_timestamp == AV_NOPTS_VALUE ||
                kept->best_effort_timestamp >= wanted) {
                return true;
            }
        }
        return false;
    };

    bool done = false;
    // done is tested before reading, so no packet is fetched once the frame is found. The limit
    // counts packets of every stream, audio included.
    for (int read = 0; !done && read < kMaxPackets && av_read_frame(format.get(), packet.get()) >= 0;
         ++read) {
        if (packet->stream_index == index && avcodec_send_packet(codec.get(), packet.get()) >= 0) {
            done = drain();
        }
        av_packet_unref(packet.get());
    }
    // A null packet makes the decoder hand out the frames it still holds back; a very short video
    // may yield its first frame only here.
    if (!done && avcodec_send_packet(codec.get(), nullptr) >= 0) {
        drain();
    }
    if (!haveKept) {
        return {};
    }
    return toImage(*kept, bound,
                   av_guess_sample_aspect_ratio(format.get(), const_cast<AVStream*>(stream), kept.get()),
                   uprightTurn(stream));
}

}  // namespace corvena::host

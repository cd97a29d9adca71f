/*
 * Encodes small MPEG-4 test videos into an mp4 file with FFmpeg. Both public functions go through
 * writeFrames, which sets up muxer, encoder and stream, writes the header, then paints and encodes
 * one frame at a time, flushes the encoder and writes the trailer. What they pass in is a function
 * giving the upper and lower colour of a frame by its number. Encoded packets reach the file
 * through drain, which has to run after each send. Small deleters release the FFmpeg objects on
 * the early returns as well.
 */
#include "test_video.h"

#include <functional>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace corvena::testing {
namespace {

struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        // The file has to be closed while the context still exists, as pb belongs to it. After a
        // return before avio_open, pb is null, which avio_closep accepts.
        if (!(context->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
struct CodecFreer {
    // The FFmpeg free functions want the address of a pointer in order to null it; the parameter
    // is a copy that serves for this.
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Takes packets until the encoder has none left. EAGAIN means it wants another frame, EOF that the
// flush is complete; both are success.
bool drain(AVCodecContext* codec, AVFormatContext* output, AVStream* stream, AVPacket* packet) {
    while (true) {
        const int got = avcodec_receive_packet(codec, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return true;
        }
        if (got < 0) {
            return false;
        }
        // The encoder counts in 1/25 s, but the muxer may pick another base when it writes the
        // header. With 1/12800, for example, a pts of 5 becomes 2560.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(output, packet) < 0) {
            return false;
        }
    }
}

// BT.601 studio-range Y, U and V of a colour.
struct Yuv {
    std::uint8_t y, u, v;
};
// The casts cut off the fraction. Pure red gives Y = 16 + 65.481, stored as 81, U = 90 and V =
// 240.
Yuv toYuv(QColor color) {
    const double r = color.red(), g = color.green(), b = color.blue();
    return Yuv{static_cast<std::uint8_t>(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
               static_cast<std::uint8_t>(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
               static_cast<std::uint8_t>(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

// `frames` frames at 25 fps; `halves` gives a frame's upper and lower colour.
bool writeFrames(const QString& path, QSize size, int frames,
                 const std::function<std::pair<QColor, QColor>(int)>& halves, int rotation) {
    const QByteArray file = path.toUtf8();
    AVFormatContext* created = nullptr;
    if (avformat_alloc_output_context2(&created, nullptr, "mp4", file.constData()) < 0) {
        return false;
    }
    const std::unique_ptr<AVFormatContext, OutputCloser> output(created);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    const std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(encoder));
    if (encoder == nullptr || stream == nullptr || !codec) {
        return false;
    }
    codec->width = size.width();
    codec->height = size.height();
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{1, 25};
    codec->framerate = AVRational{25, 1};
    codec->gop_size = 5;
    // Has to be set before the encoder is opened, so that its headers go to extradata, from where
    // avcodec_parameters_from_context copies them to the stream.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(codec.get(), encoder, nullptr) < 0 ||
        avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0) {
        return false;
    }
    // Only a wish: avformat_write_header may replace it, hence the rescaling in drain.
    stream->time_base = codec->time_base;
    // Without a turn the stream gets no display matrix at all. The matrix changes how players show
    // the frames; the stored pixels stay as they are.
    if (rotation != 0) {
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        if (matrix == nullptr) {
            return false;
        }
        av_display_rotation_set(matrix, rotation);
    }
    if (avio_open(&output->pb, file.constData(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(output.get(), nullptr) < 0) {
        return false;
    }

    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    // av_frame_get_buffer reads format and size from the frame, so they come first.
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return false;
    }
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the last picture; this gives the frame its own
        // buffer before it is painted over.
        if (av_frame_make_writable(frame.get()) < 0) {
            return false;
        }
        const auto [top, bottom] = halves(i);
        const Yuv upper = toYuv(top);
        const Yuv lower = toYuv(bottom);
        for (int row = 0; row < frame->height; ++row) {
            const Yuv& c = row < frame->height / 2 ? upper : lower;
            // Rows are linesize bytes apart, which can be more than the width because of padding.
            std::fill_n(frame->data[0] + row * frame->linesize[0], frame->width, c.y);
        }
        // The chroma planes have half the width and height. At 32 rows, luma changes at row 16 and
        // chroma at row 8, which is the same place; a height divisible by 4 keeps the two
        // together.
        for (int row = 0; row < frame->height / 2; ++row) {
            const Yuv& c = row < frame->height / 4 ? upper : lower;
            std::fill_n(frame->data[1] + row * frame->linesize[1], frame->width / 2, c.u);
            std::fill_n(frame->data[2] + row * frame->linesize[2], frame->width / 2, c.v);
        }
        // Counted in the codec's time base, so frame 25 is shown at one second.
        frame->pts = i;
        if (avcodec_send_frame(codec.get(), frame.get()) < 0 ||
            !drain(codec.get(), output.get(), stream, packet.get())) {
            return false;
        }
    }
    // A null frame starts the flush and brings out packets the encoder still holds back.
    if (avcodec_send_frame(codec.get(), nullptr) < 0 ||
        !drain(codec.get(), output.get(), stream, packet.get())) {
        return false;
    }
    // The mp4 index is written here; without it the file cannot be played.
    return av_write_trailer(output.get()) >= 0;
}

}  // namespace

bool writeTestVideo(const QString& path, QSize size, QColor top, QColor bottom, int rotation) {
    return writeFrames(
        path, size, 25, [&](int) { return std::pair(top, bottom); }, rotation);
}

bool writeTwoSceneVideo(const QString& path, QSize size, QColor first, QColor second) {
    return writeFrames(
        path, size, 50,
        [&](int i) {
            // Frames 0 to 24 are the first second, 25 to 49 the next.
            const QColor colour = i < 25 ? first : second;
            return std::pair(colour, colour);
        },
        0);
}

}  // namespace corvena::testing

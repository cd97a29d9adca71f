/*
 * Encodes painted pictures into an MP4 held in memory, and decodes an MP4's bytes into a JPEG of
 * its first picture, both through FFmpeg. Each direction works on a file in a temporary folder
 * that goes away on return. When encoding, a picture is converted to the encoder's pixel format
 * and sent to it, and the packets it gives back go straight to the muxer; a flush and the trailer
 * end the file. A failed step surfaces as an empty result. Both entry points lower FFmpeg's
 * process-wide log level and put it back.
 */
#include "demo_video.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace corvena::testserver {
namespace {

// Freeing an output context does not close its file, so that comes first. `pb` is still null when
// writeVideo gives up before opening the file.
struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb != nullptr) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
// FFmpeg's free functions take the address of the pointer and null it; here that is only the
// deleter's own copy.
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
// Unlike the output side, this one call closes the file and frees the context.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Moves the packets the encoder has ready into the muxer. EAGAIN (it wants another frame) and EOF
// (it has been flushed) are the normal ends; other errors return false.
bool drain(AVCodecContext* codec, AVFormatContext* output, AVStream* stream, AVPacket* packet) {
    while (true) {
        const int got = avcodec_receive_packet(codec, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return true;
        }
        if (got < 0) {
            return false;
        }
        if (packet->duration == 0) {
            packet->duration = 1;  // one frame; else the last frame has none and the rate reads wrong
        }
        // The codec counts in frames, but writing the header may have changed the stream's time
        // base. At 25 fps with a stream base of 1/12800, frame 3 becomes 1536. The duration is set
        // before this, while units are still frames.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's reference and leaves it blank, so the loop can reuse
        // it without an unref.
        if (av_interleaved_write_frame(output, packet) < 0) {
            return false;
        }
    }
}

bool writeVideo(const QString& path, int frames, int fps, const std::function<QImage(int)>& paint) {
    const QImage first = paint(0);
    // Clears the lowest bit, so 641 becomes 640: YUV 4:2:0 keeps one colour sample for each 2x2
    // block. A null picture gives 0 and is refused below.
    const int width = first.width() & ~1;
    const int height = first.height() & ~1;
    if (frames < 1 || fps < 1 || width < 2 || height < 2) {
        return false;
    }
    const QByteArray file = path.toUtf8();
    AVFormatContext* created = nullptr;
    if (avformat_alloc_output_context2(&created, nullptr, "mp4", file.constData()) < 0) {
        return false;
    }
    const std::unique_ptr<AVFormatContext, OutputCloser> output(created);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (encoder == nullptr) {
        encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    const std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(encoder));
    if (encoder == nullptr || stream == nullptr || !codec) {
        return false;
    }
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which lets the frame index serve as its timestamp.
    codec->time_base = AVRational{1, fps};
    codec->framerate = AVRational{fps, 1};
    codec->gop_size = fps * 2;
    codec->max_b_frames = 0;
    // MP4 keeps the codec's headers once, in the file header, not in the stream. The flag has to
    // be set before the encoder is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* codecOptions = nullptr;
    if (encoder->id == AV_CODEC_ID_H264) {
        av_dict_set(&codecOptions, "preset", "veryfast", 0);
        av_dict_set(&codecOptions, "crf", "26", 0);
    }
    const int opened = avcodec_open2(codec.get(), encoder, &codecOptions);
    av_dict_free(&codecOptions);
    // Copied only after opening, because the encoder produces its header data then.
    if (opened < 0 || avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0) {
        return false;
    }
    stream->time_base = codec->time_base;
    AVDictionary* muxOptions = nullptr;
    // The index first, so a player can start before the whole file is read.
    av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    const bool headed = avio_open(&output->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 &&
                        avformat_write_header(output.get(), &muxOptions) >= 0;
    av_dict_free(&muxOptions);
    if (!headed) {
        return false;
    }

    // Both sizes are equal, so this only converts colours; QImage does any resizing in the loop.
    const std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(width, height, AV_PIX_FMT_RGB32, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                       nullptr, nullptr, nullptr));
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!scaler || !frame || !packet) {
        return false;
    }
    frame->format = codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return false;
    }
    for (int index = 0; index < frames; ++index) {
        // The picture painted for the size check is reused, so index 0 is not painted twice. A
        // picture of another size is stretched to fit.
        const QImage picture = (index == 0 ? first : paint(index))
                                   .convertToFormat(QImage::Format_RGB32)
                                   .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The encoder may still hold the buffer of the frame sent before; this swaps in a fresh
        // one then, so that painting does not overwrite it.
        if (av_frame_make_writable(frame.get()) < 0) {
            return false;
        }
        const std::uint8_t* source[] = {picture.constBits()};
        const int sourceStride[] = {int(picture.bytesPerLine())};
        sws_scale(scaler.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
        frame->pts = index;
        if (avcodec_send_frame(codec.get(), frame.get()) < 0 ||
            !drain(codec.get(), output.get(), stream, packet.get())) {
            return false;
        }
    }
    // A null frame starts the flush. Without it the frames the encoder holds back for look-ahead
    // would be missing from the end.
    if (avcodec_send_frame(codec.get(), nullptr) < 0 ||
        !drain(codec.get(), output.get(), stream, packet.get())) {
        return false;
    }
    return av_write_trailer(output.get()) >= 0;
}

// The first decoded picture of the file's best video stream.
QImage firstPicture(const QString& path) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return {};
    }
    const std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return {};
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) {
        return {};
    }
    const std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!codec || !frame || !packet ||
        avcodec_parameters_to_context(codec.get(), input->streams[index]->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return {};
    }
    bool decoded = false;
    // Packets of other streams are skipped. A decoder that needs more input before it gives a
    // picture just keeps the loop reading.
    while (!decoded && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(codec.get(), packet.get()) >= 0) {
            decoded = avcodec_receive_frame(codec.get(), frame.get()) >= 0;
        }
        av_packet_unref(packet.get());
    }
    // The file can end while the decoder still holds its picture; a null packet makes it hand that
    // over.
    if (!decoded && avcodec_send_packet(codec.get(), nullptr) >= 0) {
        decoded = avcodec_receive_frame(codec.get(), frame.get()) >= 0;
    }
    if (!decoded || frame->width <= 0 || frame->height <= 0) {
        return {};
    }
    QImage picture(frame->width, frame->height, QImage::Format_RGB32);
    // BGRA bytes are how Format_RGB32 lies in memory on a little-endian machine, so the scaler can
    // write straight into the image.
    const std::unique_ptr<SwsContext, ScalerFreer> scaler(
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) {
        return {};
    }
    std::uint8_t* target[] = {picture.bits()};
    const int targetStride[] = {int(picture.bytesPerLine())};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, target, targetStride);
    return picture;
}

}  // namespace

QByteArray demoVideoPoster(const QByteArray& video) {
    // The demuxer reads the index where the file keeps it: a real file again.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("upload.mp4"));
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(video) != video.size()) {
        return {};
    }
    // Flushes the bytes to disk before FFmpeg opens the same path by itself.
    file.close();
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    const QImage picture = firstPicture(path);
    av_log_set_level(logLevel);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "JPG", 85)) {
        return {};
    }
    return jpeg;
}

QByteArray encodeDemoVideo(int frames, int fps, const std::function<QImage(int)>& frame) {
    // The muxer moves the index to the front by reading the file back: it needs a real file.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    // The encoder's statistics would fill the server's log.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    const bool encoded = folder.isValid() && writeVideo(path, frames, fps, frame);
    av_log_set_level(logLevel);
    if (!encoded) {
        return {};
    }
    // Declared after the folder, so it is closed before the folder is deleted.
    QFile written(path);
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

}  // namespace corvena::testserver

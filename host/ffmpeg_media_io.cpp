/*
 * Reads media files into BGRA or NV12 pictures and 16-bit PCM, and writes NV12 pictures and PCM
 * into an MP4 file as H.264 and AAC. Both sides take and give times in ticks of 100 nanoseconds
 * and convert them to the time base of the stream or codec. Reading goes from demuxer to decoder
 * to scaler or resampler, and a stream gives samples only once setting its output has opened its
 * decoder. Writing has a fixed order: add the streams, set their inputs, begin, write, finalize.
 * Each side reuses one packet and one frame between calls, so calls on one object must not
 * overlap.
 */
#include "host/ffmpeg_media_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "host/ffmpeg_handles.h"
#include "host/local_media_input.h"
#include "host/video_export_plan.h"
#include "host/video_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace corvena::host::media {
namespace {

// One second is 10,000,000 ticks.
constexpr AVRational kTickBase{1, 10'000'000};
// Frames last a whole number of these units at the common rates: 3600 at 25 frames a second, 3000
// at 30 and 3003 at 30000/1001.
constexpr AVRational kVideoTimeBase{1, 90'000};

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputFreer {
    // avformat_free_context leaves the I/O open, so the file is closed first. After finalize() pb
    // is already null and the file is not closed twice.
    void operator()(AVFormatContext* context) const {
        if (context->pb != nullptr) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoFreer {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct BufferUnref {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct BufferPoolFreer {
    // Uninit only gives up the pool; its memory goes when the last buffer is back. The pool may
    // therefore be dropped while the encoder still holds pictures.
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};

using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

// Threads the scaler splits a frame among, as the ffmpeg program's filters do:
// the scaler would otherwise hold up the encoder's threads.
int scalerThreads() {
    // hardware_concurrency() may return 0 when the count is unknown, which becomes 1 thread; a
    // machine with 64 hardware threads gets 16.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
}

// A scaler of whole frames, its rows shared among scalerThreads() threads.
SwsContext* makeScaler(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat, int width, int height,
                       AVPixelFormat format) {
    // The guard frees the context on each failing path; on success release() passes it to the
    // caller, who then owns it.
    ScalerPtr scaler(sws_alloc_context());
    if (!scaler) {
        return nullptr;
    }
    SwsContext* context = scaler.get();
    // The options must be in place before sws_init_context. sws_getContext would be shorter but
    // has no argument for the thread count.
    if (av_opt_set_int(context, "srcw", sourceWidth, 0) < 0 ||
        av_opt_set_int(context, "srch", sourceHeight, 0) < 0 ||
        av_opt_set_int(context, "src_format", sourceFormat, 0) < 0 ||
        av_opt_set_int(context, "dstw", width, 0) < 0 || av_opt_set_int(context, "dsth", height, 0) < 0 ||
        av_opt_set_int(context, "dst_format", format, 0) < 0 ||
        av_opt_set_int(context, "sws_flags", SWS_BILINEAR, 0) < 0 ||
        av_opt_set_int(context, "threads", scalerThreads(), 0) < 0 ||
        sws_init_context(context, nullptr, nullptr) < 0) {
        return nullptr;
    }
    return scaler.release();
}

// Returns the index of the first stream of the type, or -1. Cover art is stored as a video stream
// with the attached-picture flag, and skipping it keeps a song with a cover from passing for a
// video.
int firstStreamOf(const AVFormatContext& format, AVMediaType type) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        if (stream->codecpar->codec_type == type &&
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Returns a clockwise turn in whole degrees, or 0 without a usable matrix. A matrix read as -90
// gives 90 and one read as 180 gives -180, so the result can be negative.
std::int32_t uprightTurn(const AVStream& stream) {
    const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr) {
        return 0;
    }
    const double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (std::isnan(angle)) {
        return 0;
    }
    // The matrix turns counter-clockwise; the reader reports the clockwise turn.
    return static_cast<std::int32_t>(std::lround(-angle));
}

// Gives the library's usual layout for the count, such as mono for 1 and stereo for 2. The caller
// owns it and must uninit it or hand it to a context that does.
AVChannelLayout defaultLayout(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    return layout;
}

}  // namespace

// ---------------------------------------------------------------- reader

struct FfmpegSourceReader::State {
    // The index stays -1 when the file has no such stream, and codec stays empty until an output
    // format is set, so a stream without an output yields no samples even while selected.
    struct Decoder {
        int index = -1;
        CodecPtr codec;
        bool selected = false;
        bool ended = false;  // its end was handed out
        bool usable() const { return codec && selected && !ended; }
    };

    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::int64_t origin = 0;  // ticks of the file's start
    Decoder video;
    Decoder audio;
    // Set once av_read_frame fails for good; from then on the decoders only give out what they
    // still hold, until seek() clears the flag.
    bool demuxEnded = false;
    // Allocation can fail here without notice: open() checks packet and frame, and convertVideo()
    // checks scaled.
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};

    // Video output.
    ScalerPtr scaler;
    // Replaced when the scaler is rebuilt. Samples point straight into this buffer, so their
    // pixels last only until the next video frame is converted.
    BufferPtr pixels;
    FramePtr scaled{av_frame_alloc()};
    FrameLayout layout;
    // True when the caller already knows the present layout; the next sample then reports
    // layoutChanged as false.
    bool layoutHandedOut = false;
    // The decoded size and pixel format the scaler was built for; a frame that differs has it
    // rebuilt.
    int scalerWidth = 0;
    int scalerHeight = 0;
    int scalerFormat = -1;
    // NV12 output of this size when set, else BGRA of the coded size.
    std::int32_t nv12Width = 0;
    std::int32_t nv12Height = 0;

    // Audio output.
    ResamplerPtr resampler;
    std::int32_t outputRate = 0;
    std::int32_t outputChannels = 0;
    // The sound format the resampler was built for, compared with each decoded frame.
    int resamplerRate = 0;
    int resamplerFormat = -1;
    AVChannelLayout resamplerLayout{};
    // Audio samples point into this block; the next audio frame overwrites it, and resizing may
    // move it.
    std::vector<std::uint8_t> pcm;
    // The end of the last block, used as the start of a frame that carries no timestamp.
    std::int64_t nextAudioTime = 0;

    // A channel layout can own heap memory, which a plain struct member would not release by
    // itself.
    ~State() { av_channel_layout_uninit(&resamplerLayout); }

    // Turns a stream timestamp into ticks counted from the file's start. With an origin of
    // 14,000,000, timestamp 126,000 in units of 1/90000 s is 1.4 s, or 14,000,000 ticks, and comes
    // out as 0.
    std::int64_t ticks(std::int64_t timestamp, AVRational base) const {
        return SaturatingSub(av_rescale_q(timestamp, base, kTickBase), origin);
    }

    // Unless Any is asked for, both sides must agree on being video or not: Video with an audio
    // stream compares true with false and is refused.
    static bool accepts(ReadFrom from, StreamKind kind) {
        return from == ReadFrom::Any || (from == ReadFrom::Video) == (kind == StreamKind::Video);
    }

    // Opens the decoder on first use; later calls return 0 at once. The context moves into
    // decoder.codec only after avcodec_open2 succeeds, so usable() never sees one that is half set
    // up.
    int openDecoder(Decoder& decoder) {
        if (decoder.codec) {
            return 0;
        }
        if (decoder.index < 0) {
            return AVERROR_STREAM_NOT_FOUND;
        }
        const AVStream* stream = format->streams[decoder.index];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (codec == nullptr) {
            return AVERROR_DECODER_NOT_FOUND;
        }
        CodecPtr context(avcodec_alloc_context3(codec));
        if (!context) {
            return AVERROR(ENOMEM);
        }
        int result = avcodec_parameters_to_context(context.get(), stream->codecpar);
        if (result < 0) {
            return result;
        }
        // Zero lets FFmpeg choose the number of threads. Threaded decoders hold frames back, one
        // reason why read() has to drain them at the end of the file.
        context->thread_count = 0;
        context->pkt_timebase = stream->time_base;
        if ((result = avcodec_open2(context.get(), codec, nullptr)) < 0) {
            return result;
        }
        decoder.codec = std::move(context);
        return 0;
    }

    // Scales the decoded frame into the shared pixel buffer and describes it in the sample.
    // Returns 0 or a negative FFmpeg error.
    int convertVideo(Sample& sample) {
        const AVFrame& decoded = *frame;
        if (decoded.width <= 0 || decoded.height <= 0) {
            return AVERROR_INVALIDDATA;
        }
        const bool nv12 = nv12Width > 0;
        // A stream may change its size or pixel format midway, so the scaler is checked against
        // each frame and not against the file's header.
        if (!scaler || decoded.width != scalerWidth || decoded.height != scalerHeight ||
            decoded.format != scalerFormat) {
            const int outputWidth = nv12 ? nv12Width : decoded.width;
            const int outputHeight = nv12 ? nv12Height : decoded.height;
            const AVPixelFormat outputFormat = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
            scaler.reset(makeScaler(decoded.width, decoded.height, static_cast<AVPixelFormat>(decoded.format),
                                    outputWidth, outputHeight, outputFormat));
            if (!scaler) {
                return AVERROR(EINVAL);
            }
            const int colorspace =
                decoded.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : decoded.colorspace;
            // The source side follows the frame's own tag, and its range counts as full only when
            // marked as JPEG range. BGRA comes out in full range. Zero brightness, and 1 << 16 for
            // contrast and saturation, which is 1.0 in 16.16 fixed point, leave the picture
            // unadjusted.
            const int* coefficients = sws_getCoefficients(colorspace);
            // NV12 goes to the encoder in the limited range of BT.601, as the BGRA path converts it.
            sws_setColorspaceDetails(
                scaler.get(), coefficients, decoded.color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                nv12 ? sws_getCoefficients(SWS_CS_ITU601) : coefficients, nv12 ? 0 : 1, 0, 1 << 16, 1 << 16);
            // NV12 rows are packed, while BGRA rows are padded to a multiple of 64 bytes: a width
            // of 1366 needs 5464 bytes and gets a stride of 5504.
            const FrameLayout next =
                nv12 ? FrameLayout{outputWidth, outputHeight, outputWidth}
                     : FrameLayout{outputWidth, outputHeight, FFALIGN(outputWidth * 4, 64)};
            // NV12 holds a full luma plane and half as much chroma: 1280 by 720 takes 921,600 +
            // 460,800 = 1,382,400 bytes, with the chroma starting at byte 921,600.
            const std::size_t bytes =
                nv12 ? static_cast<std::size_t>(outputWidth) * static_cast<std::size_t>(outputHeight) * 3 / 2
                     : static_cast<std::size_t>(next.stride) * static_cast<std::size_t>(next.height);
            // The scaler's vector code may write a little past the last row.
            pixels.reset(av_buffer_alloc(bytes + 64));
            if (!pixels || !scaled) {
                // The scaler goes too, or a next frame of matching size could skip the rebuild and
                // be written through a null buffer.
                scaler.reset();
                return AVERROR(ENOMEM);
            }
            // Only a new size counts as a change; a new pixel format at the same size leaves the
            // caller's layout valid.
            if (next.width != layout.width || next.height != layout.height) {
                layoutHandedOut = false;
            }
            layout = next;
            scalerWidth = decoded.width;
            scalerHeight = decoded.height;
            scalerFormat = decoded.format;
        }
        // The scaler writes into the one buffer handed out for every frame.
        AVFrame& out = *scaled;
        av_frame_unref(&out);
        // With a buffer attached, sws_scale_frame writes into it instead of allocating its own.
        // The unref below drops this extra reference, and the member keeps the memory alive.
        out.buf[0] = av_buffer_ref(pixels.get());
        if (out.buf[0] == nullptr) {
            return AVERROR(ENOMEM);
        }
        out.format = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
        out.width = layout.width;
        out.height = layout.height;
        out.data[0] = pixels->data;
        out.linesize[0] = layout.stride;
        if (nv12) {
            out.data[1] = pixels->data + static_cast<std::ptrdiff_t>(layout.width) * layout.height;
            out.linesize[1] = layout.width;
        }
        const int scaledResult = sws_scale_frame(scaler.get(), &out, &decoded);
        av_frame_unref(&out);
        if (scaledResult < 0) {
            return scaledResult;
        }
        const AVStream* stream = format->streams[video.index];
        sample.stream = StreamKind::Video;
        sample.data = pixels->data;
        sample.layout = layout;
        sample.layoutChanged = !layoutHandedOut;
        layoutHandedOut = true;
        sample.time = decoded.best_effort_timestamp == AV_NOPTS_VALUE
                          ? 0
                          : ticks(decoded.best_effort_timestamp, stream->time_base);
        sample.duration =
            decoded.pkt_duration > 0 ? av_rescale_q(decoded.pkt_duration, stream->time_base, kTickBase) : 0;
        return 0;
    }

    // 0 with a block in `sample`, 1 when the frame gave no sound yet.
    int convertAudio(Sample& sample) {
        const AVFrame& decoded = *frame;
        // Built from the decoded frame and not from the file's header, because the sound format
        // can change midway. A rebuild drops whatever the old resampler still held.
        if (!resampler || decoded.sample_rate != resamplerRate || decoded.format != resamplerFormat ||
            av_channel_layout_compare(&decoded.ch_layout, &resamplerLayout) != 0) {
            SwrContext* created = nullptr;
            AVChannelLayout target = defaultLayout(outputChannels);
            const int result = swr_alloc_set_opts2(&created, &target, AV_SAMPLE_FMT_S16, outputRate,
                                                   const_cast<AVChannelLayout*>(&decoded.ch_layout),
                                                   static_cast<AVSampleFormat>(decoded.format),
                                                   decoded.sample_rate, 0, nullptr);
            av_channel_layout_uninit(&target);
            // Ownership is taken before the check, so a context whose setup failed is freed too.
            resampler.reset(created);
            if (result < 0 || !resampler || swr_init(resampler.get()) < 0) {
                resampler.reset();
                return result < 0 ? result : AVERROR(EINVAL);
            }
            av_channel_layout_uninit(&resamplerLayout);
            av_channel_layout_copy(&resamplerLayout, &decoded.ch_layout);
            resamplerRate = decoded.sample_rate;
            resamplerFormat = decoded.format;
        }
        // This is an upper bound that counts samples the resampler holds back. The buffer is sized
        // by it, but the sample's length by what was really converted.
        const int capacity = swr_get_out_samples(resampler.get(), decoded.nb_samples);
        if (capacity <= 0) {
            return 1;
        }
        pcm.resize(static_cast<std::size_t>(capacity) * outputChannels * 2);
        std::uint8_t* out[1] = {pcm.data()};
        const int converted =
            swr_convert(resampler.get(), out, capacity,
                        const_cast<const std::uint8_t**>(decoded.extended_data), decoded.nb_samples);
        if (converted < 0) {
            return converted;
        }
        if (converted == 0) {
            return 1;
        }
        const AVStream* stream = format->streams[audio.index];
        sample.stream = StreamKind::Audio;
        sample.data = pcm.data();
        // Each sample takes two bytes. 1024 stereo frames make 4096 bytes, and at 48,000 Hz they
        // last 1024 * 10,000,000 / 48,000 = 213,333 ticks.
        sample.byteLength = static_cast<std::int64_t>(converted) * outputChannels * 2;
        sample.time = decoded.best_effort_timestamp == AV_NOPTS_VALUE
                          ? nextAudioTime
                          : ticks(decoded.best_effort_timestamp, stream->time_base);
        sample.duration = static_cast<std::int64_t>(converted) * 10'000'000 / outputRate;
        nextAudioTime = SaturatingAdd(sample.time, sample.duration);
        return 0;
    }

    // Returns null for a stream that is unselected, has no open decoder or has given out its end;
    // read() then drops the packet.
    Decoder* decoderOf(int streamIndex) {
        if (streamIndex == video.index && video.usable()) {
            return &video;
        }
        if (streamIndex == audio.index && audio.usable()) {
            return &audio;
        }
        return nullptr;
    }
};

FfmpegSourceReader::FfmpegSourceReader(std::unique_ptr<State> state) : _state(std::move(state)) {}
FfmpegSourceReader::~FfmpegSourceReader() = default;

// Opens the file and picks its streams, but no decoder yet. The reader argument is left untouched
// on failure, and a new reader starts with both streams selected.
int FfmpegSourceReader::open(const QString& path, std::unique_ptr<SourceReader>& reader) {
    auto state = std::make_unique<State>();
    if (!state->packet || !state->frame) {
        return AVERROR(ENOMEM);
    }
    AVFormatContext* opened = nullptr;
    int result = openLocalInput(path, &opened);
    if (result < 0) {
        return result;
    }
    // The state owns the context from here on, so a failing return below closes the file.
    state->format.reset(opened);
    if ((result = avformat_find_stream_info(opened, nullptr)) < 0) {
        return result;
    }
    if (opened->start_time != AV_NOPTS_VALUE) {
        state->origin = av_rescale_q(opened->start_time, AV_TIME_BASE_Q, kTickBase);
    }
    state->video.index = firstStreamOf(*opened, AVMEDIA_TYPE_VIDEO);
    state->audio.index = firstStreamOf(*opened, AVMEDIA_TYPE_AUDIO);
    reader.reset(new FfmpegSourceReader(std::move(state)));
    reader->selectStreams(true, true);
    return 0;
}

// Takes the values from the file's stream data without decoding a frame. Width and height are as
// stored, before the turn given in rotation. If the average frame rate is unusable, r_frame_rate
// stands in, and a 0 in either part means that the rate is unknown.
std::optional<VideoStreamFormat> FfmpegSourceReader::videoFormat() const {
    if (_state->video.index < 0) {
        return std::nullopt;
    }
    const AVStream& stream = *_state->format->streams[_state->video.index];
    VideoStreamFormat result;
    result.width = stream.codecpar->width;
    result.height = stream.codecpar->height;
    result.rotation = uprightTurn(stream);
    AVRational rate = stream.avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = stream.r_frame_rate;
    }
    result.frameRateNumerator = std::max(rate.num, 0);
    result.frameRateDenominator = std::max(rate.den, 0);
    return result;
}

std::optional<AudioStreamFormat> FfmpegSourceReader::audioFormat() const {
    if (_state->audio.index < 0) {
        return std::nullopt;
    }
    const AVCodecParameters& parameters = *_state->format->streams[_state->audio.index]->codecpar;
    return AudioStreamFormat{parameters.sample_rate, parameters.ch_layout.nb_channels};
}

// Microseconds become ticks by a factor of 10, so 2,500,000 gives 25,000,000. Zero stands for an
// unknown length.
std::int64_t FfmpegSourceReader::duration() const {
    const std::int64_t microseconds = _state->format->duration;
    return microseconds == AV_NOPTS_VALUE || microseconds <= 0 ? 0 : SaturatingMulDiv(microseconds, 10, 1);
}

// The first layout comes from the stream's stated size. The caller receives it here, so a sample
// reports layoutChanged only if the decoded size turns out different. Later calls return the
// layout then in use.
int FfmpegSourceReader::setVideoOutputBgra(FrameLayout& layout) {
    if (const int result = _state->openDecoder(_state->video); result < 0) {
        return result;
    }
    const AVCodecParameters& parameters = *_state->format->streams[_state->video.index]->codecpar;
    if (parameters.width <= 0 || parameters.height <= 0) {
        return AVERROR_INVALIDDATA;
    }
    if (_state->layout.width == 0) {
        _state->layout = FrameLayout{parameters.width, parameters.height, FFALIGN(parameters.width * 4, 64)};
        _state->layoutHandedOut = true;
    }
    layout = _state->layout;
    return 0;
}

// Both sides must be even because NV12 stores one chroma pair for each block of 2 by 2 pixels:
// 1280 by 720 passes, 1279 by 720 gives EINVAL.
int FfmpegSourceReader::setVideoOutputNv12(std::int32_t width, std::int32_t height) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || width > 16384 || height > 16384) {
        return AVERROR(EINVAL);
    }
    if (const int result = _state->openDecoder(_state->video); result < 0) {
        return result;
    }
    _state->nv12Width = width;
    _state->nv12Height = height;
    // Without a scaler the next frame builds one for the new output. The caller chose this size
    // itself, so the layout counts as handed out.
    _state->scaler.reset();
    _state->layout = FrameLayout{width, height, width};
    _state->layoutHandedOut = true;
    return 0;
}

// The rate must be positive because convertAudio() divides by it. Dropping the resampler makes the
// next frame build one for the new rate and channel count.
int FfmpegSourceReader::setAudioOutputPcm(std::int32_t sampleRate, std::int32_t channels) {
    if (sampleRate <= 0 || channels < 1 || channels > 8) {
        return AVERROR(EINVAL);
    }
    if (const int result = _state->openDecoder(_state->audio); result < 0) {
        return result;
    }
    _state->outputRate = sampleRate;
    _state->outputChannels = channels;
    _state->resampler.reset();
    return 0;
}

// The selected flags gate usable(), and the discard setting lets the demuxer skip the packets of
// other streams. Asking for a stream the file lacks is no error: it just stays unselected.
void FfmpegSourceReader::selectStreams(bool video, bool audio) {
    _state->video.selected = video && _state->video.index >= 0;
    _state->audio.selected = audio && _state->audio.index >= 0;
    AVFormatContext& format = *_state->format;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const bool wanted = (_state->video.selected && static_cast<int>(i) == _state->video.index) ||
                            (_state->audio.selected && static_cast<int>(i) == _state->audio.index);
        format.streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

// The time counts from the file's start, so the start is added back: with start_time at 1,400,000,
// a seek to 25,000,000 ticks aims at 2,500,000 + 1,400,000 = 3,900,000 microseconds. The backward
// flag asks for a point at or before the target, so the first samples may be earlier than the time
// asked for.
int FfmpegSourceReader::seek(std::int64_t time) {
    AVFormatContext& format = *_state->format;
    std::int64_t target = av_rescale_q(time, kTickBase, AV_TIME_BASE_Q);
    if (format.start_time != AV_NOPTS_VALUE) {
        target += format.start_time;
    }
    const int result = av_seek_frame(&format, -1, target, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        return result;
    }
    // Flushing throws away frames from the old position and lets a drained decoder take packets
    // again. Clearing ended makes a stream that had finished usable once more.
    for (State::Decoder* decoder : {&_state->video, &_state->audio}) {
        if (decoder->codec) {
            avcodec_flush_buffers(decoder->codec.get());
        }
        decoder->ended = false;
    }
    _state->demuxEnded = false;
    // The old resampler may still hold sound from before the jump.
    _state->resampler.reset();
    return 0;
}

// Returns 0 with a sample or an end-of-stream mark, AVERROR_EOF when nothing more can be had, or
// another negative error. The wanted decoders are asked first, and the file is read further only
// when none of them has a sample to give.
int FfmpegSourceReader::read(ReadFrom from, Sample& sample) {
    State& state = *_state;
    while (true) {
        for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
            State::Decoder& decoder = kind == StreamKind::Video ? state.video : state.audio;
            if (!decoder.usable() || !State::accepts(from, kind)) {
                continue;
            }
            const int received = avcodec_receive_frame(decoder.codec.get(), state.frame.get());
            if (received == AVERROR_EOF) {
                // Each stream's end is reported once; after that usable() is false and the loop
                // passes the stream over until a seek.
                decoder.ended = true;
                sample = Sample{};
                sample.stream = kind;
                sample.endOfStream = true;
                return 0;
            }
            // This decoder wants more packets first, but the other one may still have a frame
            // ready.
            if (received == AVERROR(EAGAIN)) {
                continue;
            }
            if (received < 0) {
                return received;
            }
            sample = Sample{};
            const int converted =
                kind == StreamKind::Video ? state.convertVideo(sample) : state.convertAudio(sample);
            av_frame_unref(state.frame.get());
            // Only convertAudio() returns 1, when the resampler kept the sound; the search then
            // goes on instead of handing out an empty block.
            if (converted <= 0) {
                return converted;
            }
        }
        // Without a wanted stream that can still deliver, the loop would read through the rest of
        // the file for nothing.
        const bool waiting = (state.video.usable() && State::accepts(from, StreamKind::Video)) ||
                             (state.audio.usable() && State::accepts(from, StreamKind::Audio));
        if (!waiting || state.demuxEnded) {
            return AVERROR_EOF;
        }
        const int got = av_read_frame(state.format.get(), state.packet.get());
        if (got == AVERROR(EAGAIN)) {
            continue;
        }
        if (got < 0) {
            // The end of the file, or a damaged tail: what was read is kept.
            state.demuxEnded = true;
            // A null packet starts draining: the decoders give out their delayed frames and then
            // AVERROR_EOF, which becomes the end-of-stream mark above.
            for (State::Decoder* decoder : {&state.video, &state.audio}) {
                if (decoder->usable()) {
                    avcodec_send_packet(decoder->codec.get(), nullptr);
                }
            }
            continue;
        }
        if (State::Decoder* decoder = state.decoderOf(state.packet->stream_index)) {
            // A damaged packet is skipped like the frame it held.
            avcodec_send_packet(decoder->codec.get(), state.packet.get());
        }
        // av_read_frame hands over a reference each time, so it is dropped even when no decoder
        // wanted the packet.
        av_packet_unref(state.packet.get());
    }
}

// ---------------------------------------------------------------- writer

struct FfmpegSinkWriter::State {
    std::unique_ptr<AVFormatContext, OutputFreer> format;
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    bool headerWritten = false;
    bool finalized = false;

    AVStream* videoStream = nullptr;
    CodecPtr video;
    const AVCodec* videoCodec = nullptr;
    // The last timestamp sent, from which writeVideo() keeps the next one rising.
    std::int64_t lastVideoPts = AV_NOPTS_VALUE;
    std::map<std::int64_t, std::int64_t> videoDurations;  // by pts, in the codec's time base
    // Picture buffers that come back once the encoder lets go of them.
    std::unique_ptr<AVBufferPool, BufferPoolFreer> picturePool;

    AVStream* audioStream = nullptr;
    CodecPtr audio;
    const AVCodec* audioCodec = nullptr;
    ResamplerPtr audioConverter;
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
    // Samples per channel in one encoder frame; 1024 stays in use if the encoder reports no fixed
    // size.
    int audioFrameSize = 1024;
    // Counted in samples, as the audio time base is 1/sampleRate; unset until the first block
    // arrives.
    std::int64_t nextAudioPts = AV_NOPTS_VALUE;

    // Moves the packets an encoder has ready into the file. EAGAIN means that it wants more input
    // and AVERROR_EOF that it is fully flushed; both end the loop as success.
    int drain(AVCodecContext* codec, AVStream* stream, bool isVideo) {
        while (true) {
            const int got = avcodec_receive_packet(codec, packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return 0;
            }
            if (got < 0) {
                return got;
            }
            if (isVideo) {
                // Encoders may return pictures in another order than they went in, so the duration
                // is looked up by pts. This must come before the rescaling, because the keys are
                // in the codec's time base.
                const auto found = videoDurations.find(packet->pts);
                if (found != videoDurations.end()) {
                    packet->duration = found->second;
                    videoDurations.erase(found);
                }
            }
            // The muxer may have replaced the stream's time base in avformat_write_header, so the
            // two need not be equal.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's reference and leaves the packet blank for the next
            // round.
            const int written = av_interleaved_write_frame(format.get(), packet.get());
            if (written < 0) {
                return written;
            }
        }
    }

    // Sends one frame taken from the FIFO, which must hold at least that many samples per channel,
    // or the call fails with EIO. Timestamps advance by count: starting at 0, frames of 1024, 1024
    // and 300 samples get 0, 1024 and 2048.
    int encodeAudio(int frames) {
        av_frame_unref(frame.get());
        frame->nb_samples = frames;
        frame->format = audio->sample_fmt;
        frame->sample_rate = audio->sample_rate;
        if (int result = av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout); result < 0) {
            return result;
        }
        if (int result = av_frame_get_buffer(frame.get(), 0); result < 0) {
            return result;
        }
        // addAudioStream() allows two channels at most, so the data array has room for each plane.
        if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), frames) < frames) {
            return AVERROR(EIO);
        }
        frame->pts = nextAudioPts;
        nextAudioPts += frames;
        const int sent = avcodec_send_frame(audio.get(), frame.get());
        av_frame_unref(frame.get());
        return sent < 0 ? sent : drain(audio.get(), audioStream, false);
    }
};

FfmpegSinkWriter::FfmpegSinkWriter(std::unique_ptr<State> state) : _state(std::move(state)) {}
FfmpegSinkWriter::~FfmpegSinkWriter() = default;

// Opens the output for writing right away, though no media data goes in before beginWriting(). The
// writer argument is set only when the file could be opened.
int FfmpegSinkWriter::create(const QString& path, std::unique_ptr<SinkWriter>& writer) {
    auto state = std::make_unique<State>();
    if (!state->packet || !state->frame) {
        return AVERROR(ENOMEM);
    }
    const QByteArray url = localFileUrl(path);
    AVFormatContext* created = nullptr;
    int result = avformat_alloc_output_context2(&created, nullptr, "mp4", url.constData());
    if (result < 0 || created == nullptr) {
        return result < 0 ? result : AVERROR(ENOMEM);
    }
    state->format.reset(created);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kLocalProtocols, 0);
    result = avio_open2(&created->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &options);
    // avio_open2 leaves entries it did not use in the dictionary, so it is freed whether or not
    // the call succeeded.
    av_dict_free(&options);
    if (result < 0) {
        return result;
    }
    writer.reset(new FfmpegSinkWriter(std::move(state)));
    return 0;
}

// Takes a single video stream; once one is added, a further call gives EINVAL. The codec context
// is filled in but left closed, since setVideoInputNv12() still has to set the pixel format before
// avcodec_open2.
int FfmpegSinkWriter::addVideoStream(const VideoEncoding& encoding) {
    State& state = *_state;
    if (state.video || encoding.width <= 0 || encoding.height <= 0 || encoding.frameRateNumerator <= 0 ||
        encoding.frameRateDenominator <= 0) {
        return AVERROR(EINVAL);
    }
    // x264 where the system has it (Debian's libavcodec does), any H.264 encoder otherwise.
    state.videoCodec = avcodec_find_encoder_by_name("libx264");
    if (state.videoCodec == nullptr) {
        state.videoCodec = avcodec_find_encoder(AV_CODEC_ID_H264);
    }
    if (state.videoCodec == nullptr) {
        return AVERROR_ENCODER_NOT_FOUND;
    }
    CodecPtr codec(avcodec_alloc_context3(state.videoCodec));
    // The format context owns the stream, so only the codec needs a guard here.
    AVStream* stream = avformat_new_stream(state.format.get(), nullptr);
    if (!codec || stream == nullptr) {
        return AVERROR(ENOMEM);
    }
    codec->width = encoding.width;
    codec->height = encoding.height;
    codec->time_base = kVideoTimeBase;
    codec->framerate = AVRational{encoding.frameRateNumerator, encoding.frameRateDenominator};
    codec->bit_rate = encoding.bitrate;
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->profile = FF_PROFILE_H264_MAIN;
    codec->thread_count = 0;
    // The frames are converted with BT.601 studio-range coefficients.
    codec->colorspace = AVCOL_SPC_SMPTE170M;
    codec->color_range = AVCOL_RANGE_MPEG;
    // MP4 keeps the codec's parameter sets in the file's header instead of in the picture data.
    // The flag must be set before the encoder is opened to have any effect.
    if ((state.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    stream->time_base = codec->time_base;
    state.video = std::move(codec);
    state.videoStream = stream;
    return 0;
}

// Opens the encoder and then copies its final parameters to the stream. This has to happen before
// beginWriting(), which puts them into the file's header.
int FfmpegSinkWriter::setVideoInputNv12() {
    State& state = *_state;
    if (!state.video) {
        return AVERROR(EINVAL);
    }
    const AVPixelFormat* formats = state.videoCodec->pix_fmts;
    // An encoder that publishes no format list is tried anyway, and avcodec_open2 then decides.
    bool takesNv12 = formats == nullptr;
    for (; formats != nullptr && *formats != AV_PIX_FMT_NONE; ++formats) {
        takesNv12 = takesNv12 || *formats == AV_PIX_FMT_NV12;
    }
    if (!takesNv12) {
        return AVERROR(EINVAL);
    }
    state.video->pix_fmt = AV_PIX_FMT_NV12;
    AVDictionary* options = nullptr;
    if (std::strcmp(state.videoCodec->name, "libx264") == 0) {
        // The user waits for the export before the video is sent; the
        // bitrate, not the preset, bounds the file's size.
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "profile", "main", 0);
    }
    int result = avcodec_open2(state.video.get(), state.videoCodec, &options);
    av_dict_free(&options);
    if (result < 0) {
        return result;
    }
    return avcodec_parameters_from_context(state.videoStream->codecpar, state.video.get());
}

// Sets up AAC for one or two channels. Like the video stream, it can be added once and stays
// closed until its input is set. The time base of 1/sampleRate makes each timestamp a count of
// samples.
int FfmpegSinkWriter::addAudioStream(const AudioEncoding& encoding) {
    State& state = *_state;
    if (state.audio || encoding.sampleRate <= 0 || encoding.channels < 1 || encoding.channels > 2) {
        return AVERROR(EINVAL);
    }
    state.audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (state.audioCodec == nullptr || state.audioCodec->sample_fmts == nullptr) {
        return AVERROR_ENCODER_NOT_FOUND;
    }
    CodecPtr codec(avcodec_alloc_context3(state.audioCodec));
    if (!codec) {
        return AVERROR(ENOMEM);
    }
    codec->sample_rate = encoding.sampleRate;
    codec->ch_layout = defaultLayout(encoding.channels);
    // The encoder's first listed format is taken, whatever it is; setAudioInputPcm() builds the
    // conversion to it from 16-bit PCM.
    codec->sample_fmt = state.audioCodec->sample_fmts[0];
    codec->bit_rate = encoding.bitrate;
    codec->time_base = AVRational{1, encoding.sampleRate};
    codec->profile = FF_PROFILE_AAC_LOW;
    if ((state.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVStream* stream = avformat_new_stream(state.format.get(), nullptr);
    if (stream == nullptr) {
        return AVERROR(ENOMEM);
    }
    stream->time_base = codec->time_base;
    state.audio = std::move(codec);
    state.audioStream = stream;
    return 0;
}

int FfmpegSinkWriter::setAudioInputPcm() {
    State& state = *_state;
    if (!state.audio) {
        return AVERROR(EINVAL);
    }
    // Opening comes first, because the encoder settles its frame size and the parameters copied
    // below only then.
    int result = avcodec_open2(state.audio.get(), state.audioCodec, nullptr);
    if (result < 0) {
        return result;
    }
    if ((result = avcodec_parameters_from_context(state.audioStream->codecpar, state.audio.get())) < 0) {
        return result;
    }
    SwrContext* converter = nullptr;
    // Rate and layout are the same on both sides, so only the sample format changes and a block of
    // 480 samples comes out as 480.
    result = swr_alloc_set_opts2(&converter, &state.audio->ch_layout, state.audio->sample_fmt,
                                 state.audio->sample_rate, &state.audio->ch_layout, AV_SAMPLE_FMT_S16,
                                 state.audio->sample_rate, 0, nullptr);
    state.audioConverter.reset(converter);
    if (result < 0 || !state.audioConverter || (result = swr_init(converter)) < 0) {
        return result < 0 ? result : AVERROR(ENOMEM);
    }
    // The FIFO grows when a write needs more room, so 4096 is only its starting size. Its presence
    // also tells beginWriting() that the sound input is ready.
    state.fifo.reset(av_audio_fifo_alloc(state.audio->sample_fmt, state.audio->ch_layout.nb_channels, 4096));
    if (!state.fifo) {
        return AVERROR(ENOMEM);
    }
    if (state.audio->frame_size > 0) {
        state.audioFrameSize = state.audio->frame_size;
    }
    return 0;
}

// Needs a video stream, and an audio stream, if added, must have been through setAudioInputPcm().
// The write calls are refused until this has succeeded, and so is a second call afterwards.
int FfmpegSinkWriter::beginWriting() {
    State& state = *_state;
    if (!state.video || state.headerWritten || (state.audio && !state.fifo)) {
        return AVERROR(EINVAL);
    }
    AVDictionary* options = nullptr;
    // The index goes first so that a player can start before the whole file is in.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int result = avformat_write_header(state.format.get(), &options);
    av_dict_free(&options);
    if (result < 0) {
        return result;
    }
    state.headerWritten = true;
    return 0;
}

// The input must hold width * height * 3 / 2 bytes with unpadded rows. It is copied, so the caller
// may reuse its memory on return, while the encoder keeps a reference to the copy for as long as
// it needs.
int FfmpegSinkWriter::writeVideo(const std::uint8_t* nv12, std::int64_t time, std::int64_t duration) {
    State& state = *_state;
    if (!state.headerWritten || state.finalized || nv12 == nullptr) {
        return AVERROR(EINVAL);
    }
    AVFrame& frame = *state.frame;
    av_frame_unref(&frame);
    frame.width = state.video->width;
    frame.height = state.video->height;
    frame.format = AV_PIX_FMT_NV12;
    const int width = frame.width;
    const int height = frame.height;
    // Rows aligned as av_frame_get_buffer aligns them, for the encoder's vector code.
    const int stride = FFALIGN(width, 64);
    const std::size_t lumaBytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    // The pool is made with the first frame, as the picture size stays fixed. At 1080 by 1920 the
    // stride is 1088, luma takes 2,088,960 bytes and chroma half of that, so each buffer has
    // 3,133,440 bytes plus 64 to spare.
    if (!state.picturePool) {
        state.picturePool.reset(av_buffer_pool_init(lumaBytes + lumaBytes / 2 + 64, av_buffer_alloc));
    }
    frame.buf[0] = state.picturePool ? av_buffer_pool_get(state.picturePool.get()) : nullptr;
    if (frame.buf[0] == nullptr) {
        return AVERROR(ENOMEM);
    }
    frame.data[0] = frame.buf[0]->data;
    frame.data[1] = frame.buf[0]->data + lumaBytes;
    frame.linesize[0] = stride;
    frame.linesize[1] = stride;
    av_image_copy_plane(frame.data[0], stride, nv12, width, width, height);
    // In the input, chroma starts after width * height bytes, in the copy after stride * height. A
    // chroma row is as wide as a luma row, since U and V alternate, but there are half as many
    // rows.
    av_image_copy_plane(frame.data[1], stride, nv12 + static_cast<std::ptrdiff_t>(width) * height, width,
                        width, height / 2);
    std::int64_t pts = av_rescale_q(time, kTickBase, state.video->time_base);
    // Ticks are finer than 1/90000 s, so close times can fall together: 0 and 50 ticks both give
    // 0, and the second frame is moved to 1. The encoder needs rising timestamps, and each frame
    // needs its own key in videoDurations.
    if (state.lastVideoPts != AV_NOPTS_VALUE && pts <= state.lastVideoPts) {
        pts = state.lastVideoPts + 1;
    }
    state.lastVideoPts = pts;
    frame.pts = pts;
    const std::int64_t ticks =
        std::max<std::int64_t>(av_rescale_q(duration, kTickBase, state.video->time_base), 1);
    state.videoDurations[pts] = ticks;
    const int sent = avcodec_send_frame(state.video.get(), &frame);
    av_frame_unref(&frame);
    // Draining after each frame keeps the encoder from refusing the next one with EAGAIN.
    return sent < 0 ? sent : state.drain(state.video.get(), state.videoStream, true);
}

// The frame count is in samples per channel of interleaved 16-bit PCM, so 480 stereo frames are
// 1920 bytes. It must fit an int, the type FFmpeg counts samples in.
int FfmpegSinkWriter::writeAudio(const std::uint8_t* pcm, std::int64_t frames, std::int64_t time) {
    State& state = *_state;
    if (!state.headerWritten || state.finalized || !state.audio || pcm == nullptr || frames <= 0 ||
        frames > INT32_MAX) {
        return AVERROR(EINVAL);
    }
    // Only the first block's time is used; later blocks are placed by count, right behind the
    // sound before them.
    if (state.nextAudioPts == AV_NOPTS_VALUE) {
        state.nextAudioPts = av_rescale_q(time, kTickBase, state.audio->time_base);
    }
    const int count = static_cast<int>(frames);
    AVFrame& planar = *state.frame;
    av_frame_unref(&planar);
    planar.nb_samples = count;
    planar.format = state.audio->sample_fmt;
    if (int result = av_channel_layout_copy(&planar.ch_layout, &state.audio->ch_layout); result < 0) {
        return result;
    }
    if (int result = av_frame_get_buffer(&planar, 0); result < 0) {
        return result;
    }
    const std::uint8_t* input[1] = {pcm};
    const int converted = swr_convert(state.audioConverter.get(), planar.extended_data, count, input, count);
    int result = converted < 0
                     ? converted
                     : av_audio_fifo_write(state.fifo.get(), reinterpret_cast<void**>(planar.extended_data),
                                           converted);
    av_frame_unref(&planar);
    if (result < 0) {
        return result;
    }
    // The encoder takes frames of a fixed size. With 1024, blocks of 480 bring the FIFO to 1440 at
    // the third one; one frame goes out, and 416 samples wait for the next call or finalize().
    while (av_audio_fifo_size(state.fifo.get()) >= state.audioFrameSize) {
        if ((result = state.encodeAudio(state.audioFrameSize)) < 0) {
            return result;
        }
    }
    return 0;
}

// Empties the sound, then the pictures, then writes the trailer and closes the file. Dropping the
// writer without this call closes the file without its trailer, as the destructor does not
// finalize.
int FfmpegSinkWriter::finalize() {
    State& state = *_state;
    if (!state.headerWritten || state.finalized) {
        return AVERROR(EINVAL);
    }
    int result = 0;
    if (state.audio) {
        if (const int left = av_audio_fifo_size(state.fifo.get());
            left > 0 && state.nextAudioPts != AV_NOPTS_VALUE) {
            // An encoder with a fixed frame size accepts a shorter frame only as the last one, so
            // the remainder goes out here, directly before the null frame that flushes the
            // encoder.
            result = state.encodeAudio(left);
        }
        if (result >= 0 && (result = avcodec_send_frame(state.audio.get(), nullptr)) >= 0) {
            result = state.drain(state.audio.get(), state.audioStream, false);
        }
        if (result < 0) {
            return result;
        }
    }
    // The null frame makes the encoder give out the pictures it held back, and these must be in
    // the file before the trailer is written.
    if ((result = avcodec_send_frame(state.video.get(), nullptr)) < 0 ||
        (result = state.drain(state.video.get(), state.videoStream, true)) < 0) {
        return result;
    }
    if ((result = av_write_trailer(state.format.get())) < 0) {
        return result;
    }
    state.finalized = true;
    // Closing writes out bytes still buffered, so a full disk may show up only in this result. It
    // also nulls pb, which OutputFreer checks.
    return avio_closep(&state.format->pb);
}

namespace {

class FfmpegBackend final : public MediaBackend {
public:
    int openReader(const QString& path, std::unique_ptr<SourceReader>& reader) override {
        return FfmpegSourceReader::open(path, reader);
    }
    int createWriter(const QString& path, std::unique_ptr<SinkWriter>& writer) override {
        return FfmpegSinkWriter::create(path, writer);
    }
    QImage readVideoFrame(const QString& path, QSize bound, std::optional<std::int64_t> positionMs) override {
        // The qualifier is needed: without it the name would find this member function, which
        // would then call itself.
        return host::readVideoFrame(path, bound, positionMs);
    }
};

}  // namespace

// One object, built on the first call, serves the whole process; C++ runs that construction once
// even if several threads arrive together.
MediaBackend& ffmpegBackend() {
    // Holds nothing: every reader and writer owns its own FFmpeg objects.
    static FfmpegBackend backend;
    return backend;
}

}  // namespace corvena::host::media

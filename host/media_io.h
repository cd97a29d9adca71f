#pragma once

#include <cstdint>
#include <optional>

// The media layer the video editor decodes and encodes through (FFmpeg's,
// behind `MediaBackend`). Times are in ticks of 100 nanoseconds from the
// start of the file. Results are FFmpeg error codes: negative means failure.
namespace corvena::host::media {

struct VideoStreamFormat {
    std::int32_t width = 0;  // coded size
    std::int32_t height = 0;
    std::int32_t rotation = 0;  // clockwise degrees that stand the picture upright, as stored
    std::int32_t frameRateNumerator = 0;
    std::int32_t frameRateDenominator = 0;
};

struct AudioStreamFormat {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
};

// The layout of decoded video after `SourceReader::setVideoOutputBgra` (or, with
// `setVideoOutputNv12`, of the NV12 frames: `stride` is then the width).
struct FrameLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;  // bytes from one row to the next

    friend bool operator==(const FrameLayout&, const FrameLayout&) = default;
};

enum class StreamKind { Video, Audio };
enum class ReadFrom { Any, Video, Audio };

// One read: a decoded block, or the end of a stream. The data stays valid
// until the next read.
struct Sample {
    StreamKind stream = StreamKind::Video;
    bool endOfStream = false;
    bool layoutChanged = false;  // video: `layout` differs from the previous frame's
    const std::uint8_t* data = nullptr;
    std::int64_t time = 0;
    std::int64_t duration = 0;    // 0 when the file does not say
    FrameLayout layout;           // video: rows of BGRA (the fourth byte carries nothing), or NV12
    std::int64_t byteLength = 0;  // audio: interleaved 16-bit PCM
};

// Reads one local file; made by `MediaBackend::openReader`.
class SourceReader {
public:
    virtual ~SourceReader() = default;

    virtual std::optional<VideoStreamFormat> videoFormat() const = 0;
    virtual std::optional<AudioStreamFormat> audioFormat() const = 0;
    // 0 when the file does not say.
    virtual std::int64_t duration() const = 0;

    // Decoded video comes as BGRA frames of the coded size.
    virtual int setVideoOutputBgra(FrameLayout& layout) = 0;
    // Decoded video comes as NV12 frames of `width` × `height` (both even),
    // scaled and converted in one pass: width × height luma bytes, then the
    // interleaved chroma rows, whatever the coded size of each frame.
    virtual int setVideoOutputNv12(std::int32_t width, std::int32_t height) = 0;
    // Decoded sound comes as interleaved 16-bit PCM at this rate and channel count.
    virtual int setAudioOutputPcm(std::int32_t sampleRate, std::int32_t channels) = 0;
    // Only selected streams are decoded and read.
    virtual void selectStreams(bool video, bool audio) = 0;
    // Reading goes on from the last key frame at or before `time`.
    virtual int seek(std::int64_t time) = 0;
    virtual int read(ReadFrom from, Sample& sample) = 0;
};

struct VideoEncoding {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t bitrate = 0;
    std::int32_t frameRateNumerator = 30;
    std::int32_t frameRateDenominator = 1;
};

struct AudioEncoding {
    std::int32_t sampleRate = 48000;
    std::int32_t channels = 2;
    std::int64_t bitrate = 128'000;
};

// Writes an MP4 file with one H.264 video stream (fed NV12) and, optionally,
// one AAC stream (fed interleaved 16-bit PCM); made by
// `MediaBackend::createWriter`. The file exists from then on; a writer
// destroyed before `finalize` leaves it incomplete.
class SinkWriter {
public:
    virtual ~SinkWriter() = default;

    virtual int addVideoStream(const VideoEncoding& encoding) = 0;
    // Starts the H.264 encoder for NV12 frames of the stream's size.
    virtual int setVideoInputNv12() = 0;
    virtual int addAudioStream(const AudioEncoding& encoding) = 0;
    // Starts the AAC encoder for 16-bit PCM.
    virtual int setAudioInputPcm() = 0;
    virtual int beginWriting() = 0;
    // `nv12`: width × height luma bytes, then the interleaved chroma rows.
    virtual int writeVideo(const std::uint8_t* nv12, std::int64_t time, std::int64_t duration) = 0;
    virtual int writeAudio(const std::uint8_t* pcm, std::int64_t frames, std::int64_t time) = 0;
    // Drains the encoders and completes the file.
    virtual int finalize() = 0;
};

}  // namespace corvena::host::media

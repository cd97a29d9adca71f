#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// The media layer the video editor decodes and encodes through, over FFmpeg.
// Times are in ticks of 100 nanoseconds from the start of the file. Results
// are FFmpeg error codes: negative means failure.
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

// Reads one local file.
class SourceReader {
public:
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Opens a local file; only the file itself is read, never what it refers to.
    static int open(const QString& path, std::unique_ptr<SourceReader>& reader);

    std::optional<VideoStreamFormat> videoFormat() const;
    std::optional<AudioStreamFormat> audioFormat() const;
    // 0 when the file does not say.
    std::int64_t duration() const;

    // Decoded video comes as BGRA frames of the coded size.
    int setVideoOutputBgra(FrameLayout& layout);
    // Decoded video comes as NV12 frames of `width` × `height` (both even),
    // scaled and converted in one pass: width × height luma bytes, then the
    // interleaved chroma rows, whatever the coded size of each frame.
    int setVideoOutputNv12(std::int32_t width, std::int32_t height);
    // Decoded sound comes as interleaved 16-bit PCM at this rate and channel count.
    int setAudioOutputPcm(std::int32_t sampleRate, std::int32_t channels);
    // Only selected streams are decoded and read.
    void selectStreams(bool video, bool audio);
    // Reading goes on from the last key frame at or before `time`.
    int seek(std::int64_t time);
    int read(ReadFrom from, Sample& sample);

private:
    struct State;
    explicit SourceReader(std::unique_ptr<State> state);
    std::unique_ptr<State> _state;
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
// one AAC stream (fed interleaved 16-bit PCM). The file exists from `create`
// on; a writer destroyed before `finalize` leaves it incomplete.
class SinkWriter {
public:
    ~SinkWriter();
    SinkWriter(const SinkWriter&) = delete;
    SinkWriter& operator=(const SinkWriter&) = delete;

    static int create(const QString& path, std::unique_ptr<SinkWriter>& writer);

    int addVideoStream(const VideoEncoding& encoding);
    // Starts the H.264 encoder for NV12 frames of the stream's size.
    int setVideoInputNv12();
    int addAudioStream(const AudioEncoding& encoding);
    // Starts the AAC encoder for 16-bit PCM.
    int setAudioInputPcm();
    int beginWriting();
    // `nv12`: width × height luma bytes, then the interleaved chroma rows.
    int writeVideo(const std::uint8_t* nv12, std::int64_t time, std::int64_t duration);
    int writeAudio(const std::uint8_t* pcm, std::int64_t frames, std::int64_t time);
    // Drains the encoders and completes the file.
    int finalize();

private:
    struct State;
    explicit SinkWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> _state;
};

}  // namespace corvena::host::media

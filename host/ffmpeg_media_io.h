#pragma once

#include <QString>
#include <memory>

#include "host/media_backend.h"
#include "host/media_io.h"

// The media layer over FFmpeg: what the media module and the thumbnail
// helper link, and what the tests use in place of the loaded module.
namespace corvena::host::media {

class FfmpegSourceReader final : public SourceReader {
public:
    ~FfmpegSourceReader() override;

    static int open(const QString& path, std::unique_ptr<SourceReader>& reader);

    std::optional<VideoStreamFormat> videoFormat() const override;
    std::optional<AudioStreamFormat> audioFormat() const override;
    std::int64_t duration() const override;
    int setVideoOutputBgra(FrameLayout& layout) override;
    int setVideoOutputNv12(std::int32_t width, std::int32_t height) override;
    int setAudioOutputPcm(std::int32_t sampleRate, std::int32_t channels) override;
    void selectStreams(bool video, bool audio) override;
    int seek(std::int64_t time) override;
    int read(ReadFrom from, Sample& sample) override;

private:
    struct State;
    explicit FfmpegSourceReader(std::unique_ptr<State> state);
    std::unique_ptr<State> _state;
};

class FfmpegSinkWriter final : public SinkWriter {
public:
    ~FfmpegSinkWriter() override;

    static int create(const QString& path, std::unique_ptr<SinkWriter>& writer);

    int addVideoStream(const VideoEncoding& encoding) override;
    int setVideoInputNv12() override;
    int addAudioStream(const AudioEncoding& encoding) override;
    int setAudioInputPcm() override;
    int beginWriting() override;
    int writeVideo(const std::uint8_t* nv12, std::int64_t time, std::int64_t duration) override;
    int writeAudio(const std::uint8_t* pcm, std::int64_t frames, std::int64_t time) override;
    int finalize() override;

private:
    struct State;
    explicit FfmpegSinkWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> _state;
};

// The backend over the FFmpeg linked into this binary; it lives as long as the process.
MediaBackend& ffmpegBackend();

}  // namespace corvena::host::media

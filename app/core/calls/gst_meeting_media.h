#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <set>

#include "core/calls/gst_pipeline.h"
#include "core/calls/rtc_engine.h"

namespace corvena::calls::meeting_media {

enum class SendKind { microphone, camera, screen };

// Where one participant receives another's media: RTP ports on 127.0.0.1.
struct ReceivePorts {
    quint16 audioPort = 0;
    quint16 videoPort = 0;
    quint16 screenPort = 0;
};

// What a sender captures. An empty `description` picks the stand-in: a tone,
// a moving pattern or a solid colour.
struct SendSource {
    QString description;  // a GStreamer source (pulsesrc, v4l2src ..., ximagesrc ...)
    int toneHertz = 440;
    QString pattern = QStringLiteral("ball");
    std::optional<quint32> solidColour;
    int width = 320;
    int height = 240;
    int frameRate = 15;
    int bitrate = 400'000;  // bits per second of the encoder
};

// One local track sent to every subscriber of the room: the capture, an
// encoder (Opus or VP8) and a UDP sink that sends to loopback ports only.
// Video senders also feed a local preview.
class MediaSender {
public:
    MediaSender(SendKind kind, SendSource source, VideoFeed* preview);
    ~MediaSender();
    MediaSender(const MediaSender&) = delete;
    MediaSender& operator=(const MediaSender&) = delete;

    SendKind kind() const { return _kind; }
    void setMuted(bool muted);
    bool muted() const { return _muted; }
    // Sends to exactly these loopback ports from now on.
    void setTargets(const std::set<quint16>& ports);
    void setBitrate(int bitsPerSecond);
    // The error of the pipeline's bus, if one came.
    std::optional<QString> takeError();

private:
    SendKind _kind;
    gst::Pipeline _pipeline;
    std::set<quint16> _targets;
    bool _muted = false;
};

// The media of one remote participant: audio, camera and screen on three
// loopback ports, decoded into two feeds and an audio level.
class MediaReceiver {
public:
    MediaReceiver();
    ~MediaReceiver();
    MediaReceiver(const MediaReceiver&) = delete;
    MediaReceiver& operator=(const MediaReceiver&) = delete;

    ReceivePorts ports() const { return _ports; }
    VideoFeed* camera() { return &_camera; }
    VideoFeed* screen() { return &_screen; }
    std::uint64_t audioSamples() const { return _samples.load(); }
    // The loudest sample since the last call, 0 to 32767.
    int takeAudioPeak() { return _peak.exchange(0); }

    // Called from a streaming thread.
    void audioArrived(const qint16* samples, std::size_t count);

private:
    using Pipeline = gst::Pipeline;
    ReceivePorts _ports;
    VideoFeed _camera;
    VideoFeed _screen;
    Pipeline _audio;
    Pipeline _video;
    Pipeline _screenVideo;
    std::atomic<std::uint64_t> _samples{0};
    std::atomic<int> _peak{0};
};

// Initialises the media framework; throws RtcException when an element is missing.
void requireMedia();

}  // namespace corvena::calls::meeting_media

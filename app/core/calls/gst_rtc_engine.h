#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "core/calls/rtc_engine.h"
#include "core/calls/rtc_signalling.h"

namespace corvena::calls {

struct GstRtcEngineOptions {
    // Makes the engine's link to its channel's members; required.
    std::function<std::unique_ptr<RtcSignalling>()> signalling;
    // Plays received audio on the default output when one is running;
    // otherwise it is only decoded (and counted).
    bool playAudio = true;
    // The first camera and the default microphone when present; a moving
    // test pattern and a tone otherwise (as under Xvfb).
    bool useDevices = true;
    QString pattern = QStringLiteral("ball");
    // A solid picture of this colour (0xRRGGBB) instead of the pattern.
    std::optional<quint32> solidColour;
    int toneHertz = 440;
};

// The media engine on GStreamer: Opus audio and VP8 video over RTP between
// the members of a channel, on loopback UDP only (it binds 127.0.0.1 and
// sends nowhere else). Built for one-to-one calls: all remote media arrives
// on one pair of ports and is shown as the one remote user's.
class GstRtcEngine final : public RtcEngine {
    Q_OBJECT

public:
    explicit GstRtcEngine(GstRtcEngineOptions options, QObject* parent = nullptr);
    ~GstRtcEngine() override;

    QCoro::Task<> initialize(RtcEngineContext context) override;
    QCoro::Task<> release() override;
    void registerEventHandler(RtcEventHandler handler) override;

    QCoro::Task<> enableAudio() override;
    QCoro::Task<> muteLocalAudioStream(bool muted) override;
    QCoro::Task<> enableVideo() override;
    QCoro::Task<> startPreview() override;
    QCoro::Task<> enableLocalVideo(bool enabled) override;
    QCoro::Task<> setDefaultAudioRouteToSpeakerphone(bool speaker) override;
    QCoro::Task<> setEnableSpeakerphone(bool speaker) override;
    QCoro::Task<> switchCamera() override;

    QCoro::Task<> joinChannel(QString token, QString channel, std::uint32_t uid,
                              ChannelMediaOptions options) override;
    QCoro::Task<> updateChannelMediaOptions(ChannelMediaOptions options) override;
    QCoro::Task<> renewToken(QString token) override;
    QCoro::Task<> leaveChannel() override;

    VideoFeed* localVideo() override { return &_localFeed; }
    VideoFeed* remoteVideo(std::uint32_t uid) override;

    // What arrived from the other side, for diagnostics and tests.
    std::uint64_t receivedAudioSamples() const { return _audioSamples.load(); }
    // The loudest received sample, 0 to 32767.
    int receivedAudioPeak() const { return _audioPeak.load(); }
    // Pipelines that run now (0 after leave and release).
    int runningPipelines() const;

    // Called from the streaming threads.
    void audioArrived(const qint16* samples, std::size_t count);

private:
    struct Pipelines;

    void requireInitialized() const;
    void buildReceivers();
    void buildSenders();
    void applyPublishing();
    void addPeer(std::uint32_t uid, MediaEndpoint endpoint);
    void removePeer(std::uint32_t uid, bool quit);
    void stopAll();
    void pollBuses();
    void remoteFrameArrived(VideoFrame frame);

    GstRtcEngineOptions _options;
    std::unique_ptr<Pipelines> _pipes;
    RtcEventHandler _handler;
    std::unique_ptr<RtcSignalling> _signalling;
    bool _initialized = false;
    bool _released = false;
    bool _audioEnabled = false;
    bool _videoEnabled = false;
    bool _localVideoEnabled = true;
    bool _microphoneMuted = false;
    bool _previewing = false;
    bool _joined = false;
    ChannelMediaOptions _media;
    QString _channel;
    std::uint32_t _uid = 0;
    std::map<std::uint32_t, MediaEndpoint> _peers;
    std::optional<std::uint32_t> _remoteUid;
    bool _remoteDecoding = false;
    VideoFeed _localFeed;
    std::map<std::uint32_t, std::unique_ptr<VideoFeed>> _remoteFeeds;
    std::atomic<std::uint64_t> _audioSamples{0};
    std::atomic<int> _audioPeak{0};
};

}  // namespace corvena::calls

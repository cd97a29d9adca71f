#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "core/calls/gst_media_engine.h"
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
class GstRtcEngine final : public GstMediaEngine {
    Q_OBJECT

public:
    explicit GstRtcEngine(GstRtcEngineOptions options, QObject* parent = nullptr);
    ~GstRtcEngine() override;

    QCoro::Task<> initialize(RtcEngineContext context) override;
    QCoro::Task<> release() override;

    QCoro::Task<> joinChannel(QString token, QString channel, std::uint32_t uid,
                              ChannelMediaOptions options) override;
    QCoro::Task<> updateChannelMediaOptions(ChannelMediaOptions options) override;
    QCoro::Task<> renewToken(QString token) override;
    QCoro::Task<> leaveChannel() override;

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

    void buildReceivers();
    void buildSenders();
    void applyPublishing() override;
    void previewLocalMedia() override;
    QCoro::Task<> announceMute(bool audio, bool muted) override;
    void addPeer(std::uint32_t uid, MediaEndpoint endpoint);
    void removePeer(std::uint32_t uid, bool quit);
    void stopAll();
    void pollBuses();
    void remoteFrameArrived(VideoFrame frame);

    GstRtcEngineOptions _options;
    std::unique_ptr<Pipelines> _pipes;
    std::unique_ptr<RtcSignalling> _signalling;
    bool _previewing = false;
    std::map<std::uint32_t, MediaEndpoint> _peers;
    std::optional<std::uint32_t> _remoteUid;
    bool _remoteDecoding = false;
    std::atomic<std::uint64_t> _audioSamples{0};
    std::atomic<int> _audioPeak{0};
};

}  // namespace corvena::calls

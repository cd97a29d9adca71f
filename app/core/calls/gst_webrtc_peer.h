#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/calls/gst_pipeline.h"
#include "core/calls/meeting_link_quality.h"
#include "core/calls/rtc_engine.h"
#include "core/calls/simulcast_offer.h"

typedef struct _GstPad GstPad;

namespace corvena::calls {

// How a peer connection finds its way to the media server.
struct WebRtcIce {
    // "stun://host:port"
    QString stunServer;
    // "turn://user:password@host:port"
    QStringList turnServers;
    // Only these local addresses are gathered ("127.0.0.1" keeps media on
    // loopback); every interface when empty.
    QStringList localAddresses;
    // Only relayed candidates (through TURN).
    bool relayOnly = false;
};

// One copy of a published picture: its size, frame rate and bitrate.
struct VideoLayer {
    int width = 0;
    int height = 0;
    int framesPerSecond = 0;
    int kilobits = 0;
    bool operator==(const VideoLayer&) const = default;
};

// What a publishing peer sends.
struct PublishedMedia {
    // Raw audio and raw video, as pipeline descriptions.
    QString audioSource;
    QString videoSource;
    // An audio-only call sends no video stream.
    bool video = true;
    int width = 320;
    int height = 240;
    int framesPerSecond = 15;
    int videoKilobits = 600;
    // A smaller copy of the picture sent beside it (simulcast), for receivers
    // that show it small; the media server forwards one of the two to each.
    std::optional<VideoLayer> lowLayer;
    // The offer also names VP8, which the media server may take in place of H.264.
    bool backupCodec = false;
    // Echo cancellation against what this probe hears (GstSpeaker::probeName),
    // with noise suppression; none when empty.
    QString echoProbe;
};

// The one loudspeaker of an engine: every remote member's audio is mixed and
// played through the echo canceller's probe, so that the microphone's
// canceller knows what the speakers play.
class GstSpeaker {
public:
    // Throws RtcException when no output can be opened.
    GstSpeaker();
    ~GstSpeaker();
    GstSpeaker(const GstSpeaker&) = delete;
    GstSpeaker& operator=(const GstSpeaker&) = delete;

    const QString& probeName() const { return _probe; }
    // A new input for decoded S16 mono 48 kHz audio; owned by the speaker.
    GstElement* addInput();
    void removeInput(GstElement* input);

private:
    QString _probe;
    gst::Pipeline _pipeline;
};

enum class PeerState { connecting, connected, disconnected, failed, closed };

// What one peer connection's RTP statistics say.
struct PeerStatistics {
    LinkReading link;
    // Keyframe requests the far end sent for this peer's video.
    std::uint64_t keyFramesAsked = 0;
};

// One WebRTC peer connection on GStreamer's webrtcbin: a publisher sends one
// audio (Opus with in-band FEC) and one video stream (H.264, VP8 where no
// H.264 encoder is installed), or two copies of the video on SSRCs of their
// own when it has a low layer, and takes no media; a subscriber takes the
// streams the media server offers and decodes them. ICE runs on libnice, the
// media on DTLS-SRTP; NACK and PLI are negotiated for video.
// The callbacks run on the thread that made the peer.
class GstWebRtcPeer final : public QObject {
    Q_OBJECT

public:
    enum class Role { publisher, subscriber };

    // Throws RtcException (kMediaPipeline) when the pipeline cannot be made.
    // A subscriber plays its audio into `speakerInput` (GstSpeaker::addInput) when given.
    GstWebRtcPeer(Role role, const WebRtcIce& ice, const PublishedMedia& media = {},
                  GstElement* speakerInput = nullptr, QObject* parent = nullptr);
    ~GstWebRtcPeer() override;

    // Publisher: the local offer (set as the local description); with a low
    // layer the text names both copies of the video as one simulcast stream.
    QString offer();
    void acceptAnswer(const QString& sdp);
    // Subscriber: the answer to the media server's offer.
    QString answer(const QString& offerSdp);
    void addRemoteCandidate(int mline, const QString& candidate);
    // The servers the media server's room names; before the first offer or answer.
    void applyIce(const WebRtcIce& ice);

    // Asks for the RTP statistics (webrtcbin's get-stats) without waiting for
    // them: `done` runs later on the peer's thread, through its event loop,
    // with what webrtcbin answered (nothing measured when it failed), and
    // never once the peer is gone. `done` may be dropped uncalled on another thread.
    void readStatistics(std::function<void(const PeerStatistics&)> done);

    void setAudioMuted(bool muted);
    // Video goes out black until sending is turned on.
    void setVideoSending(bool sending);

    std::function<void(int mline, const QString& candidate)> onCandidate;
    std::function<void(PeerState state)> onState;
    // Decoded remote pictures (subscriber) or the local picture (publisher).
    std::function<void(VideoFrame frame)> onFrame;

    std::uint64_t audioSamples() const { return _audioSamples.load(); }
    // RTP bytes of video received so far.
    std::uint64_t videoBytes() const { return _videoBytes.load(); }
    int audioPeak() const { return _audioPeak.load(); }
    PeerState state() const { return _state; }
    // The name of the video encoder in use, for diagnostics.
    static QString videoEncoder();

private:
    void connectSignals();
    void stateArrived(int connectionState);
    void padAdded(GstPad* pad);
    void decodedPad(GstPad* pad);
    void audioArrived(const qint16* samples, std::size_t count);
    void blackWhileStopped();
    void preferSentCodec();

    struct StatisticsRelay;

    gst::Pipeline _pipeline;
    GstElement* _webrtc = nullptr;  // owned by the pipeline
    Role _role;
    GstElement* _speakerInput = nullptr;
    PeerState _state = PeerState::connecting;
    std::atomic<std::uint64_t> _audioSamples{0};
    std::atomic<int> _audioPeak{0};
    std::atomic<std::uint64_t> _videoBytes{0};
    std::atomic<bool> _videoStopped{true};
    // The SSRCs of the two copies of the video; none without a low layer.
    std::optional<SimulcastSsrcs> _simulcast;
    bool _backupCodec = false;
    std::shared_ptr<StatisticsRelay> _statisticsRelay;
};

}  // namespace corvena::calls

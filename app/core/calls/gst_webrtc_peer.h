#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "core/calls/gst_pipeline.h"
#include "core/calls/rtc_engine.h"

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
    // Echo cancellation and noise suppression on a microphone.
    bool echoCancellation = false;
};

enum class PeerState { connecting, connected, disconnected, failed, closed };

// One WebRTC peer connection on GStreamer's webrtcbin: a publisher sends one
// audio (Opus with in-band FEC) and one video stream (H.264, VP8 where no
// H.264 encoder is installed) and takes no media; a subscriber takes the
// streams the media server offers and decodes them. ICE runs on libnice, the
// media on DTLS-SRTP; NACK and PLI are negotiated for video.
// The callbacks run on the thread that made the peer.
class GstWebRtcPeer final : public QObject {
    Q_OBJECT

public:
    enum class Role { publisher, subscriber };

    // Throws RtcException (kMediaPipeline) when the pipeline cannot be made.
    GstWebRtcPeer(Role role, const WebRtcIce& ice, const PublishedMedia& media = {}, bool playAudio = false,
                  QObject* parent = nullptr);
    ~GstWebRtcPeer() override;

    // Publisher: the local offer (set as the local description).
    QString offer();
    void acceptAnswer(const QString& sdp);
    // Subscriber: the answer to the media server's offer.
    QString answer(const QString& offerSdp);
    void addRemoteCandidate(int mline, const QString& candidate);
    // The servers the media server's room names; before the first offer or answer.
    void applyIce(const WebRtcIce& ice);

    void setAudioMuted(bool muted);
    void setVideoSending(bool sending);

    std::function<void(int mline, const QString& candidate)> onCandidate;
    std::function<void(PeerState state)> onState;
    // Decoded remote pictures (subscriber) or the local picture (publisher).
    std::function<void(VideoFrame frame)> onFrame;

    std::uint64_t audioSamples() const { return _audioSamples.load(); }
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

    gst::Pipeline _pipeline;
    GstElement* _webrtc = nullptr;  // owned by the pipeline
    Role _role;
    bool _playAudio = false;
    PeerState _state = PeerState::connecting;
    std::atomic<std::uint64_t> _audioSamples{0};
    std::atomic<int> _audioPeak{0};
};

}  // namespace corvena::calls

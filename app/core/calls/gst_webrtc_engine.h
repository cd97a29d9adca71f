#pragma once

#include <QJsonObject>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>

#include "core/calls/gst_published_media.h"
#include "core/calls/gst_webrtc_peer.h"
#include "core/calls/janus_client.h"
#include "core/calls/media_route.h"
#include "core/calls/published_media_options.h"
#include "core/calls/rtc_engine.h"

namespace corvena::calls {

struct GstWebRtcEngineOptions : PublishedMediaOptions {
    // Where a channel's media go; required.
    MediaRouteLookup routes;
};

// The media engine on WebRTC through the media server: the channel is a room
// on the server; this member publishes its audio and camera once and takes
// each other member's streams through a subscription of its own. The room's
// events say who came, muted, quit (its last word was that it leaves) or was
// lost (its session or connection ended without one).
class GstWebRtcEngine final : public RtcEngine {
    Q_OBJECT

public:
    explicit GstWebRtcEngine(GstWebRtcEngineOptions options, QObject* parent = nullptr);
    ~GstWebRtcEngine() override;

    QCoro::Task<> initialize(RtcEngineContext context) override;
    QCoro::Task<> release() override;

    QCoro::Task<> joinChannel(QString token, QString channel, std::uint32_t uid,
                              ChannelMediaOptions options) override;
    QCoro::Task<> updateChannelMediaOptions(ChannelMediaOptions options) override;
    QCoro::Task<> renewToken(QString token) override;
    QCoro::Task<> leaveChannel() override;

    void registerEventHandler(RtcEventHandler handler) override;
    QCoro::Task<> enableAudio() override;
    QCoro::Task<> muteLocalAudioStream(bool muted) override;
    QCoro::Task<> enableVideo() override;
    QCoro::Task<> startPreview() override;
    QCoro::Task<> enableLocalVideo(bool enabled) override;
    QCoro::Task<> setDefaultAudioRouteToSpeakerphone(bool speaker) override;
    QCoro::Task<> setEnableSpeakerphone(bool speaker) override;
    QCoro::Task<> switchCamera() override;

    VideoFeed* localVideo() override { return &_localFeed; }
    VideoFeed* remoteVideo(std::uint32_t uid) override;

    // What arrived from the others, for diagnostics and tests.
    std::uint64_t receivedAudioSamples() const;
    int receivedAudioPeak() const;
    // Peer connections that run now (0 after leave and release).
    int runningPipelines() const;
    // The publishing connection's state.
    std::optional<PeerState> publisherState() const;

private:
    struct Member {
        std::uint32_t uid = 0;
        bool audioMuted = false;
        bool videoMuted = false;
        bool leaving = false;
        qint64 handle = 0;
        GstElement* speakerInput = nullptr;  // owned by the speaker
        std::unique_ptr<GstWebRtcPeer> peer;
        bool decoding = false;
    };

    void requireInitialized() const;
    bool broadcaster() const;
    PublishedMedia publishedMedia();
    // Tells the handler, on the next turn, which asked-for device this machine lacks.
    void tellMissingDevices();
    WebRtcIce ice() const;
    void ensurePublisherPeer();
    QCoro::Task<> publish();
    // Starts, pauses or stops the local senders after a switch changed.
    void applyPublishing();
    QJsonObject display() const;
    QCoro::Task<> announce();
    void roomEvent(qint64 handle, const QJsonObject& data);
    void publishersListed(const std::vector<JanusMember>& publishers);
    void noteDisplay(const QString& id, const QString& display, bool announceChanges);
    QCoro::Task<> subscribe(QString id);
    void removeMember(const QString& id);
    void publisherStateChanged(PeerState state);
    void connectionState(ConnectionState state, ConnectionReason reason);
    void mediaLost();
    void stopAll();
    void dropMember(Member& member);

    GstWebRtcEngineOptions _options;
    RtcEventHandler _handler;
    bool _initialized = false;
    bool _released = false;
    bool _audioEnabled = false;
    bool _videoEnabled = false;
    bool _localVideoEnabled = true;
    bool _microphoneMuted = false;
    bool _joined = false;
    ChannelMediaOptions _media;
    QString _channel;
    std::uint32_t _uid = 0;
    VideoFeed _localFeed;
    std::map<std::uint32_t, std::unique_ptr<VideoFeed>> _remoteFeeds;
    SpeakerOnDemand _speaker{_options.playAudio};
    std::unique_ptr<JanusClient> _janus;
    std::unique_ptr<GstWebRtcPeer> _publisher;
    qint64 _publisherHandle = 0;
    bool _published = false;
    bool _quitting = false;
    bool _missingMicrophone = false;
    bool _missingCamera = false;
    std::optional<ConnectionState> _reported;
    MediaRoute _route;
    QString _token;
    std::map<QString, Member> _members;
};

}  // namespace corvena::calls

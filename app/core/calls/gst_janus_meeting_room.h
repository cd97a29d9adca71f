#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/calls/gst_published_media.h"
#include "core/calls/gst_webrtc_peer.h"
#include "core/calls/janus_client.h"
#include "core/calls/livekit_room.h"
#include "core/calls/media_route.h"
#include "core/calls/meeting_link_quality.h"
#include "core/calls/published_media_options.h"
#include "core/calls/room_service_link.h"

namespace corvena::calls {

struct JanusMeetingRoomOptions : PublishedMediaOptions {
    // The capture of a desktop source id ("screen:0", "window:XID"); empty
    // when the id is unknown, and then a stand-in pattern is shared.
    std::function<QString(const QString& sourceId, double frameRate)> screenCapture;
    // How the socket to the room service waits, opens again and gives up.
    RoomLinkTimings roomLink;
    // How often the peer connections' statistics are read for the connection quality.
    std::chrono::milliseconds qualityInterval{2000};
    // How long one reading waits for the peer connections to answer.
    std::chrono::milliseconds qualityAnswerTime{1000};
};

// A participant's published video as the media server describes it.
struct JanusPublishedVideo {
    QString codec;           // "h264", "vp8"
    bool simulcast = false;  // arrives as copies of several sizes
};

// A meeting room on the media server (Janus VideoRoom). The room service
// behind the room URL checks the token, names this participant and hands out
// the media server, the room and a token that opens only that room. This
// member publishes its microphone and camera once, through one peer
// connection, and takes each other publisher through a subscription of its
// own. Published sources and mute states travel in the publisher's display;
// active speakers come from the server's talking events. A shared screen is a
// second publisher whose display names the member; the others take it as the
// member's screenShare track. With the room options' simulcast layers a
// camera or share larger than its layer also goes out as that smaller copy;
// the others take the full picture unless they ask for the smaller one.
class JanusMeetingRoom final : public QObject, public livekit::Room {
    Q_OBJECT

public:
    explicit JanusMeetingRoom(livekit::RoomOptions roomOptions, JanusMeetingRoomOptions options = {},
                              QObject* parent = nullptr);
    ~JanusMeetingRoom() override;

    QCoro::Task<> connect(QString url, QString token) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> dispose() override;
    livekit::ConnectionState connectionState() const override { return _state; }
    std::shared_ptr<livekit::RoomListener> createListener() override;
    std::shared_ptr<livekit::LocalParticipant> localParticipant() const override;
    std::vector<std::shared_ptr<livekit::RemoteParticipant>> remoteParticipants() const override;

    std::optional<QString> selectedAudioInputId() const override { return _audioInput; }
    std::optional<QString> selectedAudioOutputId() const override { return _audioOutput; }
    std::optional<QString> selectedVideoInputId() const override { return _videoInput; }
    QCoro::Task<> setAudioInputDevice(livekit::MediaDevice device) override;
    QCoro::Task<> setAudioOutputDevice(livekit::MediaDevice device) override;
    QCoro::Task<> setVideoInputDevice(livekit::MediaDevice device) override;

    // What arrived from one remote participant, for diagnostics and tests.
    std::uint64_t receivedAudioSamples(const QString& identity) const;
    int receivedAudioPeak(const QString& identity) const;
    // Video bytes received so far from the participant's camera or share subscription.
    std::uint64_t receivedVideoBytes(const QString& identity,
                                     livekit::TrackSource source = livekit::TrackSource::camera) const;
    // Keyframes the media server asked of this member's camera so far, read
    // without waiting: `done` runs through the event loop (with 0 without a
    // camera connection), never once that connection or the room is gone.
    void readKeyFramesAsked(std::function<void(std::uint64_t)> done);
    livekit::ConnectionQuality connectionQuality() const { return _quality; }
    // The media server's description of the participant's camera or share; none before it publishes.
    std::optional<JanusPublishedVideo> publishedVideo(
        const QString& identity, livekit::TrackSource source = livekit::TrackSource::camera) const;
    // Which copy of a participant's simulcast video the media server forwards
    // here: the smaller one, or the full picture (as until told otherwise).
    QCoro::Task<> setReceivedLayer(QString identity, livekit::TrackSource source, bool low);

    // --- Used by the participant and publication objects ---
    QCoro::Task<> setSourceEnabled(livekit::TrackSource source, bool enabled,
                                   std::optional<QString> screenSourceId = {});
    QCoro::Task<> setSourceMuted(livekit::TrackSource source, bool muted);

    class Local;
    class Remote;

private:
    QNetworkReply* send(const QString& action, QJsonObject body);
    QCoro::Task<QJsonObject> post(QString action, QJsonObject body);
    WebRtcIce ice() const;
    PublishedMedia publishedMedia();
    QString display() const;
    QCoro::Task<> publish();
    QCoro::Task<> announce();
    void applyPermissions(const QJsonObject& permissions);
    void openLink();
    void stateArrived(const QJsonObject& state);
    void roomEvent(qint64 handle, const QJsonObject& data);
    void membersNamed(const JanusRoomNews& news);
    void publishersListed(const std::vector<JanusMember>& publishers);
    std::shared_ptr<Remote> remoteFor(const QString& id, const QString& display);
    void noteDisplay(Remote& remote, const QString& display);
    QCoro::Task<> subscribe(QString id, QString feed, QString mid);
    void addPublication(const std::shared_ptr<Remote>& participant, livekit::TrackSource source, bool muted);
    void shareListed(const JanusMember& share, const QString& owner);
    void shareGone(const QString& feed);
    PublishedMedia sharedScreen(const std::optional<QString>& sourceId) const;
    QCoro::Task<> startShare(std::optional<QString> sourceId);
    QCoro::Task<> stopShare();
    std::shared_ptr<livekit::LocalTrackPublication> endShare();
    void subscriptionStarted(const QString& id, bool share, qint64 handle, const QJsonObject& answer);
    QCoro::Task<> forward(std::weak_ptr<Remote> remote, livekit::TrackSource source);
    QCoro::Task<> chooseLayer(std::weak_ptr<Remote> remote, livekit::TrackSource source);
    void adaptLayer(const std::shared_ptr<Remote>& remote);
    QCoro::Task<> configureVideo(std::shared_ptr<Remote> remote, livekit::TrackSource source, bool& told,
                                 bool wanted, QJsonObject setting);
    void readQuality();
    void qualityRead(const std::vector<LinkReading>& readings);
    void noteQuality(livekit::ConnectionQuality quality);
    void unpublished(const QString& id);
    void dropRemote(const QString& id);
    void talking(const QString& id, bool talking, double dBov);
    void updateSpeakers();
    void removedOrLost(livekit::DisconnectReason reason);
    void emitEvent(const livekit::RoomEvent& event);
    void teardown();
    bool mayPublish(livekit::TrackSource source) const;

    livekit::RoomOptions _roomOptions;
    JanusMeetingRoomOptions _options;
    QNetworkAccessManager _network;
    QUrl _service;
    QString _token;
    QString _mediaToken;
    MediaRoute _route;
    std::unique_ptr<JanusClient> _janus;
    std::unique_ptr<GstWebRtcPeer> _publisher;
    qint64 _publisherHandle = 0;
    bool _published = false;
    std::unique_ptr<GstWebRtcPeer> _sharePublisher;
    qint64 _shareHandle = 0;
    // Share feeds on the media server and the members they belong to.
    std::map<QString, QString> _shareOwners;
    SpeakerOnDemand _speaker{_options.playAudio};
    // The room service's socket: this member's grants, removal and renewed token.
    QUrl _socketUrl;
    std::unique_ptr<RoomServiceLink> _link;
    QTimer _qualityTimer;
    LinkQualityMeter _linkMeter;
    LinkReadingRound _linkReadings{
        _options.qualityAnswerTime,
        [this](const std::vector<LinkReading>& readings) { qualityRead(readings); }};
    livekit::ConnectionQuality _quality = livekit::ConnectionQuality::unknown;
    livekit::ConnectionState _state = livekit::ConnectionState::disconnected;
    bool _disposed = false;
    std::shared_ptr<Local> _local;
    std::map<QString, std::shared_ptr<Remote>> _remotes;
    std::vector<std::weak_ptr<livekit::RoomListener>> _listeners;
    std::vector<QString> _speakers;
    std::optional<QString> _audioInput, _audioOutput, _videoInput;
};

// The meeting client on the media server, as the meeting session takes it.
livekit::Client janusMeetingClient(JanusMeetingRoomOptions options = {});

}  // namespace corvena::calls

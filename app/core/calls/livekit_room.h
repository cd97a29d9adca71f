#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/calls/rtc_engine.h"

// The meeting room client as the meeting session uses it: room options,
// connection, the room's events, participants with their track publications,
// the local participant's media, RTP senders, devices and desktop capture.
// Participants, publications and tracks belong to the room; a reader keeps the
// shared pointer only as long as it needs the value.
namespace corvena::calls::livekit {

enum class ConnectionQuality { unknown, lost, poor, good, excellent };
enum class ConnectionState { disconnected, connecting, connected, reconnecting };
enum class TrackKind { audio, video, unknown };
enum class TrackSource { unknown, camera, microphone, screenShare, screenShareAudio };
enum class CameraPosition { front, back };
enum class DegradationPreference { balanced, maintainFramerate, maintainResolution };
enum class DisconnectReason {
    unknown,
    clientInitiated,
    duplicateIdentity,
    serverShutdown,
    participantRemoved,
    roomDeleted,
    stateMismatch,
    joinFailure
};

// The protocol's name of a reason ("roomDeleted", "participantRemoved", ...).
QString toString(DisconnectReason reason);
// The grant name of a publishable source ("MICROPHONE", ...); empty for unknown.
QString grantName(TrackSource source);

struct VideoDimensions {
    int width = 0;
    int height = 0;
    bool operator==(const VideoDimensions&) const = default;
};

struct VideoEncoding {
    int maxFramerate = 0;
    int maxBitrate = 0;
    bool operator==(const VideoEncoding&) const = default;
};

struct VideoParameters {
    VideoDimensions dimensions;
    VideoEncoding encoding;
    bool operator==(const VideoParameters&) const = default;
};

struct CameraCaptureOptions {
    CameraPosition cameraPosition = CameraPosition::front;
    bool focusModeAuto = true;
    bool exposureModeAuto = true;
    VideoParameters params;
    std::optional<QString> deviceId;
};

struct ScreenShareCaptureOptions {
    VideoParameters params;
    std::optional<QString> sourceId;
    double maxFrameRate = 0;
    bool captureScreenAudio = false;
};

struct AudioCaptureOptions {
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    bool typingNoiseDetection = true;
};

struct BackupVideoCodec {
    QString codec;
    bool enabled = false;
    bool simulcast = false;
};

struct VideoPublishOptions {
    QString videoCodec;
    std::optional<VideoEncoding> videoEncoding;
    std::optional<VideoEncoding> screenShareEncoding;
    bool simulcast = true;
    std::vector<VideoParameters> videoSimulcastLayers;
    std::vector<VideoParameters> screenShareSimulcastLayers;
    BackupVideoCodec backupVideoCodec;
    DegradationPreference degradationPreference = DegradationPreference::balanced;
};

struct AudioPublishOptions {
    int audioBitrate = 0;
    bool dtx = true;
    bool red = true;
    bool preConnectBuffer = false;
};

struct RoomOptions {
    CameraCaptureOptions defaultCameraCaptureOptions;
    ScreenShareCaptureOptions defaultScreenShareCaptureOptions;
    AudioCaptureOptions defaultAudioCaptureOptions;
    VideoPublishOptions defaultVideoPublishOptions;
    AudioPublishOptions defaultAudioPublishOptions;
    bool adaptiveStream = false;
    bool dynacast = false;
};

// One layer of an RTP sender's encodings.
struct RtpEncoding {
    std::optional<int> maxBitrate;
    std::optional<double> maxFramerate;
    bool operator==(const RtpEncoding&) const = default;
};

struct RtpParameters {
    std::vector<RtpEncoding> encodings;
};

class RtpSender {
public:
    virtual ~RtpSender() = default;
    virtual RtpParameters parameters() const = 0;
    virtual QCoro::Task<> setParameters(RtpParameters parameters) = 0;
};

// A track: the media itself. Video tracks give their pictures through a feed.
class Track {
public:
    virtual ~Track() = default;
    virtual QString sid() const = 0;
    virtual TrackKind kind() const = 0;
    virtual TrackSource source() const = 0;
    virtual bool isLocal() const = 0;
    // Pictures of a video track; none for audio.
    virtual VideoFeed* feed() = 0;
};

class LocalVideoTrack : public Track {
public:
    bool isLocal() const override { return true; }
    TrackKind kind() const override { return TrackKind::video; }
    // Captures again with new options (camera tracks).
    virtual QCoro::Task<> restartTrack(CameraCaptureOptions options) = 0;
    virtual void setCameraPosition(CameraPosition position) = 0;
    // None before the track is published.
    virtual RtpSender* sender() = 0;
};

class TrackPublication {
public:
    virtual ~TrackPublication() = default;
    virtual QString sid() const = 0;
    virtual TrackKind kind() const = 0;
    virtual TrackSource source() const = 0;
    virtual bool muted() const = 0;
    // None while nothing is attached (a remote track not subscribed).
    virtual std::shared_ptr<Track> track() const = 0;
};

class RemoteTrackPublication : public TrackPublication {
public:
    virtual bool subscribed() const = 0;
    // Whether the server lets this participant receive the track now.
    virtual bool subscriptionAllowed() const = 0;
    virtual QCoro::Task<> setSubscribed(bool subscribed) = 0;
};

class LocalTrackPublication : public TrackPublication {
public:
    virtual QCoro::Task<> mute() = 0;
    virtual QCoro::Task<> unmute() = 0;
};

struct ParticipantPermissions {
    bool canPublish = true;
    bool canSubscribe = true;
    // Grant names; empty: every source.
    std::vector<QString> canPublishSources;
};

class Participant {
public:
    virtual ~Participant() = default;
    virtual QString identity() const = 0;
    virtual QString name() const = 0;
    virtual QString metadata() const = 0;
    // The loudness of the participant's microphone as its media measured it
    // last, 0 (silence, or nothing measured) to 1.
    virtual double audioLevel() const { return 0; }
};

// The level from which a participant counts as speaking.
inline constexpr double kSpeakingLevel = 0.04;

class RemoteParticipant : public Participant {
public:
    virtual std::vector<std::shared_ptr<RemoteTrackPublication>> trackPublications() const = 0;
};

class LocalParticipant : public Participant {
public:
    virtual std::optional<ParticipantPermissions> permissions() const = 0;
    virtual std::vector<std::shared_ptr<LocalTrackPublication>> trackPublications() const = 0;
    virtual QCoro::Task<> setMicrophoneEnabled(bool enabled) = 0;
    virtual QCoro::Task<> setCameraEnabled(bool enabled, CameraCaptureOptions options) = 0;
    virtual QCoro::Task<> setScreenShareEnabled(bool enabled, bool captureScreenAudio,
                                                ScreenShareCaptureOptions options) = 0;
};

// --- Room events -----------------------------------------------------------------------

struct RoomReconnectingEvent {};
struct RoomReconnectedEvent {};
struct RoomDisconnectedEvent {
    DisconnectReason reason = DisconnectReason::unknown;
};
struct ParticipantConnectedEvent {
    std::shared_ptr<RemoteParticipant> participant;
};
struct ParticipantDisconnectedEvent {
    std::shared_ptr<RemoteParticipant> participant;
};
struct TrackPublishedEvent {
    std::shared_ptr<RemoteParticipant> participant;
    std::shared_ptr<RemoteTrackPublication> publication;
};
struct TrackUnpublishedEvent {
    std::shared_ptr<RemoteParticipant> participant;
    std::shared_ptr<RemoteTrackPublication> publication;
};
struct TrackSubscribedEvent {
    std::shared_ptr<RemoteParticipant> participant;
    std::shared_ptr<RemoteTrackPublication> publication;
};
struct TrackUnsubscribedEvent {
    std::shared_ptr<RemoteParticipant> participant;
    std::shared_ptr<RemoteTrackPublication> publication;
};
struct TrackMutedEvent {
    QString participantIdentity;
    std::shared_ptr<TrackPublication> publication;
};
struct TrackUnmutedEvent {
    QString participantIdentity;
    std::shared_ptr<TrackPublication> publication;
};
struct LocalTrackPublishedEvent {
    std::shared_ptr<LocalTrackPublication> publication;
};
struct LocalTrackUnpublishedEvent {
    std::shared_ptr<LocalTrackPublication> publication;
};
struct ParticipantPermissionsUpdatedEvent {
    QString participantIdentity;
};
struct ActiveSpeakersChangedEvent {
    // The speakers, loudest first. A listener trusts only those whose
    // `audioLevel` reaches `kSpeakingLevel`.
    std::vector<std::shared_ptr<Participant>> speakers;
};
struct ParticipantConnectionQualityUpdatedEvent {
    QString participantIdentity;
    ConnectionQuality quality = ConnectionQuality::unknown;
};

using RoomEvent = std::variant<RoomReconnectingEvent, RoomReconnectedEvent, RoomDisconnectedEvent,
                               ParticipantConnectedEvent, ParticipantDisconnectedEvent, TrackPublishedEvent,
                               TrackUnpublishedEvent, TrackSubscribedEvent, TrackUnsubscribedEvent,
                               TrackMutedEvent, TrackUnmutedEvent, LocalTrackPublishedEvent,
                               LocalTrackUnpublishedEvent, ParticipantPermissionsUpdatedEvent,
                               ActiveSpeakersChangedEvent, ParticipantConnectionQualityUpdatedEvent>;

// Handlers of a room's events, called in the order they were registered.
class RoomListener {
public:
    template <typename E>
    void on(std::function<void(const E&)> handler) {
        _handlers.push_back([handler = std::move(handler)](const RoomEvent& event) {
            if (const auto* typed = std::get_if<E>(&event)) {
                handler(*typed);
            }
        });
    }
    void deliver(const RoomEvent& event) const {
        if (_disposed) {
            return;
        }
        const auto handlers = _handlers;  // a handler may dispose the listener
        for (const auto& handler : handlers) {
            handler(event);
        }
    }
    void dispose() {
        _disposed = true;
        _handlers.clear();
    }
    bool disposed() const { return _disposed; }

private:
    std::vector<std::function<void(const RoomEvent&)>> _handlers;
    bool _disposed = false;
};

struct MediaDevice {
    QString deviceId;
    QString label;
    QString kind;  // "audioinput", "audiooutput" or "videoinput"
};

// The room: one connection to one meeting.
class Room {
public:
    virtual ~Room() = default;

    virtual QCoro::Task<> connect(QString url, QString token) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual QCoro::Task<> dispose() = 0;
    virtual ConnectionState connectionState() const = 0;

    // The room delivers its events to every listener it made until that is disposed.
    virtual std::shared_ptr<RoomListener> createListener() = 0;

    virtual std::shared_ptr<LocalParticipant> localParticipant() const = 0;
    virtual std::vector<std::shared_ptr<RemoteParticipant>> remoteParticipants() const = 0;

    virtual std::optional<QString> selectedAudioInputId() const = 0;
    virtual std::optional<QString> selectedAudioOutputId() const = 0;
    virtual std::optional<QString> selectedVideoInputId() const = 0;
    virtual QCoro::Task<> setAudioInputDevice(MediaDevice device) = 0;
    virtual QCoro::Task<> setAudioOutputDevice(MediaDevice device) = 0;
    virtual QCoro::Task<> setVideoInputDevice(MediaDevice device) = 0;
};

// The machine's media devices.
class Hardware {
public:
    virtual ~Hardware() = default;
    virtual QCoro::Task<std::vector<MediaDevice>> audioInputs() = 0;
    virtual QCoro::Task<std::vector<MediaDevice>> audioOutputs() = 0;
    virtual QCoro::Task<std::vector<MediaDevice>> videoInputs() = 0;
};

enum class DesktopSourceKind { screen, window };

struct DesktopCapturerSource {
    QString id;
    QString name;
    DesktopSourceKind kind = DesktopSourceKind::screen;
};

// The screens and windows the client can capture.
class DesktopCapturer {
public:
    virtual ~DesktopCapturer() = default;
    virtual QCoro::Task<std::vector<DesktopCapturerSource>> getSources(
        std::vector<DesktopSourceKind> kinds) = 0;
};

// What the meeting session needs of the client: a room per connect, the devices.
struct Client {
    std::function<std::unique_ptr<Room>(RoomOptions options)> createRoom;
    std::shared_ptr<Hardware> hardware;
};

}  // namespace corvena::calls::livekit

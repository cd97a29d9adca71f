#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/api/api_values.h"
#include "core/api/timer_source.h"
#include "core/calls/livekit_room.h"
#include "core/calls/meeting_video_profile.h"

namespace corvena::calls {

struct LiveKitMeetingCallbacks {
    std::function<void()> onConnected;
    std::function<void()> onReconnecting;
    std::function<void()> onReconnected;
    // The reason's protocol name ("roomDeleted", "clientInitiated", ...).
    std::function<void(const QString& reason)> onDisconnected;
    std::function<void()> onChanged;
    // A local screen share was unpublished, whatever the cause.
    std::function<void()> onScreenShareEnded;
    // Asked when a publish grant is late; may be empty.
    std::function<QCoro::Task<>()> onPublishPermissionNeeded;
};

// The one meeting room of a call page: connects, chooses the local encodings
// by the meeting's size, decides which remote tracks are received, waits for
// publish grants, maps participant identities to media uids and reports
// through its callbacks. It never reaches into the page.
class LiveKitMeetingSession : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kGrantWait{450};
    static constexpr std::chrono::milliseconds kGrantStep{75};
    static constexpr std::chrono::milliseconds kGrantHelpLimit{4000};
    static constexpr std::chrono::milliseconds kGrantRetryWait{1800};
    static constexpr std::chrono::milliseconds kGrantRetryStep{80};

    LiveKitMeetingSession(livekit::Client client, LiveKitMeetingCallbacks callbacks,
                          std::shared_ptr<api::TimerSource> timers, QObject* parent = nullptr);
    ~LiveKitMeetingSession() override;

    // --- Room and state ---
    // The URL must be wss://, or ws:// to a loopback development server.
    QCoro::Task<> connect(int participantCount, bool speakerphone, QString token, QString url,
                          std::optional<api::Json> videoProfile);
    bool isConnected() const;
    bool isUserConnected(const QString& identity) const;
    QSet<QString> remoteIdentities() const;
    QSet<qint64> remoteUids() const;
    QSet<QString> activeSpeakerIds() const { return _activeSpeakerIds; }
    std::optional<QString> speakerName() const { return _speakerName; }
    livekit::ConnectionQuality quality() const { return _quality; }
    std::shared_ptr<livekit::Track> videoTrackFor(const QString& identity, bool local,
                                                  bool screenShare) const;
    std::vector<std::pair<QString, QString>> diagnosticSummary() const;
    QCoro::Task<> dispose();
    bool disposed() const { return _disposed; }
    bool simulcast() const { return _simulcast; }

    // --- Subscription policy ---
    void updateSubscriptionPolicy(bool videoPaused, std::optional<QString> focusedShareIdentity);

    // --- Local media ---
    // Turning the microphone or the camera on throws DeviceMissingException
    // when the machine has none.
    QCoro::Task<> setMicrophoneEnabled(bool enabled);
    QCoro::Task<> setCameraEnabled(bool enabled, int participantCount,
                                   std::optional<api::Json> videoProfile = {});
    QCoro::Task<> switchCamera();
    QCoro::Task<> setSpeakerphone(bool on);
    QCoro::Task<> startScreenShare(bool captureAudio, QString sourceId, int participantCount,
                                   std::optional<api::Json> videoProfile);
    QCoro::Task<> setScreenSharePaused(bool paused);
    QCoro::Task<> stopScreenShare();
    QCoro::Task<> applyVideoProfile(std::optional<api::Json> videoProfile, int participantCount);

    // --- Devices ---
    QCoro::Task<std::vector<livekit::MediaDevice>> audioInputs();
    QCoro::Task<std::vector<livekit::MediaDevice>> audioOutputs();
    QCoro::Task<std::vector<livekit::MediaDevice>> videoInputs();
    std::optional<QString> selectedAudioInputId() const;
    std::optional<QString> selectedAudioOutputId() const;
    std::optional<QString> selectedVideoInputId() const;
    QCoro::Task<> selectAudioInput(livekit::MediaDevice device);
    QCoro::Task<> selectAudioOutput(livekit::MediaDevice device);
    QCoro::Task<> selectVideoInput(livekit::MediaDevice device);

    // The room options `connect` uses for a meeting of this size.
    static livekit::RoomOptions roomOptions(const MeetingVideoProfile& profile, bool simulcast);
    // Whether `url` may carry a room token.
    static bool acceptableUrl(const QString& url);

signals:
    // The published copies of the speakers, the first speaker's name and the quality.
    void activeSpeakersChanged(const QSet<QString>& speakers);
    void speakerNameChanged(const std::optional<QString>& name);
    void qualityChanged(livekit::ConnectionQuality quality);

private:
    void attachListeners(livekit::RoomListener& listener);
    void reconcileSubscriptions();
    void applyPublicationSubscription(const livekit::RemoteParticipant& participant,
                                      const std::shared_ptr<livekit::RemoteTrackPublication>& publication);
    QCoro::Task<> ensurePublishPermission(livekit::TrackSource source);
    QCoro::Task<> requireDevice(livekit::TrackSource source);
    bool hasPublishPermissionFor(livekit::TrackSource source) const;
    QCoro::Task<bool> pollGrant(livekit::TrackSource source, std::chrono::milliseconds limit,
                                std::chrono::milliseconds step);
    QCoro::Task<> sleep(std::chrono::milliseconds delay);
    void cacheRemoteUid(const livekit::Participant& participant);
    void rebuildRemoteUidCache();
    void onActiveSpeakers(const livekit::ActiveSpeakersChangedEvent& event);
    void onQuality(const livekit::ParticipantConnectionQualityUpdatedEvent& event);
    void changed();
    std::shared_ptr<livekit::LocalParticipant> local() const;
    livekit::CameraCaptureOptions cameraOptions(const MeetingVideoProfile& profile) const;
    QCoro::Task<> disposeRoom();

    livekit::Client _client;
    LiveKitMeetingCallbacks _callbacks;
    std::shared_ptr<api::TimerSource> _timers;
    std::shared_ptr<livekit::Room> _room;
    std::shared_ptr<livekit::RoomListener> _listener;
    bool _disposed = false;
    bool _frontCamera = true;
    bool _videoPaused = false;
    std::optional<QString> _focusedShareIdentity;
    std::optional<QString> _serverUrl;
    bool _simulcast = true;
    QSet<QString> _activeSpeakerIds;
    std::optional<QString> _speakerName;
    livekit::ConnectionQuality _quality = livekit::ConnectionQuality::unknown;
    std::map<QString, qint64> _remoteUidByIdentity;
};

}  // namespace corvena::calls

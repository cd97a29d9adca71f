#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/base/iso_time.h"

namespace corvena::calls {

class CallController;
class LiveKitMeetingSession;
class RtcEngine;

// The meeting page's media flags and stage choices that the policy reads and
// changes; the page shows them.
struct MeetingMediaState {
    bool joined = false;
    bool microphoneMuted = true;
    bool cameraOn = false;
    bool canPublish = false;
    bool screenSharing = false;
    bool screenSharePaused = false;
    bool screenStopUnconfirmed = false;
    bool audioOnly = false;
    std::optional<qint64> fullscreenUid;
    std::optional<QString> fullscreenUserId;
    std::optional<QString> fullscreenScreenUserId;
    std::optional<QString> selectedScreenShareUserId;
    bool preferParticipantsGrid = false;
    bool membersOpen = false;
    bool appDetached = false;
    bool minimized = false;
};

struct MeetingPolicyHooks {
    // The page is shown and not ending.
    std::function<bool()> alive;
    // A one-line toast.
    std::function<void(const QString&)> notice;
    std::function<void(const QDateTime& expiresAt)> showSpeakInvitation;
    // Tells the server the own share is over.
    std::function<QCoro::Task<>()> syncScreenStop;
    // Engine path: fetch a new token (and with it the broadcaster role).
    std::function<void()> renew;
    // The app is in the foreground (or its state is unknown).
    std::function<bool()> foreground;
    // The page redraws.
    std::function<void()> changed;
};

// Brings the local media in line with the server's view of the meeting: speak
// and camera permissions, mute-all, quality tier, audio-only listening and
// the own screen share, each change told in one toast.
class MeetingPolicy {
public:
    // How long a refused microphone mute waits before it is tried again.
    static constexpr std::chrono::milliseconds kMuteRetry{2000};

    MeetingPolicy(CallController& calls, MeetingPolicyHooks hooks, std::shared_ptr<api::TimerSource> timers,
                  std::shared_ptr<const Clock> clock);
    ~MeetingPolicy();

    // One media path at a time; the other is left empty.
    void useLiveKit(LiveKitMeetingSession* session);
    void useEngine(RtcEngine* engine);

    MeetingMediaState& media() { return _media; }
    const MeetingMediaState& media() const { return _media; }

    // One pass. Stops early when a step's awaited call fails.
    QCoro::Task<> apply();
    // The next pass runs whole (after the media joined).
    void clearRevision() { _revision.reset(); }
    // A meeting retry: the first pass after the new join runs whole.
    void resetForRetry();

    void setAudioOnlyMode(bool enabled, bool silent = false);
    void syncLiveKitSubscriptions();

    bool muteRetryPending() const { return _muteRetry != nullptr; }

private:
    QCoro::Task<> runPass();
    void notice(const QString& text);
    bool alive() const;
    QCoro::Task<> stopOwnShare();
    QCoro::Task<> cameraOff();
    QCoro::Task<> enforceMicrophoneMuted(bool pushOptions);
    void scheduleMuteRetry(bool pushOptions);
    int participantCount() const;

    CallController& _calls;
    MeetingPolicyHooks _hooks;
    std::shared_ptr<api::TimerSource> _timers;
    std::shared_ptr<const Clock> _clock;
    QPointer<LiveKitMeetingSession> _session;
    QPointer<RtcEngine> _engine;
    MeetingMediaState _media;

    std::optional<qint64> _revision;
    std::optional<QString> _qualityTier;
    std::optional<bool> _lastCanSpeak;
    std::optional<IsoTime> _appliedAllMutedAt;
    std::optional<QString> _shownSpeakInvitation;
    bool _audioOnlyDefaultApplied = false;
    std::unique_ptr<api::TimerHandle> _muteRetry;
    std::shared_ptr<bool> _gone = std::make_shared<bool>(false);
};

}  // namespace corvena::calls

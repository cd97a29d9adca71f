#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/api_values.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/records/client_records.h"
#include "core/api/timer_source.h"
#include "core/calls/system_call_bridge.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::calls {

using api::Json;

struct CallControllerOptions {
    // The account's cache namespace (storage origin, ":" and user id); the
    // meeting-resume marker is kept under it. Empty: the user id alone.
    QString accountNamespace;
    // Qt timers when absent.
    std::shared_ptr<api::TimerSource> timers;
    api::RandomUint32 random = api::secureRandomUint32;
};

struct StartOptions {
    bool cameraEnabled = true;
    std::optional<QString> existingRoomId;
    bool requestMediaPermissions = true;
};

struct MeetingActionOptions {
    std::optional<bool> enabled;
    std::optional<QString> qualityTierId;
    std::optional<QString> targetUserId;
    std::optional<std::vector<QString>> userIds;
};

// The account's one call as the server last described it, and the operations
// that change it there. Every server answer about a call is applied through
// `apply`; the held map is replaced, never edited, so a reader may keep it.
class CallController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kHeartbeat{15'000};
    static constexpr std::chrono::milliseconds kSignalDelay{160};
    static constexpr int kSignalJitter = 420;  // 0 to 419 ms on top
    static constexpr std::chrono::milliseconds kRetryDelays[] = {std::chrono::milliseconds(2'000),
                                                                 std::chrono::milliseconds(5'000),
                                                                 std::chrono::milliseconds(15'000)};

    CallController(std::weak_ptr<api::RuvexApiClient> client, QString userId, PreferencesStore& preferences,
                   CallControllerOptions options = {}, QObject* parent = nullptr);
    ~CallController() override;

    const QString& userId() const { return _userId; }
    bool isDisposed() const { return _disposed; }
    std::shared_ptr<api::RuvexApiClient> client() const { return _client.lock(); }

    // --- The held call ---
    const std::optional<Json>& call() const { return _call; }
    std::optional<QString> id() const;
    QString kind() const;
    QString chatId() const;
    bool ringing() const;
    bool accepted() const;
    bool active() const { return ringing() || accepted(); }
    bool isGroup() const;
    bool groupPending() const { return isGroup() && ringing(); }
    bool incoming() const;
    bool canManageGroupMeeting() const;
    bool groupCanSpeak() const;
    // The call's "peer" object, empty when absent.
    Json peer() const;

    bool busy() const { return _busy; }
    bool accepting() const { return _accepting; }
    bool hiddenOnThisDevice() const { return _hiddenOnThisDevice; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<Json>& resumableMeeting() const { return _resumableMeeting; }
    const std::optional<QString>& meetingNotice() const { return _meetingNotice; }
    void clearMeetingNotice();
    int signalCount() const { return _signals; }
    int showRequests() const { return _showRequests; }
    bool heartbeatRunning() const { return _heartbeatTimer != nullptr; }
    bool signalPending() const { return _signalTimer != nullptr; }
    // The marker's call id, if one is remembered.
    std::optional<QString> rememberedMeeting() const;

    // --- State (no server) ---
    void apply(const Json& map);
    void showCurrentCall();
    void hideOnThisDevice();
    void clear();
    bool hasSystemAudio(const QString& callId) const { return _system.hasAudio(callId); }
    bool canReturnTo(const Json& map) const;

    // --- Operations ---
    QCoro::Task<> refresh();
    void signal();
    QCoro::Task<> start(QString chatId, QString kind, StartOptions options = {});
    QCoro::Task<> action(QString action);
    QCoro::Task<> meetingAction(QString action, MeetingActionOptions options = {});
    QCoro::Task<> respondSpeakInvitation(QString decision);
    // Tells the server the member's own camera and microphone; does not use `busy`.
    QCoro::Task<> updateMeetingMedia(bool cameraEnabled, bool microphoneEnabled);
    void reportGroupMediaState(bool connected, QString reason);
    void mediaConnected(const QString& callId);
    void reconcileGroupMeeting(const QString& chatId, const std::optional<Json>& groupCall);
    QCoro::Task<> resumeMeeting();
    // Nothing to ask for on the desktop.
    QCoro::Task<> ensureMediaPermissions(QString kind);

    void dispose();

signals:
    void changed();
    // The last background hang-up of this call was refused too: the server may
    // still count the user in the call.
    void hangupFailed(const QString& callId);

private:
    QString markerKey() const;
    void notify();
    void forgetMeeting();
    Json endedCopy(bool raiseRevision) const;
    void syncHeartbeat();
    void applyStarted(const Json& answer);
    QCoro::Task<Json> startRequest(std::shared_ptr<api::RuvexApiClient> client, QString chatId, QString kind,
                                   QString callId, bool joining);
    QCoro::Task<> reportConnection();
    // One meeting request while nothing else runs: busy meanwhile, its answer
    // applied, a failure kept as `error` (the service's message, else `fallback`) and thrown.
    QCoro::Task<> busyMeetingRequest(
        std::function<QCoro::Task<Json>(std::shared_ptr<api::RuvexApiClient>, QString)> send,
        QString fallback);
    QCoro::Task<> runRefresh();
    void scheduleRetry(QString callId, int generation, std::size_t attempt);
    QCoro::Task<> retryOnce(QString callId, int generation, std::size_t attempt);
    void startDetached(QCoro::Task<> task, const QString& what);
    QString newCallId() const;

    SystemCallBridge _system;
    std::weak_ptr<api::RuvexApiClient> _client;
    QString _userId;
    PreferencesStore& _preferences;
    CallControllerOptions _options;
    std::shared_ptr<api::TimerSource> _timers;

    std::optional<Json> _resumableMeeting;
    std::optional<QString> _meetingNotice;
    int _generation = 0;
    int _signals = 0;
    int _showRequests = 0;
    std::optional<Json> _call;
    bool _busy = false;
    bool _disposed = false;
    bool _refreshing = false;
    std::optional<QString> _error;
    std::unique_ptr<api::TimerHandle> _heartbeatTimer;
    std::unique_ptr<api::TimerHandle> _signalTimer;
    std::vector<std::unique_ptr<api::TimerHandle>> _retryTimers;
    bool _refreshQueued = false;
    QSet<QString> _endedCallIds;
    std::optional<QString> _mediaCallId;
    bool _connectionReported = false;
    bool _reportingConnection = false;
    bool _accepting = false;
    bool _hiddenOnThisDevice = false;
    repository::server::DetachedTasks _detached;
};

}  // namespace corvena::calls

/*
 * Declares the state object behind a call page and the bundle of services its host hands in. QML
 * cannot create it: C++ constructs it with the services, begin() attaches it to the controller,
 * and the view then reads properties and invokes the taps. All properties share the one changed
 * signal, so a single rebuild() makes every binding read again and no field needs its own
 * notification. Long-running steps are tracked by shared results whose null state means "not
 * started", while plain flags record what has happened so far.
 */
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/calls/rtc_engine.h"
#include "ui/calls/raised_hand_alerts.h"
#include "ui/kit/owned_task.h"

namespace corvena::calls {
// Declarations are enough here, as this header only holds pointers to both classes.
class CallController;
class RtcEngineGate;
}  // namespace corvena::calls

namespace corvena::ui {

// What a call page needs from the app around it.
struct CallPageServices {
    // Not owned. Without a controller the page stays idle: begin() returns at once and the getters
    // fall back to defaults.
    calls::CallController* controller = nullptr;
    // Not owned, and used even after the page's destructor has returned, when an engine still has
    // to be stopped; it must live longer than the page.
    calls::RtcEngineGate* gate = nullptr;
    // Timers and clock may be left null; the constructor then puts in the real ones. Passing both
    // lets a caller control the passing of time.
    std::shared_ptr<api::TimerSource> timers;
    std::shared_ptr<const Clock> clock;
    // The display name of a user, or the fallback.
    std::function<QString(const QString& userId, const QString& fallback)> userName;
    // The app's window is shown (not hidden, not minimised to the tray).
    std::function<bool()> foreground;
    // Each may be empty, and is tested before it is called. onRetire is skipped for a one-to-one
    // call that failed, whose page stays up.
    std::function<void()> onMinimize, onRestore, onClose, onRetire;
    // The desktop's parts of a meeting's raised-hand alerts.
    RaisedHandAlertServices alerts;
};

// The one-to-one call page: follows the account's call, joins its media when
// it is accepted, runs the controls, and ends itself when the call is over.
// Every rule and timer lives here; CallPage.qml only lays it out.
class CallPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the call overlay")

    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString clock READ clockText NOTIFY changed)
    Q_PROPERTY(QString notice READ noticeLine NOTIFY changed)
    Q_PROPERTY(QString peerAvatarUrl READ peerAvatarUrl NOTIFY changed)
    Q_PROPERTY(bool video READ video NOTIFY changed)
    Q_PROPERTY(bool ringing READ ringing NOTIFY changed)
    Q_PROPERTY(bool accepted READ accepted NOTIFY changed)
    Q_PROPERTY(bool incoming READ incomingRinging NOTIFY changed)
    Q_PROPERTY(bool joined READ joined NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool ending READ ending NOTIFY changed)
    Q_PROPERTY(bool minimized READ minimized WRITE setMinimized NOTIFY changed)
    Q_PROPERTY(bool microphoneMuted READ microphoneMuted NOTIFY changed)
    Q_PROPERTY(bool speakerOn READ speakerOn NOTIFY changed)
    Q_PROPERTY(bool cameraOn READ cameraOn NOTIFY changed)
    Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY changed)
    // "failed", "incoming", "video" or "voice": which row of controls shows.
    Q_PROPERTY(QString controls READ controls NOTIFY changed)
    Q_PROPERTY(QString endLabel READ endLabel NOTIFY changed)
    Q_PROPERTY(bool remoteVideoShown READ remoteVideoShown NOTIFY changed)
    Q_PROPERTY(bool miniRemoteVideoShown READ miniRemoteVideoShown NOTIFY changed)
    Q_PROPERTY(bool localPreviewShown READ localPreviewShown NOTIFY changed)
    Q_PROPERTY(QString miniAccessibleName READ miniAccessibleName NOTIFY changed)
    Q_PROPERTY(QObject* remoteFeed READ remoteFeed NOTIFY changed)
    Q_PROPERTY(QObject* localFeed READ localFeed NOTIFY changed)
    // What the media engine has heard of the peer so far ("samples", "peak"):
    // empty for an engine that does not count.
    Q_PROPERTY(QVariantMap receivedAudio READ receivedAudio NOTIFY changed)

public:
    // One second, which matches the whole seconds that clockText() shows.
    static constexpr std::chrono::milliseconds kTick{1000};
    static constexpr std::chrono::milliseconds kPeerLost{30'000};
    static constexpr std::chrono::milliseconds kRenewRetry{4000};
    static constexpr std::chrono::milliseconds kTransientError{3000};
    static constexpr std::chrono::milliseconds kCredentialsLimit{15'000};
    static constexpr std::chrono::milliseconds kForegroundLimit{20'000};
    static constexpr std::chrono::milliseconds kEngineLimit{12'000};
    static constexpr std::chrono::milliseconds kStepLimit{8000};
    static constexpr std::chrono::milliseconds kReleaseLimit{8000};
    static constexpr std::chrono::milliseconds kStopLimit{5000};

    explicit CallPageState(CallPageServices services, QObject* parent = nullptr);
    ~CallPageState() override;

    // After the first frame: follows the controller from here on.
    Q_INVOKABLE void begin();

    // --- Read by the view ---
    QString title() const;
    QString status() const;
    QString clockText() const;
    QString noticeLine() const;
    QString peerAvatarUrl() const;
    bool video() const;
    // This and accepted() speak only of the page's own call: both are false when the controller
    // holds a different id, even if that other call is ringing.
    bool ringing() const;
    bool accepted() const;
    bool incomingRinging() const;
    bool joined() const { return _joined; }
    bool failed() const { return _failed; }
    bool ending() const { return _ending; }
    bool minimized() const { return _minimized; }
    void setMinimized(bool minimized);
    bool microphoneMuted() const { return _microphoneMuted; }
    bool speakerOn() const { return _speakerOn; }
    bool cameraOn() const { return _cameraOn; }
    bool controlsEnabled() const;
    QString controls() const;
    QString endLabel() const;
    bool remoteVideoShown() const;
    // Stricter than remoteVideoShown(): it is also false while the peer's uid is listed in
    // _remoteVideoOff.
    bool miniRemoteVideoShown() const;
    bool localPreviewShown() const;
    QString miniAccessibleName() const;
    QObject* remoteFeed() const;
    QObject* localFeed() const;
    QVariantMap receivedAudio() const;

    // --- Taps (each catches its own failure) ---
    Q_INVOKABLE void accept();
    Q_INVOKABLE void reject();
    Q_INVOKABLE void endCall();
    Q_INVOKABLE void toggleMicrophone();
    Q_INVOKABLE void toggleSpeaker();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void flipCamera();
    Q_INVOKABLE void minimize();
    Q_INVOKABLE void restore();
    Q_INVOKABLE void close();
    // A back request: closes a failed call, else minimises.
    Q_INVOKABLE void back();
    // The app window went to the background or came back.
    void setForeground(bool foreground);

    // --- For tests and the host ---
    const QString& callId() const { return _callId; }
    const QString& joinStage() const { return _joinStage; }
    bool pageClosed() const { return _pageClosed; }
    std::optional<std::uint32_t> remoteUid() const { return _remoteUid; }
    // Started means the result object exists; done means it has also been decided. Between the two
    // the release is still running.
    bool releaseStarted() const { return _releaseResult != nullptr; }
    bool releaseDone() const { return _releaseResult && _releaseResult->isDecided(); }
    // A reference to the page's own pointer. Copy it to keep the engine alive beyond the page.
    const std::shared_ptr<calls::RtcEngine>& engine() const { return _engine; }
    OwnedTask<> waitForJoin();
    QCoro::Task<> waitForRelease();
    // The user-facing text of a join failure at `stage`.
    static QString failureText(const std::exception_ptr& failure, const QString& stage);

signals:
    // The notify signal of every property above, so a change to any state the view reads has to
    // end in rebuild().
    void changed();

private:
    void onControllerChanged();
    void rebuild() { emit changed(); }
    OwnedTask<> initialize();
    OwnedTask<> runInitialize();
    OwnedTask<> waitForForeground();
    void registerHandler(const std::shared_ptr<calls::RtcEngine>& engine);
    void markRemoteConnected(std::uint32_t uid);
    void onUserOffline(std::uint32_t uid, calls::UserOfflineReason reason);
    OwnedTask<> act(QString action);
    // The taps go through here and not straight to act(), because this is where actions on an
    // ending call are filtered out.
    void runAct(const QString& action);
    void control(std::function<QCoro::Task<>(calls::RtcEngine&)> operation,
                 std::function<void()> afterSuccess);
    OwnedTask<> runControl(std::function<QCoro::Task<>(calls::RtcEngine&)> operation,
                           std::function<void()> afterSuccess);
    void showTransientError();
    OwnedTask<> renew();
    OwnedTask<> renewSession();
    QCoro::Task<> release();
    QCoro::Task<> releaseEngine();
    QCoro::Task<> finishAndClose();
    void closePage();
    // Tells whether the call is still going on, not whether the object exists; code that resumes
    // after a wait needs a QPointer check before it may ask.
    bool alive() const { return !_ending; }
    // Only differences between two readings are used, such as now() minus _connectedAt for the
    // call's length.
    std::chrono::milliseconds now() const { return _services.clock->elapsed(); }
    template <typename T>
    OwnedTask<T> limited(QCoro::Task<T> task, std::chrono::milliseconds limit);
    OwnedTask<> limitedVoid(QCoro::Task<> task, std::chrono::milliseconds limit);

    // Must stay declared before _controller: members are initialised in this order, and
    // _controller is read out of the services already moved in here.
    CallPageServices _services;
    // Turns null by itself when the controller is deleted, which is why it is tested before each
    // use.
    QPointer<calls::CallController> _controller;
    // Shared with any control operation in progress, so the engine can outlive both this pointer
    // and the page.
    std::shared_ptr<calls::RtcEngine> _engine;
    // Null until the accepted call starts to join; being set is what stops a second join.
    std::shared_ptr<api::AsyncResult<bool>> _joinResult;
    // Null until a release begins. The destructor looks at it to decide whether it has to give the
    // engine back itself.
    std::shared_ptr<api::AsyncResult<bool>> _releaseResult;
    std::shared_ptr<api::AsyncResult<bool>> _renewResult;
    // Decided by whichever comes first: the window returning to the foreground, system audio for
    // this call, or the page's destruction.
    std::shared_ptr<api::AsyncResult<bool>> _foregroundWaiter;
    QString _joinStage = QStringLiteral("permissions");
    // Tells the destructor whether the channel has to be left before the engine is stopped.
    bool _channelJoined = false;
    QString _channel;
    std::optional<QString> _notice;
    bool _failed = false;
    bool _pageClosed = false;
    std::optional<std::uint32_t> _remoteUid;
    QSet<std::uint32_t> _remoteUids;
    // The uids whose picture is hidden in the small window.
    QSet<std::uint32_t> _remoteVideoOff;
    QSet<std::uint32_t> _remoteAudioMuted;
    bool _joined = false;
    // Set when the call is over or the page is destroyed. From then on controller signals are
    // ignored and media controls are refused.
    bool _ending = false;
    bool _microphoneMuted = false;
    bool _speakerOn = false;
    // True for voice calls too; that does no harm to the preview, since localPreviewShown() asks
    // for a video call first.
    bool _cameraOn = true;
    bool _controlBusy = false;
    bool _renewing = false;
    bool _accepting = false;
    // The direction of the call as it was at construction; used later to recognise an answer given
    // on another device.
    bool _incoming = false;
    bool _answeredElsewhere = false;
    bool _minimized = false;
    bool _begun = false;
    bool _foreground = true;
    // Empty until there is a start time to count from; meanwhile the clock shows the connecting
    // text instead of 00:00.
    std::optional<std::chrono::milliseconds> _connectedAt;
    QString _callId;
    // Taken at construction, so the end of the call can still be handled by its type when the
    // controller has moved on.
    bool _wasMeeting = false;
    std::unique_ptr<api::TimerHandle> _tickTimer;
    std::unique_ptr<api::TimerHandle> _peerLostTimer;
    std::unique_ptr<api::TimerHandle> _renewRetryTimer;
    std::unique_ptr<api::TimerHandle> _transientErrorTimer;
    int _transientErrorSerial = 0;
    // Kept so that the destructor can cut the link itself as its first step, instead of leaving
    // that to the QObject base, which is destroyed last.
    QMetaObject::Connection _controllerLink;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/api/async_result.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/timer_source.h"
#include "core/calls/livekit_room.h"
#include "core/calls/meeting_video_profile.h"
#include "ui/calls/meeting_members_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::calls {
class CallController;
class LiveKitMeetingSession;
class MeetingPolicy;
}  // namespace corvena::calls

namespace corvena::ui {

struct MeetingControlsServices {
    calls::CallController* controller = nullptr;
    calls::MeetingPolicy* policy = nullptr;
    calls::LiveKitMeetingSession* session = nullptr;
    std::shared_ptr<api::TimerSource> timers;
    // A one-line toast; skipped by the page when it is gone or ending.
    std::function<void(const QString&)> notice;
    // "暂时无法切换，请重试" for a media step that failed.
    std::function<void()> transientError;
    // The page is shown and not ending.
    std::function<bool()> alive;
    // The app is in the foreground.
    std::function<bool()> foreground;
    std::function<void()> onMinimize;
    // The call action "hangup".
    std::function<void()> onHangup;
    // The screens and windows that may be shared (screens first, without the app's own window).
    std::function<QCoro::Task<std::vector<calls::LiveKitDesktopSource>>()> desktopSources;
    // The page redraws.
    std::function<void()> changed;
};

// The meeting page's controls: the control bar's six slots and what they
// run — microphone and camera reported to the server and rolled back on
// refusal, the raised hand, screen sharing with its registration and
// rollback, the picture sheet, the more menu and the device sheet — the
// leave overlay, the signal badge with the diagnostics sheet, and the host's
// management and quality sheets. One sheet at a time.
class MeetingControlsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the meeting runner")

    Q_PROPERTY(QVariantList bar READ bar NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool controlBusy READ controlBusy NOTIFY changed)
    Q_PROPERTY(MeetingMembersState* members READ members CONSTANT)
    // "", "picture", "more", "devices", "manage", "quality", "diagnostics" or "source".
    Q_PROPERTY(QString sheet READ sheet NOTIFY changed)
    Q_PROPERTY(bool leaveOpen READ leaveOpen NOTIFY changed)
    Q_PROPERTY(QString leaveTitle READ leaveTitle NOTIFY changed)
    Q_PROPERTY(QString leaveText READ leaveText NOTIFY changed)
    Q_PROPERTY(QString leavePrimary READ leavePrimary NOTIFY changed)
    Q_PROPERTY(QString leaveSecondary READ leaveSecondary NOTIFY changed)
    Q_PROPERTY(bool signalShown READ signalShown NOTIFY changed)
    Q_PROPERTY(QString signalQuality READ signalQuality NOTIFY changed)
    Q_PROPERTY(QString signalLabel READ signalLabel NOTIFY changed)
    Q_PROPERTY(QVariantList diagnostics READ diagnostics NOTIFY changed)
    Q_PROPERTY(QString pictureSubtitle READ pictureSubtitle NOTIFY changed)
    Q_PROPERTY(QVariantList pictureRows READ pictureRows NOTIFY changed)
    Q_PROPERTY(QVariantList moreRows READ moreRows NOTIFY changed)
    Q_PROPERTY(QVariantList deviceSections READ deviceSections NOTIFY changed)
    Q_PROPERTY(bool qualityRowShown READ qualityRowShown NOTIFY changed)
    Q_PROPERTY(QString qualityRowSubtitle READ qualityRowSubtitle NOTIFY changed)
    Q_PROPERTY(bool allMicrophonesDisabled READ allMicrophonesDisabled NOTIFY changed)
    Q_PROPERTY(bool participantCameraAllowed READ participantCameraAllowed NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool endConfirmOpen READ endConfirmOpen NOTIFY changed)
    // The batch invitation to speak: the members it may invite, each with
    // "userId", "name", "status" and "checked", and how many are checked.
    Q_PROPERTY(bool inviteOpen READ inviteOpen NOTIFY changed)
    Q_PROPERTY(QVariantList inviteCandidates READ inviteCandidates NOTIFY changed)
    Q_PROPERTY(int inviteSelected READ inviteSelected NOTIFY changed)
    Q_PROPERTY(QVariantList qualityCards READ qualityCards NOTIFY changed)
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)
    Q_PROPERTY(bool shareAudio READ shareAudio WRITE setShareAudio NOTIFY changed)

public:
    // This machine has no such device at all (not a refused permission).
    static constexpr const char* kNoMicrophone = "未检测到麦克风，请连接麦克风后再开启";
    static constexpr const char* kNoCamera = "未检测到摄像头，请连接摄像头后再开启";

    explicit MeetingControlsState(MeetingControlsServices services, QObject* parent = nullptr);
    ~MeetingControlsState() override;

    // --- The bar ---
    // Six slots: {key, icon, label, selected, amber, mutedAlert, destructive,
    // dimmed, enabled, mediaControl, badge, badgeAmber}.
    QVariantList bar() const;
    bool busy() const;
    bool controlBusy() const { return _controlBusy; }
    MeetingMembersState* members() { return _members.get(); }
    // A tap on a slot, taken only when the slot is enabled, the controller
    // is not busy, the page is not ending and, for media, no control runs.
    Q_INVOKABLE void tapSlot(const QString& key);

    // --- Sheets ---
    QString sheet() const { return _sheet; }
    // Closes the open sheet without a choice.
    Q_INVOKABLE void dismissSheet();

    // --- Leave overlay ---
    bool leaveOpen() const { return _leaveOpen; }
    QString leaveTitle() const;
    QString leaveText() const;
    QString leavePrimary() const;
    QString leaveSecondary() const;
    Q_INVOKABLE void openLeave();
    Q_INVOKABLE void closeLeave();
    Q_INVOKABLE void leavePrimaryTapped();
    Q_INVOKABLE void leaveSecondaryTapped();

    // --- Signal badge and diagnostics ---
    bool signalShown() const;
    // "excellent", "good", "poor", "lost" or "unknown".
    QString signalQuality() const;
    QString signalLabel() const;
    QVariantList diagnostics() const { return _diagnostics; }
    Q_INVOKABLE void openDiagnostics();

    // --- Picture sheet ---
    QString pictureSubtitle() const;
    QVariantList pictureRows() const;
    Q_INVOKABLE void openPicture();
    Q_INVOKABLE void choosePicture(const QString& choice);

    // --- More menu and devices ---
    QVariantList moreRows() const;
    Q_INVOKABLE void openMore();
    Q_INVOKABLE void chooseMore(const QString& choice);
    QVariantList deviceSections() const;
    Q_INVOKABLE void chooseDevice(const QString& kind, int index);

    // --- Management and quality ---
    bool qualityRowShown() const;
    QString qualityRowSubtitle() const;
    bool allMicrophonesDisabled() const;
    bool participantCameraAllowed() const;
    bool locked() const;
    bool endConfirmOpen() const { return _endConfirmOpen; }
    bool inviteOpen() const { return _inviteOpen; }
    QVariantList inviteCandidates() const;
    int inviteSelected() const { return static_cast<int>(_invitees.size()); }
    QVariantList qualityCards() const { return _qualityCards; }
    Q_INVOKABLE void openManage();
    Q_INVOKABLE void openEntitlements();
    Q_INVOKABLE void openQualityFromManage();
    Q_INVOKABLE void setAllMicrophonesDisabled(bool disabled);
    Q_INVOKABLE void setParticipantCameraAllowed(bool allowed);
    Q_INVOKABLE void setLocked(bool locked);
    // The management sheet's switch "mics", "camera" or "lock" turned to `on`.
    Q_INVOKABLE void setSwitch(const QString& key, bool on);
    Q_INVOKABLE void muteAll();
    Q_INVOKABLE void inviteSpeakers();
    Q_INVOKABLE void toggleInvitee(const QString& userId);
    // "邀请 N 人" (true) or "取消" (false).
    Q_INVOKABLE void answerInvite(bool send);
    Q_INVOKABLE void askEndMeeting();
    Q_INVOKABLE void answerEndMeeting(bool end);
    Q_INVOKABLE void openQuality();
    Q_INVOKABLE void chooseTier(int index);

    // --- Screen source picker ---
    QVariantList sources() const { return _sourceRows; }
    bool shareAudio() const { return _shareAudio; }
    void setShareAudio(bool on);
    Q_INVOKABLE void chooseSource(int index);

    // --- Operations (each catches its own failure; awaited by tests) ---
    OwnedTask<> toggleMicrophone();
    OwnedTask<> toggleCamera();
    OwnedTask<> toggleRaiseHand();
    OwnedTask<> toggleSpeaker();
    OwnedTask<> flipCamera();
    OwnedTask<> startScreenShare();
    OwnedTask<> stopScreenShare();
    OwnedTask<> pauseScreenShare();
    OwnedTask<> resumeScreenShare();
    // The share ended on its own (the capture stopped).
    OwnedTask<> screenCaptureInterrupted();
    // Tells the server the own share ended; false when it could not.
    OwnedTask<bool> syncScreenStop();
    OwnedTask<> retryScreenStop();
    OwnedTask<> openDevices();
    Q_INVOKABLE void retryScreenStopTapped();
    // "1×", "1.5×": whole numbers without a fraction.
    static QString formatMultiplier(double x);
    bool speakerOn() const { return _speakerOn; }
    bool screenShareStarting() const { return _screenShareStarting; }
    // An own stop of the screen capture runs (its end is no interruption).
    bool stoppingShare() const { return _ownStops > 0; }
    // Ends once no operation started from a tap runs.
    QCoro::Task<> idle() const { return _detached.idle(); }

signals:
    void changed();
    // The management sheet's entitlements row: the lead's route opens the page.
    void entitlementsRequested(const QString& callId);
    // The management sheet's batch invitation (the grid's dialog).

private:
    bool alive() const;
    bool joined() const;
    void notice(const QString& text);
    void redraw();
    void openSheet(const QString& name);
    void closeSheet();
    void start(QCoro::Task<> task, const QString& what);
    // Runs `step` as a media control: only while joined, no other control
    // runs and the session exists; a failure that escapes shows the transient error.
    OwnedTask<> controlMedia(OwnedStep<MeetingControlsState> step);
    void action(const QString& name, const QString& success, calls::MeetingActionOptions options = {});
    // Pauses or resumes the own share in the room and on the server; the room goes back on a failure.
    OwnedTask<> setScreenSharePaused(bool paused);
    OwnedTask<> runStartScreenShare();
    // Stops the local screen capture; its failure is ignored.
    OwnedTask<> stopOwnCapture();
    // Stops the local capture and clears the share's flags (unless the state went away meanwhile).
    OwnedTask<> endOwnShare();
    OwnedTask<std::optional<std::pair<bool, calls::LiveKitDesktopSource>>> chooseScreenSource();
    OwnedTask<bool> rollbackRegistration(std::exception_ptr failure, bool sent, bool confirmed);
    void rebuildQualityCards();
    int participantCount() const;
    std::optional<api::Json> videoProfile() const;

    MeetingControlsServices _services;
    QPointer<calls::CallController> _controller;
    QPointer<calls::LiveKitMeetingSession> _session;
    std::unique_ptr<MeetingMembersState> _members;
    QString _sheet;
    bool _controlBusy = false;
    bool _speakerOn = true;
    bool _leaveOpen = false;
    bool _endConfirmOpen = false;
    bool _inviteOpen = false;
    std::vector<std::pair<QString, QString>> _inviteCandidates;  // user id, name
    std::vector<QString> _inviteStatus;
    std::vector<QString> _invitees;  // in the order they were checked
    bool _screenShareStarting = false;
    int _ownStops = 0;
    QVariantList _diagnostics;
    QVariantList _qualityCards;
    std::vector<api::Json> _qualityTiers;
    std::optional<QString> _qualityCurrent;
    // The device lists read when the sheet opened.
    std::vector<calls::livekit::MediaDevice> _audioInputs, _audioOutputs, _videoInputs;
    std::vector<calls::LiveKitDesktopSource> _sourceList;
    QVariantList _sourceRows;
    bool _shareAudio = false;
    std::shared_ptr<api::AsyncResult<std::optional<int>>> _sourceChoice;
    QMetaObject::Connection _link;
    std::vector<QMetaObject::Connection> _sessionLinks;
    repository::server::DetachedTasks _detached;
};

}  // namespace corvena::ui

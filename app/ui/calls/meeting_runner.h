#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/guards/repository_guards.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/calls/livekit_room.h"
#include "core/calls/meeting_reconnect.h"
#include "ui/calls/meeting_controls_state.h"
#include "ui/calls/meeting_page_state.h"
#include "ui/calls/speak_invitation_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::calls {
class CallController;
class LiveKitMeetingSession;
class MeetingPolicy;
}  // namespace corvena::calls

namespace corvena::ui {

struct MeetingRunnerServices {
    calls::CallController* controller = nullptr;
    // The meeting client; the GStreamer rooms when empty.
    std::function<calls::livekit::Client()> client;
    std::shared_ptr<api::TimerSource> timers;
    std::shared_ptr<const Clock> clock;
    std::function<void()> onMinimize, onClose;
    // The desktop source the share button shares; the first screen when empty.
    std::function<QString()> screenSource;
    // The screens and windows the source picker offers; the X display's when empty.
    std::function<QCoro::Task<std::vector<calls::LiveKitDesktopSource>>()> desktopSources;
    // The app's window is in the foreground; assumed when empty.
    std::function<bool()> foreground;
    // The desktop's parts of an invitation to speak; the runner adds the meeting's.
    SpeakInvitationServices speakInvitation;
};

// A group meeting in its room: fetches the room token, connects the meeting
// session, publishes the microphone and camera the role allows, keeps the
// policy and the meeting page in step with the server and the room, and
// shares the screen. It owns the session, the policy and the page state.
class MeetingRunner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the call overlay")
    Q_PROPERTY(MeetingPageState* page READ page CONSTANT)
    Q_PROPERTY(MeetingControlsState* controls READ controls CONSTANT)
    Q_PROPERTY(SpeakInvitationState* speakInvitation READ speakInvitation CONSTANT)
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)

public:
    explicit MeetingRunner(MeetingRunnerServices services, QObject* parent = nullptr);
    ~MeetingRunner() override;

    MeetingPageState* page() const { return _page.get(); }
    MeetingControlsState* controls() const { return _controls.get(); }
    SpeakInvitationState* speakInvitation() const { return _speakInvitation.get(); }
    calls::LiveKitMeetingSession* session() const { return _session.get(); }
    bool sharing() const;
    bool connected() const { return _connected; }

    // Joins without waiting; the page shows a failure.
    void start();
    // Joins the room once; a second call shares the first.
    OwnedTask<> join();
    OwnedTask<> setScreenShare(bool on);
    // Hangs up, leaves the room and closes the page.
    QCoro::Task<> leave();

    Q_INVOKABLE void toggleScreenShare();
    Q_INVOKABLE void leaveMeeting();

signals:
    void changed();

private:
    OwnedTask<> runJoin();
    void fail(const QString& text);
    void onControllerChanged();
    void applyPolicy();
    // The room dropped: join again after a while, or end the meeting.
    void roomDropped(const QString& reason);
    OwnedTask<void> failIfStillRunning(QString text);
    // Lets go of the room and closes the page.
    QCoro::Task<> releaseAndClose();

    MeetingRunnerServices _services;
    QPointer<calls::CallController> _controller;
    std::unique_ptr<calls::LiveKitMeetingSession> _session;
    std::unique_ptr<calls::MeetingPolicy> _policy;
    std::unique_ptr<calls::MeetingReconnect> _reconnect;
    std::unique_ptr<MeetingPageState> _page;
    std::unique_ptr<MeetingControlsState> _controls;
    std::unique_ptr<SpeakInvitationState> _speakInvitation;
    // The meeting clock: a tick a second from the moment media connected.
    std::unique_ptr<api::TimerHandle> _tick;
    std::chrono::milliseconds _connectedAt{0};
    std::shared_ptr<api::AsyncResult<bool>> _joining;
    std::optional<QString> _callId;  // the meeting this page was made for
    bool _connected = false;
    bool _leaving = false;
    QMetaObject::Connection _link;
    repository::server::DetachedTasks _detached;
};

}  // namespace corvena::ui

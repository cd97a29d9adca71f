#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/app_lifecycle.h"
#include "ui/calls/call_overlay_host_state.h"
#include "ui/calls/group_meeting_banner_state.h"
#include "ui/calls/group_meeting_entry.h"

namespace corvena::ui {

class AppNotice;

// The shell's side of calls: puts the call overlay up while the account's
// call rings or runs (not a pending meeting, not put away on this device),
// takes it down after the page closed, shows the controller's notices and the
// "返回会议" button of a meeting to return to, and starts calls for the chat page.
class CallShellBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell")
    Q_PROPERTY(CallOverlayHostState* overlay READ overlay NOTIFY overlayChanged)
    // The overlay is up and not on its way out: its view goes first, and the
    // host it binds to after it.
    Q_PROPERTY(bool overlayShown READ overlayShown NOTIFY overlayChanged)
    Q_PROPERTY(bool resumable READ resumable NOTIFY changed)
    // The group meeting entry's sheet and dialog, and the chat list's meeting indicators.
    Q_PROPERTY(GroupMeetingEntry* entry READ entry CONSTANT)
    Q_PROPERTY(GroupMeetingIndicators* meetingIndicators READ meetingIndicators CONSTANT)

public:
    // `page` holds the services every call page gets (gate, timers, clock, names);
    // its controller and callbacks are set here.
    CallShellBinding(CallPageServices page, AppNotice* notices, QObject* parent = nullptr);
    ~CallShellBinding() override;

    void bind(calls::CallController* controller);
    CallOverlayHostState* overlay() const { return _overlay.get(); }
    bool overlayShown() const { return _overlay && !_closing; }
    bool resumable() const;

    // The chat page's call menu or a call record's button: starts the call,
    // and shows why it failed.
    enum class StartFrom { menu, record };
    void startCall(const QString& chatId, const QString& kind, StartFrom from = StartFrom::menu);
    Q_INVOKABLE void resumeMeeting();

    GroupMeetingEntry* entry() { return &_entry; }
    GroupMeetingIndicators* meetingIndicators() { return &_indicators; }
    calls::CallController* controller() const;
    // The group chat's meeting entry from `screen` (the chat page, the group page).
    void openGroupMeeting(QObject* screen, const QString& chatId, bool canManage);
    // Where "前往会议权益" goes: the entitlements page of that meeting.
    using EntitlementsOpener = std::function<void(calls::CallController&, const QString& callId)>;
    void setEntitlementsOpener(EntitlementsOpener open) { _openEntitlements = std::move(open); }
    // The entitlements page of the meeting `callId` (the management sheet's entry).
    Q_INVOKABLE void openMeetingEntitlements(const QString& callId);
    // The app's window is in view (not hidden, not minimised): meeting banners read only then.
    bool windowVisible() const { return _foreground; }
    // A call page joins while the app's window is on screen, focused or not;
    // hidden or in the tray it waits for the window (or for its wait to run out).
    void setWindowState(AppLifecycle::State state);

    // Told once for each incoming one-to-one call that starts ringing here:
    // the call, its chat, and the notification's title and body.
    using IncomingNotifier = std::function<void(const QString& callId, const QString& chatId,
                                                const QString& title, const QString& body)>;
    void setIncomingNotifier(IncomingNotifier notify) { _notifyIncoming = std::move(notify); }
    // A tapped call notification: the call's page again, full size, while
    // that call still rings or runs.
    void returnToCall(const QString& callId);
    // A tapped meeting alert: the meeting of that chat again, full size, while the user is in it.
    void returnToMeeting(const QString& chatId);

signals:
    void overlayChanged();
    void changed();
    void windowVisibleChanged(bool visible);

private:
    void onControllerChanged();
    void considerOverlay();
    void considerRinging();
    void onPageClosed(CallOverlayHostState* host);
    void showNotice(const QString& text);

    CallPageServices _page;
    QPointer<AppNotice> _notices;
    QPointer<calls::CallController> _controller;
    std::unique_ptr<CallOverlayHostState> _overlay;
    QMetaObject::Connection _link;
    bool _foreground = true;
    bool _closing = false;
    IncomingNotifier _notifyIncoming;
    QString _rungCallId;
    EntitlementsOpener _openEntitlements;
    GroupMeetingEntry _entry;
    GroupMeetingIndicators _indicators;
};

}  // namespace corvena::ui

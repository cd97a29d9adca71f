#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/app_lifecycle.h"
#include "ui/calls/call_overlay_host_state.h"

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

signals:
    void overlayChanged();
    void changed();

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
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <memory>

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
    Q_PROPERTY(bool resumable READ resumable NOTIFY changed)

public:
    // `page` holds the services every call page gets (gate, timers, clock, names);
    // its controller and callbacks are set here.
    CallShellBinding(CallPageServices page, AppNotice* notices, QObject* parent = nullptr);
    ~CallShellBinding() override;

    void bind(calls::CallController* controller);
    CallOverlayHostState* overlay() const { return _overlay.get(); }
    bool resumable() const;

    // The chat page's call menu: starts the call, and shows why it failed.
    void startCall(const QString& chatId, const QString& kind);
    Q_INVOKABLE void resumeMeeting();

signals:
    void overlayChanged();
    void changed();

private:
    void onControllerChanged();
    void considerOverlay();
    void onPageClosed(CallOverlayHostState* host);
    void showNotice(const QString& text);

    CallPageServices _page;
    QPointer<AppNotice> _notices;
    QPointer<calls::CallController> _controller;
    std::unique_ptr<CallOverlayHostState> _overlay;
    QMetaObject::Connection _link;
};

}  // namespace corvena::ui

#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>

#include "host/main_window_control.h"
#include "host/screenshot_output.h"
#include "host/screenshot_overlay.h"
#include "host/screenshot_session.h"
#include "host/window_channel.h"

class QWindow;

namespace corvena::host {

class GlobalHotkey;

// The host's screen capture: Alt+A or the window channel freezes the whole
// desktop under an overlay, the user cuts and marks a part of it, and the
// result goes to the clipboard. Then either the main window comes back and
// the app is told, or the program that was in front gets a short toast.
class ScreenshotController final : public QObject, public ScreenshotStarter {
    Q_OBJECT

public:
    // True when the main window was in front and is again; false when the
    // toast tells the user instead. Called once for each successful copy.
    using CopiedCallback = std::function<void(bool)>;

    struct Options {
        // Grab Alt+A on the whole desktop where the platform allows it.
        bool globalHotkey = true;
    };

    // `hostWindow` (may be null) gets Alt+A as a shortcut of its own while
    // the desktop-wide one is not available.
    ScreenshotController(MainWindowControl& window, QWindow* hostWindow, CopiedCallback copied,
                         Options options);
    ~ScreenshotController() override;

    // True when an overlay is open afterwards.
    bool Start() override;
    bool IsHotKeyRegistered() const;

    screenshot::ScreenshotOverlay* overlay() const { return _overlay.get(); }
    screenshot::CopiedToast* toast() const { return _toast.get(); }
    const screenshot::ScreenshotSession& session() const { return _session; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LaterDeleter {
        void operator()(QObject* object) const;
    };

    QImage CaptureVirtualScreen(QRect& geometry) const;
    void ConfirmSelection();
    void CloseOverlay();
    void ShowCopiedToast(const QRect& screenRect);
    void DestroyToast();

    MainWindowControl& _window;
    QPointer<QWindow> _hostWindow;
    CopiedCallback _copied;
    std::unique_ptr<GlobalHotkey> _hotkey;
    bool _hostWasInFront = false;
    QRect _virtual;
    screenshot::ScreenshotSession _session;
    std::unique_ptr<screenshot::ScreenshotOverlay, LaterDeleter> _overlay;
    std::unique_ptr<screenshot::CopiedToast, LaterDeleter> _toast;
};

}  // namespace corvena::host

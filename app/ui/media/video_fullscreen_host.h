#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>

#include "ui/kit/owned_task.h"

class QWindow;

namespace corvena::desktop {
class WindowsWindow;
}

namespace corvena::ui {

// The host program's full screen for the video pages of one window: a
// child of that window, so a page finds it from the window it is drawn in.
// Without one a page puts its own window in full screen.
class VideoFullscreenHost : public QObject {
    Q_OBJECT

public:
    // Gives `window` the host's full-screen calls; a second install replaces the first.
    static VideoFullscreenHost* install(QWindow* window, desktop::WindowsWindow& host);
    // Takes them away again, before the host goes.
    static void uninstall(QWindow* window);
    static VideoFullscreenHost* of(const QWindow* window);

    // The window's new full-screen state; failures reach the caller.
    OwnedTask<bool> toggle();
    // Leaves full screen without waiting; failures are logged and dropped.
    void exit();

private:
    VideoFullscreenHost(QWindow* window, desktop::WindowsWindow& host);

    desktop::WindowsWindow& _host;
};

}  // namespace corvena::ui

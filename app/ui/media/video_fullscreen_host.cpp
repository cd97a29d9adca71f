/*
 * Ties a window to the host program's full-screen calls by parenting a small QObject to it.
 * install() and uninstall() keep at most one such child, which of() looks up among the window's
 * direct children; toggle() and exit() pass the request on to the host.
 */
#include "ui/media/video_fullscreen_host.h"

#include <QWindow>

#include "core/desktop/windows_window.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

VideoFullscreenHost::VideoFullscreenHost(QWindow* window, desktop::WindowsWindow& host)
    : QObject(window), _host(host) {}

VideoFullscreenHost* VideoFullscreenHost::install(QWindow* window, desktop::WindowsWindow& host) {
    if (window == nullptr) {
        return nullptr;
    }
    // Removing the old child first keeps the lookup in of() unambiguous.
    uninstall(window);
    return new VideoFullscreenHost(window, host);
}

void VideoFullscreenHost::uninstall(QWindow* window) {
    if (window != nullptr) {
        // Deleting null does nothing, so a window without a host is fine; deleting a child also
        // detaches it from its parent.
        delete window->findChild<VideoFullscreenHost*>(QString(), Qt::FindDirectChildrenOnly);
    }
}

VideoFullscreenHost* VideoFullscreenHost::of(const QWindow* window) {
    return window != nullptr ? window->findChild<VideoFullscreenHost*>(QString(), Qt::FindDirectChildrenOnly)
                             : nullptr;
}

OwnedTask<bool> VideoFullscreenHost::toggle() {
    auto asking = _host.toggleFullscreen();
    co_return co_await std::move(asking);
}

void VideoFullscreenHost::exit() {
    detachQuietly(this, _host.exitFullscreen(), "video leaving full screen");
}

}  // namespace corvena::ui

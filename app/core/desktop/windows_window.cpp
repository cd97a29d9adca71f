/*
 * Drives the host window by method calls and listens for its screenshot report. Two failure
 * policies live side by side: invoke and isMaximized swallow standard exceptions, while the two
 * full-screen calls let them through to the caller. The full-screen calls also go out on the
 * notification channel, not on the one the screenshot handler listens to.
 */
#include "core/desktop/windows_window.h"

#include <exception>

#include "core/desktop/host_call.h"

namespace corvena::desktop {

WindowsWindow::WindowsWindow(embedding::BinaryMessenger& messenger)
    : _messenger(messenger), _incoming(messenger, kChannel) {}

WindowsWindow::~WindowsWindow() = default;

QCoro::Task<void> WindowsWindow::invoke(std::string method) {
    // Nothing of this object is touched after the send: it may be gone by then.
    auto sending = callHost(_messenger, kChannel, std::move(method));
    try {
        co_await std::move(sending);
    } catch (const std::exception&) {
    }
}

QCoro::Task<std::optional<bool>> WindowsWindow::isMaximized() {
    auto asking = callHost(_messenger, kChannel, "isMaximized");
    try {
        const embedding::EncodableValue answer = co_await std::move(asking);
        // A non-flag answer falls through to the same nullopt as a failed call, so callers can
        // tell "unknown" from "not maximised".
        if (const bool* maximized = answer.getIf<bool>()) {
            co_return *maximized;
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

void WindowsWindow::setScreenshotCopiedHandler(std::function<void()> handler) {
    if (!handler) {
        _incoming.setMethodCallHandler({});
        return;
    }
    _incoming.setMethodCallHandler(
        [handler = std::move(handler)](const embedding::MethodCall& call,
                                       std::unique_ptr<embedding::MethodResult> result) {
            // Every call of the host is answered, whichever method it names.
            result->success();
            // The reply has already gone out at this point, so the host's call does not depend on
            // how long the handler takes.
            if (call.method == "screenshotCopied") {
                handler();
            }
        });
}

QCoro::Task<bool> WindowsWindow::toggleFullscreen() {
    auto asking = callHost(_messenger, kNotificationsChannel, "toggleFullscreen");
    const embedding::EncodableValue answer = co_await std::move(asking);
    const bool* fullscreen = answer.getIf<bool>();
    co_return fullscreen != nullptr&&* fullscreen;
}

QCoro::Task<void> WindowsWindow::exitFullscreen() {
    auto asking = callHost(_messenger, kNotificationsChannel, "exitFullscreen");
    co_await std::move(asking);
}

}  // namespace corvena::desktop

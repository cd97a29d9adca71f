#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/method_channel.h"

namespace corvena::desktop {

// The app's side of the host's window channel, and the two full-screen
// calls that travel on the desktop-notification channel. One per app.
class WindowsWindow {
public:
    static constexpr const char* kChannel = "ruvex/window";
    static constexpr const char* kNotificationsChannel = "ruvex/desktop-notifications";

    explicit WindowsWindow(embedding::BinaryMessenger& messenger);
    // Takes the screenshot handler off the channel.
    ~WindowsWindow();
    WindowsWindow(const WindowsWindow&) = delete;
    WindowsWindow& operator=(const WindowsWindow&) = delete;

    // Sends a window method without arguments and waits for it; the window
    // works without a host that takes it, so every failure is dropped.
    QCoro::Task<void> invoke(std::string method);
    // The host's maximised flag; nullopt when the host fails or answers
    // anything but a flag.
    QCoro::Task<std::optional<bool>> isMaximized();

    // While a handler is set, every call of the host on the window channel is
    // answered with no result, and "screenshotCopied" runs the handler. An
    // empty handler takes the channel's handler away.
    void setScreenshotCopiedHandler(std::function<void()> handler);

    // The window's new full-screen state; an empty answer counts as false.
    // Failures reach the caller as PlatformException.
    QCoro::Task<bool> toggleFullscreen();
    QCoro::Task<void> exitFullscreen();

private:
    embedding::BinaryMessenger& _messenger;
    embedding::MethodChannel _incoming;
};

}  // namespace corvena::desktop

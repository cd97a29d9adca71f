#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "embedding/binary_messenger.h"
#include "embedding/method_channel.h"

namespace corvena::desktop {

// The app's side of the host's desktop-notification channel: the message
// toast, the message sound, the foreground question and the host's report
// of a clicked toast. One per app. Failures of the calls reach the caller as
// PlatformException.
class WindowsDesktopNotifications {
public:
    static constexpr const char* kChannel = "ruvex/desktop-notifications";

    // Runs when the user clicks a toast; the host's call is answered once it ends.
    using TapHandler = std::function<QCoro::Task<void>(QString chatId, std::optional<QString> messageId)>;

    explicit WindowsDesktopNotifications(embedding::BinaryMessenger& messenger);
    // Takes the tap handler off the channel.
    ~WindowsDesktopNotifications();
    WindowsDesktopNotifications(const WindowsDesktopNotifications&) = delete;
    WindowsDesktopNotifications& operator=(const WindowsDesktopNotifications&) = delete;

    QCoro::Task<void> showMessage(QString body, QString chatId, QString messageId, QString title);
    QCoro::Task<void> playSound();
    // Whether the main window is visible and in front; an empty answer counts as false.
    QCoro::Task<bool> isForeground();
    // Removes the toast the app shows.
    QCoro::Task<void> clear();

    // While a handler is set every call of the host on the channel is
    // answered with no result, and "notificationTap" with a non-empty
    // "chatId" text runs the handler first. An empty handler takes the
    // channel's handler away. The full-screen calls of WindowsWindow travel
    // on the same channel; they only go out, so they keep working.
    void setTapHandler(TapHandler handler);

private:
    embedding::BinaryMessenger& _messenger;
    embedding::MethodChannel _incoming;
};

}  // namespace corvena::desktop

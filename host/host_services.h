#pragma once

#include <QString>
#include <memory>

#include "embedding/binary_messenger.h"
#include "host/clipboard_channel.h"
#include "host/desktop_notifications.h"
#include "host/host_window.h"
#include "host/main_window_control.h"
#include "host/media_module.h"
#include "host/notification_log.h"
#include "host/screenshot_controller.h"
#include "host/shell_thumbnail.h"
#include "host/video_editor.h"
#include "host/window_channel.h"

namespace corvena::host {

class QtTrayIcon;
class FreedesktopNotificationSink;
class QtMessageSound;
class QtSaveDialog;

// Everything the host offers the app beside the window itself: the tray,
// notifications, the clipboard, window and video-edit channels, each on the real
// desktop service. Created before the app starts, destroyed after it. The
// media module is loaded only when a video or a file picture is first asked for.
class HostServices {
public:
    HostServices(embedding::BinaryMessenger& messenger, HostWindow& window, QString fileVersion);
    ~HostServices();
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    WindowChannel& windowChannel() { return *_windowChannel; }

private:
    NotificationLog _log;
    media::MediaModule _media;
    QtMainWindowControl _windowControl;
    std::unique_ptr<QtTrayIcon> _tray;
    std::unique_ptr<FreedesktopNotificationSink> _sink;
    std::unique_ptr<QtMessageSound> _sound;
    QtClipboardSource _clipboard;
    std::unique_ptr<QtSaveDialog> _saveDialog;
    ShellThumbnailer _thumbnailer;
    std::unique_ptr<ScreenshotController> _screenshots;

    std::unique_ptr<ClipboardChannel> _clipboardChannel;
    std::unique_ptr<DesktopNotifications> _notifications;
    std::unique_ptr<WindowChannel> _windowChannel;
    std::unique_ptr<WindowsVideoEditor> _videoEditor;
};

}  // namespace corvena::host

/*
 * Builds the desktop services and the channels that expose them to the app, and wires them
 * together. The services come up in the initializer list; the constructor body then creates the
 * channels and hands them references and pointers to those members. A copied screenshot is
 * reported from the controller through the window channel. The destructor takes the channels and
 * the controller down in reverse order of creation.
 */
#include "host/host_services.h"

#include <QApplication>

#include "host/freedesktop_notifications.h"
#include "host/message_sound.h"
#include "host/save_dialog.h"
#include "host/tray_icon.h"

namespace corvena::host {

// Members are initialised in the order the class declares them, so _log and _media must stay
// declared before _thumbnailer, which takes both.
HostServices::HostServices(embedding::BinaryMessenger& messenger, HostWindow& window, QString fileVersion)
    : _log(NotificationLog::defaultPath()),
      _media(media::MediaModule::defaultPath()),
      _windowControl(&window),
      _tray(std::make_unique<QtTrayIcon>(QApplication::windowIcon())),
      _sink(std::make_unique<FreedesktopNotificationSink>()),
      _sound(std::make_unique<QtMessageSound>()),
      _saveDialog(std::make_unique<QtSaveDialog>(&window)),
      _thumbnailer(_log, _media) {
    _clipboardChannel = RegisterWindowsClipboardBridge(messenger, _clipboard);
    _notifications =
        std::make_unique<DesktopNotifications>(&messenger, DesktopNotifications::Services{
                                                               .window = &_windowControl,
                                                               .tray = *_tray,
                                                               .sink = _sink.get(),
                                                               .sound = *_sound,
                                                               .log = _log,
                                                               .thumbnailer = _thumbnailer,
                                                               .quit = [] { QApplication::quit(); },
                                                           });
    // A copy made while the main window was in front is reported to the app.
    _screenshots = std::make_unique<ScreenshotController>(
        _windowControl, &window,
        [this](bool hostInFront) {
            // The controller is created first because the window channel takes a pointer to it, so
            // this member is still null until the channel exists.
            if (_windowChannel) {
                _windowChannel->ScreenshotCopied(hostInFront);
            }
        },
        ScreenshotController::Options{});
    _windowChannel = std::make_unique<WindowChannel>(messenger, _windowControl, *_saveDialog,
                                                     std::move(fileVersion), _screenshots.get());
    _videoEditor =
        std::make_unique<WindowsVideoEditor>(&messenger, WindowsVideoEditor::defaultStagingFolder(), _media);
}

// The channels close before the services they use.
HostServices::~HostServices() {
    // The window channel goes before the controller it points to, and its null pointer then stops
    // the screenshot callback from reaching it.
    _videoEditor.reset();
    _windowChannel.reset();
    _screenshots.reset();
    _notifications.reset();
    _clipboardChannel.reset();
}

}  // namespace corvena::host

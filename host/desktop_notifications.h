#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/method_channel.h"
#include "host/main_window_control.h"
#include "host/notification_log.h"

namespace corvena::host {

class ShellThumbnailer;

// The notification-area icon with its menu and its own message bubble.
class TrayIcon {
public:
    struct Events {
        std::function<void()> activated;       // the icon was clicked
        std::function<void()> showChosen;      // the menu's "show" item
        std::function<void()> quitChosen;      // the menu's "quit" item
        std::function<void()> messageClicked;  // the bubble was clicked
    };

    virtual ~TrayIcon() = default;
    virtual void setEvents(Events events) = 0;
    virtual bool isAdded() const = 0;
    // Tries to put the icon in the notification area; whether it is there.
    virtual bool add() = 0;
    // Replaces the bubble of the icon; empty texts remove it.
    virtual void showMessage(const QString& title, const QString& body, int timeoutMs) = 0;
};

// The desktop's notification service.
class NotificationSink {
public:
    struct Events {
        std::function<void()> clicked;  // the user chose our latest notification
        std::function<void()> failed;   // the service refused the latest one after all
    };

    virtual ~NotificationSink() = default;
    virtual void setEvents(Events events) = 0;
    // Whether the service can be asked now.
    virtual bool isAvailable() = 0;
    // Shows the notification, replacing the previous one.
    virtual void show(const QString& title, const QString& body, int timeoutMs) = 0;
    // Removes the notification on screen, if any.
    virtual void clear() = 0;
};

// The message sound.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play() = 0;
};

// The chat and message of the latest notification; a click reports them.
struct PendingTapTarget {
    std::string chatId;
    std::string messageId;
};

// The channel "ruvex/desktop-notifications": new-message notifications with
// their sound, the tray icon and its menu, fullscreen, whether the main
// window is in front, and shell thumbnails.
class DesktopNotifications {
public:
    static constexpr const char* kName = "ruvex/desktop-notifications";
    static constexpr qsizetype kTitleUnits = 63;
    static constexpr qsizetype kBodyUnits = 255;
    static constexpr int kTimeoutMs = 6000;

    struct Services {
        MainWindowControl* window = nullptr;  // null: window operations do nothing
        TrayIcon& tray;
        NotificationSink* sink = nullptr;  // null: the tray bubble alone
        SoundPlayer& sound;
        const NotificationLog& log;
        ShellThumbnailer& thumbnailer;
        std::function<void()> quit;  // the tray menu's quit item
    };

    // Without a messenger no channel is opened.
    DesktopNotifications(embedding::BinaryMessenger* messenger, Services services);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    void HandleMethodCall(const embedding::MethodCall& call, std::unique_ptr<embedding::MethodResult> result);

    void ShowMessage(const std::string& title, const std::string& body, const std::string& chatId,
                     const std::string& messageId);
    void ToggleFullscreen();
    void RestoreMainWindow();
    void PlayNotificationSound();

    bool isFullscreen() const { return _fullscreen; }
    const PendingTapTarget& pendingTapTarget() const { return _pending; }

private:
    bool showTrayMessage();
    void onNotificationClicked();
    void thumbnail(const embedding::EncodableValue& arguments, embedding::MethodResult& result);

    Services _services;
    bool _fullscreen = false;
    PendingTapTarget _pending;
    QString _title;
    QString _body;
    std::unique_ptr<embedding::MethodChannel> _channel;
};

}  // namespace corvena::host

/*
 * Shows message notifications and connects them with the tray icon, the main window and the method
 * channel. Calls arrive in HandleMethodCall; ShowMessage stores the text and the tap target, then
 * tries the notification service and falls back to the tray bubble. Clicks on either come back
 * through onNotificationClicked, which raises the window and reports the stored target over the
 * channel. Because that state is a single set of fields, only the latest message can be shown
 * again or reported.
 */
#include "host/desktop_notifications.h"

#include "host/shell_thumbnail.h"
#include "host/text_arguments.h"

namespace corvena::host {

using embedding::EncodableValue;
using embedding::MethodCall;
using embedding::MethodResult;

namespace {

constexpr std::int32_t kDefaultThumbnailWidth = 320;
constexpr std::int32_t kDefaultThumbnailHeight = 180;

// Only an exact 32-bit integer counts. The codec keeps 32-bit and 64-bit integers apart, so a
// 64-bit value gets the fallback just like a missing key.
std::int32_t int32Argument(const EncodableValue& map, const std::string& key, std::int32_t fallback) {
    const EncodableValue* entry = map.find(key);
    const auto* value = entry == nullptr ? nullptr : entry->getIf<std::int32_t>();
    return value == nullptr ? fallback : *value;
}

}  // namespace

DesktopNotifications::DesktopNotifications(embedding::BinaryMessenger* messenger, Services services)
    : _services(std::move(services)) {
    _services.log.WriteNotificationLog(QStringLiteral("desktop-notifications constructed"));
    _services.log.WriteNotificationLog(messenger != nullptr ? QStringLiteral("messenger=ready")
                                                            : QStringLiteral("messenger=null"));
    // Without a messenger the tray, the sink and the sound still work; only calls and tap reports
    // are absent.
    if (messenger != nullptr) {
        _channel = std::make_unique<embedding::MethodChannel>(*messenger, kName);
        _channel->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            HandleMethodCall(call, std::move(result));
        });
    }
    _services.tray.setEvents(TrayIcon::Events{
        .activated = [this] { RestoreMainWindow(); },
        .showChosen = [this] { RestoreMainWindow(); },
        .quitChosen =
            [this] {
                // Calling an empty std::function would throw, so a missing quit service makes the
                // menu item do nothing.
                if (_services.quit) {
                    _services.quit();
                }
            },
        .messageClicked = [this] { onNotificationClicked(); },
    });
    // The service can refuse a notification after show() has returned. The failed callback then
    // repeats the stored text in the tray bubble, without sound, since ShowMessage plays it
    // itself.
    if (_services.sink != nullptr) {
        _services.sink->setEvents(NotificationSink::Events{
            .clicked = [this] { onNotificationClicked(); },
            .failed = [this] { showTrayMessage(); },
        });
    }
    // The icon is there before the main window first shows.
    _services.tray.add();
}

// The callbacks capture this, while the tray and the sink belong to someone else and may live
// longer. Replacing the events keeps them from calling into a destroyed object.
DesktopNotifications::~DesktopNotifications() {
    _services.tray.setEvents({});
    if (_services.sink != nullptr) {
        _services.sink->setEvents({});
    }
}

void DesktopNotifications::HandleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    _services.log.WriteNotificationLog(QStringLiteral("method=") + Utf8ToWide(call.method));
    const std::string& method = call.method;
    if (method == "showMessage") {
        if (!call.arguments.is<embedding::EncodableMap>()) {
            result->error("bad_arguments", "Missing notification arguments");
            return;
        }
        const EncodableValue& args = call.arguments;
        ShowMessage(GetStringArgument(args, "title"), GetStringArgument(args, "body"),
                    GetStringArgument(args, "chatId"), GetStringArgument(args, "messageId"));
        // ShowMessage returns nothing, so this answer does not tell whether the message could be
        // displayed.
        result->success();
    } else if (method == "playMessageSound") {
        PlayNotificationSound();
        result->success();
    } else if (method == "clear") {
        if (_services.sink != nullptr) {
            _services.sink->clear();
        }
        // The notification may have gone to either place, so both are cleared. Empty texts remove
        // the bubble.
        if (_services.tray.isAdded()) {
            _services.tray.showMessage({}, {}, 0);
        }
        result->success();
    } else if (method == "toggleFullscreen") {
        ToggleFullscreen();
        // Answers the state after the switch; without a window it stays false.
        result->success(_fullscreen);
    } else if (method == "exitFullscreen") {
        // ToggleFullscreen would enter fullscreen if it were not active, so the check makes
        // repeated exit calls harmless.
        if (_fullscreen) {
            ToggleFullscreen();
        }
        result->success();
    } else if (method == "isForeground") {
        result->success(_services.window != nullptr && _services.window->isForeground());
    } else if (method == "thumbnail") {
        thumbnail(call.arguments, *result);
    } else {
        result->notImplemented();
    }
}

void DesktopNotifications::ShowMessage(const std::string& title, const std::string& body,
                                       const std::string& chatId, const std::string& messageId) {
    // Target and texts are stored before anything is shown, because a click or a late failure
    // reads them from these fields.
    _pending = PendingTapTarget{chatId, messageId};
    _title = TruncateWide(Utf8ToWide(title), kTitleUnits);
    _body = TruncateWide(Utf8ToWide(body), kBodyUnits);
    if (_services.sink != nullptr && _services.sink->isAvailable()) {
        _services.sink->show(_title, _body, kTimeoutMs);
    } else if (!showTrayMessage()) {
        return;  // nowhere to show it: no sound either
    }
    PlayNotificationSound();
}

bool DesktopNotifications::showTrayMessage() {
    // add() runs only when the icon is missing, so an icon that could not be placed at
    // construction gets another try with each message that needs the bubble.
    if (!_services.tray.isAdded() && !_services.tray.add()) {
        return false;
    }
    _services.tray.showMessage(_title, _body, kTimeoutMs);
    return true;
}

// The flag flips only after the window was asked to change, and not at all without a window. It
// records what was requested here and is not read back from the window.
void DesktopNotifications::ToggleFullscreen() {
    if (_services.window == nullptr) {
        return;
    }
    if (_fullscreen) {
        _services.window->leaveFullscreen();
    } else {
        _services.window->enterFullscreen();
    }
    _fullscreen = !_fullscreen;
}

void DesktopNotifications::RestoreMainWindow() {
    if (_services.window != nullptr) {
        _services.window->bringForward();
    }
}

void DesktopNotifications::PlayNotificationSound() {
    _services.sound.play();
}

void DesktopNotifications::onNotificationClicked() {
    RestoreMainWindow();
    // Nothing is reported without a channel, before the first message, or when the latest message
    // had no chat id; the window still comes forward. The target is kept, so a second click
    // reports it again.
    if (_channel && !_pending.chatId.empty()) {
        _channel->invokeMethod("notificationTap", embedding::EncodableMap{
                                                      {"chatId", _pending.chatId},
                                                      {"messageId", _pending.messageId},
                                                  });
    }
}

void DesktopNotifications::thumbnail(const EncodableValue& arguments, MethodResult& result) {
    // This method never fails: anything unusable gives null.
    if (!arguments.is<embedding::EncodableMap>()) {
        result.success();
        return;
    }
    const QString path = Utf8ToWide(GetStringArgument(arguments, "path"));
    // Each dimension falls back on its own: a request with width 640 and no height asks for 640 by
    // 180.
    const QByteArray png = _services.thumbnailer.CreateShellThumbnailPng(
        path, int32Argument(arguments, "width", kDefaultThumbnailWidth),
        int32Argument(arguments, "height", kDefaultThumbnailHeight));
    if (png.isEmpty()) {
        result.success();
        return;
    }
    result.success(embedding::ByteList(png.begin(), png.end()));
}

}  // namespace corvena::host

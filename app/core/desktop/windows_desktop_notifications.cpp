/*
 * Sends the toast, sound, foreground and clear calls to the host over one method channel and takes
 * the host's tap reports on that same channel. The outgoing calls go through callHost and are
 * awaited without a catch, so a failure reaches the caller. A tap passes from the lambda installed
 * by setTapHandler through textEntry, which reads its ids, to answerTap, which runs the handler
 * and owns the reply.
 */
#include "core/desktop/windows_desktop_notifications.h"

#include <exception>
#include <memory>
#include <string>

#include "core/desktop/host_call.h"

namespace corvena::desktop {

namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;

// A missing key and a value that is not text both give nullopt. An empty text is still returned,
// so the chat id needs its own emptiness test in the tap lambda.
std::optional<QString> textEntry(const EncodableValue& arguments, const char* key) {
    const EncodableValue* entry = arguments.find(key);
    const std::string* text = entry != nullptr ? entry->getIf<std::string>() : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    return QString::fromStdString(*text);
}

// Answers the host's tap once the handler has run; the handler's failure
// goes back to the host, which does not wait for it.
QCoro::Task<void> answerTap(WindowsDesktopNotifications::TapHandler handler, QString chatId,
                            std::optional<QString> messageId,
                            std::unique_ptr<embedding::MethodResult> result) {
    // Handler, ids and result are taken by value, so they live in the coroutine's frame after the
    // channel's lambda has returned. Each way out answers the result once.
    try {
        co_await handler(std::move(chatId), std::move(messageId));
    } catch (const std::exception& failure) {
        result->error("handler_failed", failure.what());
        co_return;
    } catch (...) {
        result->error("handler_failed", "unknown failure");
        co_return;
    }
    result->success();
}

}  // namespace

WindowsDesktopNotifications::WindowsDesktopNotifications(embedding::BinaryMessenger& messenger)
    : _messenger(messenger), _incoming(messenger, kChannel) {}

WindowsDesktopNotifications::~WindowsDesktopNotifications() = default;

// Nothing of this object is touched after a send: it may be gone by the answer.

QCoro::Task<void> WindowsDesktopNotifications::showMessage(QString body, QString chatId, QString messageId,
                                                           QString title) {
    EncodableMap arguments{{"chatId", chatId.toStdString()},
                           {"messageId", messageId.toStdString()},
                           {"title", title.toStdString()},
                           {"body", body.toStdString()}};
    auto sending = callHost(_messenger, kChannel, "showMessage", EncodableValue(std::move(arguments)));
    co_await std::move(sending);
}

QCoro::Task<void> WindowsDesktopNotifications::playSound() {
    auto sending = callHost(_messenger, kChannel, "playMessageSound");
    co_await std::move(sending);
}

QCoro::Task<bool> WindowsDesktopNotifications::isForeground() {
    auto asking = callHost(_messenger, kChannel, "isForeground");
    const EncodableValue answer = co_await std::move(asking);
    // An answer of another type gives a null pointer here and so reads as not in the foreground.
    const bool* foreground = answer.getIf<bool>();
    co_return foreground != nullptr&&* foreground;
}

QCoro::Task<void> WindowsDesktopNotifications::clear() {
    auto sending = callHost(_messenger, kChannel, "clear");
    co_await std::move(sending);
}

void WindowsDesktopNotifications::setTapHandler(TapHandler handler) {
    if (!handler) {
        _incoming.setMethodCallHandler({});
        return;
    }
    _incoming.setMethodCallHandler(
        [handler = std::move(handler)](const embedding::MethodCall& call,
                                       std::unique_ptr<embedding::MethodResult> result) {
            if (call.method != "notificationTap" || !call.arguments.is<EncodableMap>()) {
                result->success();
                return;
            }
            const std::optional<QString> chatId = textEntry(call.arguments, "chatId");
            if (!chatId || chatId->isEmpty()) {
                result->success();
                return;
            }
            // The returned task is dropped on purpose: a QCoro task starts at once and runs on by
            // itself. A missing message id does not stop the tap; the handler gets nullopt for it.
            answerTap(handler, *chatId, textEntry(call.arguments, "messageId"), std::move(result));
        });
}

}  // namespace corvena::desktop

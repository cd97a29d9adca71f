#pragma once

#include <QString>
#include <string>

#include "core/model/chat_models.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::repository::server {

struct ChatReadingState;

// The encryption mode each outgoing send of a direct chat was started in,
// kept in the preferences until the send is over, so every retry (also after
// a restart) goes out in that mode even when the chat switches meanwhile.
// Group and channel chats have one mode only and are never pinned.
class SendModePins {
public:
    static constexpr const char* kUnsaved = "无法保存消息加密状态，请重试";
    static constexpr const char* kCleanupCounter = "send.encryptionPinCleanupFailure";

    // `preferences` and `reading` must outlive the pins.
    SendModePins(PreferencesStore& preferences, QString cacheNamespace, const ChatReadingState& reading);

    // The chat's known state; "standard", version 0 when none is known.
    model::ChatEncryptionState encryptionForChat(const QString& chatId) const;

    // cacheNamespace ":send-encryption:" chatId ":" sendKey
    std::string pinKey(const QString& chatId, const QString& sendKey) const;

    // The pinned state of the send, pinned now when it has none. Throws
    // ApiException 503 when the pin cannot be stored (nothing is kept), and
    // FormatException "Invalid chat encryption state" for a stored pin that
    // does not read.
    model::ChatEncryptionState pin(const QString& chatId, const QString& sendKey);

    // Neither fails: a removal the store refuses is counted and the rest
    // (of a clear) stays for the next attempt.
    void release(const QString& chatId, const QString& sendKey);
    void clear(const QString& chatId);

    // How often removing a pin failed.
    qint64 cleanupFailures() const { return _cleanupFailures; }

private:
    std::string chatPrefix(const QString& chatId) const;

    PreferencesStore& _preferences;
    QString _namespace;
    const ChatReadingState& _reading;
    qint64 _cleanupFailures = 0;
};

}  // namespace corvena::repository::server

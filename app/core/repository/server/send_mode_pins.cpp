/*
 * Fixes the encryption state of an outgoing send in the preferences at its first `pin` and returns
 * that stored state on later calls, until `release` or `clear` removes it. The chat's live state
 * comes from the shared reading state and is consulted for a pin only when none is stored yet.
 */
#include "core/repository/server/send_mode_pins.h"

#include "core/api/api_exceptions.h"
#include "core/base/json_reader.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

using model::ChatEncryptionState;

SendModePins::SendModePins(PreferencesStore& preferences, QString cacheNamespace,
                           const ChatReadingState& reading)
    : _preferences(preferences), _namespace(std::move(cacheNamespace)), _reading(reading) {}

ChatEncryptionState SendModePins::encryptionForChat(const QString& chatId) const {
    return _reading._chatEncryption.value(chatId, ChatEncryptionState());
}

std::string SendModePins::chatPrefix(const QString& chatId) const {
    // The closing colon keeps chats apart: clearing `c1` matches `...:c1:s9` but not `...:c12:s9`.
    return (_namespace + QStringLiteral(":send-encryption:") + chatId + u':').toStdString();
}

std::string SendModePins::pinKey(const QString& chatId, const QString& sendKey) const {
    return chatPrefix(chatId) + sendKey.toStdString();
}

ChatEncryptionState SendModePins::pin(const QString& chatId, const QString& sendKey) {
    // A chat whose kind is not known yet yields an empty string here, so it gets the default state
    // and nothing is stored.
    if (_reading._chatKinds.value(chatId) != QLatin1String("direct")) {
        return ChatEncryptionState();
    }
    const std::string key = pinKey(chatId, sendKey);
    if (const auto stored = _preferences.value(key)) {
        // Older writers kept the JSON as text.
        if (stored->is_string()) {
            return ChatEncryptionState::fromJson(
                json::parse(stored->get<std::string>(), "Invalid chat encryption state"));
        }
        return ChatEncryptionState::fromJson(*stored);
    }
    const ChatEncryptionState current = encryptionForChat(chatId);
    if (!_preferences.set(key, current.toJson())) {
        throw api::ApiException(503, QString::fromUtf8(kUnsaved));
    }
    return current;
}

void SendModePins::release(const QString& chatId, const QString& sendKey) {
    if (!_preferences.remove(pinKey(chatId, sendKey))) {
        ++_cleanupFailures;
    }
}

void SendModePins::clear(const QString& chatId) {
    for (const auto& key : _preferences.keysWithPrefix(chatPrefix(chatId))) {
        if (!_preferences.remove(key)) {
            ++_cleanupFailures;
            // Stops at the first refusal, so one clear adds at most one to the counter and the
            // remaining keys are still found by prefix next time.
            return;
        }
    }
}

}  // namespace corvena::repository::server

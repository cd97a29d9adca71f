#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "core/base/big_int.h"
#include "core/base/json_reader.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::chat {

// The on/off settings of a chat on this device.
enum class ChatFlag {
    muted,         // notifications are muted
    pinned,        // pinned at the top of the list
    hidden,        // cleared and hidden
    hiddenSynced,  // the hidden state has been reported to the server
};

// A cached voice transcript and whether it is shown.
struct VoiceTranscript {
    QString text;
    bool visible = false;

    bool operator==(const VoiceTranscript&) const = default;
};

// This device's settings of each chat, kept as one JSON object text in the
// preferences: chat id to that chat's settings object. Every setter writes the
// complete current map at once, so the last write holds every change before
// it. A stored text that cannot be read gives empty settings; the next write
// replaces it.
class ChatPreferences {
public:
    using Json = json::Json;

    // Followed by the account's cache namespace.
    static constexpr const char* kAccountKeyPrefix = "ruvex_chat_choices_v1:";
    // Followed by the local repository's storage key.
    static constexpr const char* kLocalKeyPrefix = "ruvex_local_message_choices:";
    static constexpr const char* kSaveFailed = "会话设置保存失败";

    // The preferences must outlive this object.
    ChatPreferences(PreferencesStore& preferences, std::string storageKey);
    ChatPreferences(const ChatPreferences&) = delete;
    ChatPreferences& operator=(const ChatPreferences&) = delete;

    const std::string& storageKey() const { return _storageKey; }

    // Every chat with settings of its own, in stored order.
    QStringList chatIds() const;
    bool flag(const QString& chatId, ChatFlag flag) const;
    bool muted(const QString& chatId) const { return flag(chatId, ChatFlag::muted); }
    bool pinned(const QString& chatId) const { return flag(chatId, ChatFlag::pinned); }
    // 0 when absent or not a non-negative decimal integer.
    BigInt cutoff(const QString& chatId) const;
    BigInt globalCutoff(const QString& chatId) const;
    bool messageHidden(const QString& chatId, const QString& key) const;
    bool voicePlayed(const QString& chatId, const QString& messageId) const;
    bool voiceTranscribed(const QString& chatId, const QString& messageId) const;
    // Only an entry whose "text" is a string.
    std::optional<VoiceTranscript> voiceTranscript(const QString& chatId, const QString& messageId) const;

    // Every setter throws StateException(kSaveFailed) when the write fails;
    // the change stays in memory then, except for hideMessage.
    void setFlag(const QString& chatId, ChatFlag flag, bool value);
    // Only raises the cutoff; an equal or lower sequence writes nothing.
    void setGlobalCutoff(const QString& chatId, const BigInt& sequence);
    // The cutoff never goes down; the hidden flag is set as given.
    void clear(const QString& chatId, const BigInt& sequence, bool hidden);
    // A key already present writes nothing; a failed write takes it out again.
    void hideMessage(const QString& chatId, const QString& key);
    void markVoicePlayed(const QString& chatId, const QString& messageId);
    void markVoiceTranscribed(const QString& chatId, const QString& messageId);
    void saveVoiceTranscript(const QString& chatId, const QString& messageId, const QString& text,
                             bool visible);

private:
    const Json* settingsOf(const QString& chatId) const;
    Json& touch(const QString& chatId);
    BigInt sequenceAt(const QString& chatId, const char* key) const;
    bool listContains(const QString& chatId, const char* key, const QString& value) const;
    std::vector<std::string> _voiceIds(const QString& chatId, const char* key) const;
    // Adds the value to the string list under the key; false when present.
    bool addToList(const QString& chatId, const char* key, const QString& value);
    void _save();

    PreferencesStore& _preferences;
    std::string _storageKey;
    Json _settings = Json::object();
};

}  // namespace corvena::chat

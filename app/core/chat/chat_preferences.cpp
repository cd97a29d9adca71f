/*
 * Holds the settings of all chats in one in-memory JSON map, read from the preferences at
 * construction and written back whole by _save. Getters go through settingsOf, which creates
 * nothing, and check the JSON type of what they find, so a damaged value reads as its default.
 * Setters go through touch, which creates the chat's object on demand, and then call _save. The
 * stored entry is not read again after construction, so changes made to it elsewhere are not seen
 * and the next write replaces them.
 */
#include "core/chat/chat_preferences.h"

#include <algorithm>

#include "core/base/errors.h"
#include "core/storage/preferences_store.h"

namespace corvena::chat {

namespace {

// These strings are the keys in the stored text, so changing one orphans the flags already saved
// under it. The throw after the switch is reached only by a value outside the enum.
const char* flagKey(ChatFlag flag) {
    switch (flag) {
        case ChatFlag::muted:
            return "muted";
        case ChatFlag::pinned:
            return "pinned";
        case ChatFlag::hidden:
            return "hidden";
        case ChatFlag::hiddenSynced:
            return "hiddenSynced";
    }
    throw StateException("Unknown chat flag");
}

// The stored object, or an empty one for anything unreadable.
json::Json readStoredObject(const PreferencesStore& preferences, const std::string& key) {
    const auto stored = preferences.getString(key);
    if (!stored) {
        return json::Json::object();
    }
    try {
        json::Json decoded = json::parse(*stored, "Invalid chat settings");
        // A text such as [] parses but is no object, and falls through to the same empty result as
        // a parse failure.
        if (decoded.is_object()) {
            return decoded;
        }
    } catch (const FormatException&) {
    }
    return json::Json::object();
}

}  // namespace

ChatPreferences::ChatPreferences(PreferencesStore& preferences, std::string storageKey)
    : _preferences(preferences), _storageKey(std::move(storageKey)) {
    Json stored = readStoredObject(_preferences, _storageKey);
    for (auto& [chatId, settings] : stored.items()) {
        // Members that are not objects are left out of memory, and so vanish from the stored text
        // at the next save.
        if (settings.is_object()) {
            _settings[chatId] = std::move(settings);
        }
    }
}

// The pointer leads into _settings: use it before the next change to the map, and don't keep it.
const json::Json* ChatPreferences::settingsOf(const QString& chatId) const {
    const auto it = _settings.find(chatId.toStdString());
    return it == _settings.end() ? nullptr : &*it;
}

// Indexing a missing chat inserts null, which is turned into an empty object here. From then on
// the chat is listed by chatIds, so getters must use settingsOf instead.
json::Json& ChatPreferences::touch(const QString& chatId) {
    Json& settings = _settings[chatId.toStdString()];
    if (!settings.is_object()) {
        settings = Json::object();
    }
    return settings;
}

QStringList ChatPreferences::chatIds() const {
    QStringList ids;
    for (const auto& entry : _settings.items()) {
        ids << QString::fromStdString(entry.key());
    }
    return ids;
}

bool ChatPreferences::flag(const QString& chatId, ChatFlag flag) const {
    const Json* settings = settingsOf(chatId);
    if (!settings) {
        return false;
    }
    const auto it = settings->find(flagKey(flag));
    // The type is tested before get, which would throw on a non-boolean; a stored text "true"
    // therefore reads as false.
    return it != settings->end() && it->is_boolean() && it->get<bool>();
}

BigInt ChatPreferences::sequenceAt(const QString& chatId, const char* key) const {
    const Json* settings = settingsOf(chatId);
    if (!settings) {
        return 0;
    }
    const auto it = settings->find(key);
    if (it == settings->end()) {
        return 0;
    }
    const auto value = bigIntFromJson(*it);
    // Absent, unreadable and negative values all come out as 0, so callers can compare cutoffs
    // without a separate case for a missing one.
    return value && *value > 0 ? *value : BigInt(0);
}

BigInt ChatPreferences::cutoff(const QString& chatId) const {
    return sequenceAt(chatId, "cutoff");
}

BigInt ChatPreferences::globalCutoff(const QString& chatId) const {
    return sequenceAt(chatId, "global");
}

// Reads any of the chat's string lists, the deleted messages as well as the two voice lists.
// Elements that are not strings are skipped, and the result is a copy that addToList can extend
// without touching the map.
std::vector<std::string> ChatPreferences::_voiceIds(const QString& chatId, const char* key) const {
    std::vector<std::string> ids;
    const Json* settings = settingsOf(chatId);
    if (!settings) {
        return ids;
    }
    const auto it = settings->find(key);
    if (it == settings->end() || !it->is_array()) {
        return ids;
    }
    for (const Json& element : *it) {
        if (element.is_string()) {
            ids.push_back(element.get<std::string>());
        }
    }
    return ids;
}

// Each call copies the list and searches it from the start, so the cost grows with the list's
// length.
bool ChatPreferences::listContains(const QString& chatId, const char* key, const QString& value) const {
    const auto ids = _voiceIds(chatId, key);
    return std::find(ids.begin(), ids.end(), value.toStdString()) != ids.end();
}

bool ChatPreferences::messageHidden(const QString& chatId, const QString& key) const {
    return listContains(chatId, "deletedMessages", key);
}

bool ChatPreferences::voicePlayed(const QString& chatId, const QString& messageId) const {
    return listContains(chatId, "playedVoiceMessages", messageId);
}

bool ChatPreferences::voiceTranscribed(const QString& chatId, const QString& messageId) const {
    return listContains(chatId, "transcribedVoiceMessages", messageId);
}

std::optional<VoiceTranscript> ChatPreferences::voiceTranscript(const QString& chatId,
                                                                const QString& messageId) const {
    const Json* settings = settingsOf(chatId);
    if (!settings) {
        return std::nullopt;
    }
    const auto transcripts = settings->find("voiceTranscripts");
    if (transcripts == settings->end() || !transcripts->is_object()) {
        return std::nullopt;
    }
    const auto entry = transcripts->find(messageId.toStdString());
    if (entry == transcripts->end() || !entry->is_object()) {
        return std::nullopt;
    }
    const auto text = entry->find("text");
    if (text == entry->end() || !text->is_string()) {
        return std::nullopt;
    }
    const auto visible = entry->find("visible");
    // Only the text is required: a missing or non-boolean visible still gives a transcript, marked
    // as not shown.
    return VoiceTranscript{QString::fromStdString(text->get<std::string>()),
                           visible != entry->end() && visible->is_boolean() && visible->get<bool>()};
}

// Changes memory only; the caller must save when this returns true. With ["a", 5] stored, adding
// "b" leaves ["a", "b"], while adding "a" returns false and leaves the list as it was, 5 included.
bool ChatPreferences::addToList(const QString& chatId, const char* key, const QString& value) {
    auto ids = _voiceIds(chatId, key);
    const std::string item = value.toStdString();
    if (std::find(ids.begin(), ids.end(), item) != ids.end()) {
        return false;
    }
    ids.push_back(item);
    // Rewritten from the readable ids: a damaged list heals on the next change.
    touch(chatId)[key] = ids;
    return true;
}

// Writes even when the value is unchanged, and stores false explicitly rather than removing the
// key.
void ChatPreferences::setFlag(const QString& chatId, ChatFlag flag, bool value) {
    touch(chatId)[flagKey(flag)] = value;
    _save();
}

void ChatPreferences::setGlobalCutoff(const QString& chatId, const BigInt& sequence) {
    // With 40 stored, 40 and 35 stop here and 41 is saved. An absent cutoff counts as 0, so zero
    // and negative sequences are never stored.
    if (sequence <= globalCutoff(chatId)) {
        return;
    }
    touch(chatId)["global"] = toDecimal(sequence);
    _save();
}

void ChatPreferences::clear(const QString& chatId, const BigInt& sequence, bool hidden) {
    // With 50 stored, clearing at 30 keeps 50 but still sets the hidden flag. The local variable
    // hides the method of the same name, hence this->. Both values go out in one write;
    // hiddenSynced is not touched, so a caller that tracks it must set it separately.
    const BigInt cutoff = std::max(sequence, this->cutoff(chatId));
    Json& settings = touch(chatId);
    settings["cutoff"] = toDecimal(cutoff);
    settings["hidden"] = hidden;
    _save();
}

void ChatPreferences::hideMessage(const QString& chatId, const QString& key) {
    // Keeps the raw value, not the readable ids, because addToList rewrites the list: a rollback
    // then restores exactly what was there, damaged elements included. An empty optional means
    // that the key was absent and has to be erased again.
    std::optional<Json> before;
    if (const Json* settings = settingsOf(chatId); settings && settings->contains("deletedMessages")) {
        before = settings->at("deletedMessages");
    }
    if (!addToList(chatId, "deletedMessages", key)) {
        return;
    }
    try {
        _save();
    } catch (const StateException&) {
        if (before) {
            touch(chatId)["deletedMessages"] = *before;
        } else {
            touch(chatId).erase("deletedMessages");
        }
        // Rethrown once memory is back in its former state, so the caller still learns of the
        // failed write and the message does not stay hidden.
        throw;
    }
}

void ChatPreferences::markVoicePlayed(const QString& chatId, const QString& messageId) {
    // A message already marked costs no write, so this may be called on every playback.
    if (addToList(chatId, "playedVoiceMessages", messageId)) {
        _save();
    }
}

void ChatPreferences::markVoiceTranscribed(const QString& chatId, const QString& messageId) {
    if (addToList(chatId, "transcribedVoiceMessages", messageId)) {
        _save();
    }
}

void ChatPreferences::saveVoiceTranscript(const QString& chatId, const QString& messageId,
                                          const QString& text, bool visible) {
    // Indexing creates a null entry when the key is missing; that, like any other non-object, is
    // replaced by an empty object before the transcript goes in.
    Json& transcripts = touch(chatId)["voiceTranscripts"];
    if (!transcripts.is_object()) {
        transcripts = Json::object();
    }
    // Replaces the whole entry, so a caller that only changes the visibility must pass the text
    // again.
    transcripts[messageId.toStdString()] = Json{{"text", text.toStdString()}, {"visible", visible}};
    _save();
}

void ChatPreferences::_save() {
    // Serialises the settings of all chats, however small the change, so the cost of each setter
    // grows with the whole map.
    if (!_preferences.set(_storageKey, _settings.dump())) {
        throw StateException(kSaveFailed);
    }
}

}  // namespace corvena::chat

/*
 * Reads and writes the device's chat folders as one JSON array text in the preferences. Loading
 * passes the array's elements to fromJson, which gives a folder, skips the element or throws;
 * saving turns the folders back through toJson and replaces the whole entry. The store caches
 * nothing between calls, so a change means loading the list, editing it and saving all of it.
 */
#include "core/chat/chat_folders.h"

#include "core/base/errors.h"
#include "core/storage/preferences_store.h"

namespace corvena::chat {

namespace {

// A JSON value as the text a folder keeps: strings as they are, anything
// else (7, true) in its JSON form; null and absent as empty.
QString textOf(const json::Json& value) {
    if (value.is_null()) {
        return {};
    }
    // Strings go first because dump would wrap them in quotes; the number 7 becomes the text 7.
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

}  // namespace

std::optional<ChatFolder> ChatFolder::fromJson(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const QString id = json.contains("id") ? textOf(json.at("id")) : QString();
    const QString name = json.contains("name") ? textOf(json.at("name")) : QString();
    // Checked before chatIds, so an element without id or name is skipped even if its chatIds are
    // malformed.
    if (id.isEmpty() || name.isEmpty()) {
        return std::nullopt;
    }
    QStringList chatIds;
    if (json.contains("chatIds")) {
        const Json& ids = json.at("chatIds");
        // A chatIds of null is present but no array, so it throws as well.
        if (!ids.is_array()) {
            throw FormatException("chatIds is not an array");
        }
        for (const Json& element : ids) {
            if (QString text = textOf(element); !text.isEmpty()) {
                chatIds.append(std::move(text));
            }
        }
    }
    return ChatFolder(id, name, std::move(chatIds));
}

ChatFolder::Json ChatFolder::toJson() const {
    Json ids = Json::array();
    for (const QString& chatId : _chatIds) {
        ids.push_back(chatId.toStdString());
    }
    return Json{{"id", _id.toStdString()}, {"name", _name.toStdString()}, {"chatIds", std::move(ids)}};
}

ChatFolderStore::ChatFolderStore(PreferencesStore& preferences, std::shared_ptr<const Clock> clock)
    : _preferences(preferences), _clock(std::move(clock)) {}

std::vector<ChatFolder> ChatFolderStore::load() const {
    const std::optional<std::string> text = _preferences.getString(kKey);
    if (!text || text->empty()) {
        return {};
    }
    try {
        const json::Json list = json::Json::parse(*text);
        if (!list.is_array()) {
            return {};
        }
        std::vector<ChatFolder> folders;
        for (const json::Json& element : list) {
            // A throw here leaves the loop for the catch below, which drops the folders already
            // collected too.
            if (auto folder = ChatFolder::fromJson(element)) {
                folders.push_back(std::move(*folder));
            }
        }
        return folders;
    } catch (const std::exception&) {
        return {};
    }
}

// The list given becomes the complete stored list: a folder left out of it is gone, as are
// elements that load skipped.
void ChatFolderStore::save(const std::vector<ChatFolder>& folders) {
    json::Json list = json::Json::array();
    for (const ChatFolder& folder : folders) {
        list.push_back(folder.toJson());
    }
    if (!_preferences.set(kKey, list.dump())) {
        throw StateException(kWriteFailed);
    }
}

QString ChatFolderStore::newId() const {
    // The clock is read in milliseconds, so 1700000000123 gives folder-1700000000123000.
    return QStringLiteral("folder-") + QString::number(_clock->now().toMSecsSinceEpoch() * 1000);
}

}  // namespace corvena::chat

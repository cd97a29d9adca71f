#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json_reader.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::chat {

// A named, user-made group of chats, kept on this device only. Its chat ids
// keep the order in which they were chosen and may name chats that are gone.
class ChatFolder {
public:
    using Json = json::Json;

    ChatFolder(QString id, QString name, QStringList chatIds = {})
        : _id(std::move(id)), _name(std::move(name)), _chatIds(std::move(chatIds)) {}

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QStringList& chatIds() const { return _chatIds; }
    bool contains(const QString& chatId) const { return _chatIds.contains(chatId); }

    // None for anything but an object with a non-empty "id" and "name" (any
    // JSON value, read as its text). A "chatIds" that is present but not an
    // array throws FormatException: the stored list is then unreadable.
    static std::optional<ChatFolder> fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const ChatFolder&) const = default;

private:
    QString _id;
    QString _name;
    QStringList _chatIds;
};

// The device's folder list: one preference entry holding a JSON array text,
// shared by every account on the device.
class ChatFolderStore {
public:
    static constexpr const char* kKey = "corvena.chat_folders.v1";
    static constexpr const char* kWriteFailed = "文件夹写入失败";
    static constexpr const char* kDefaultName = "新建文件夹";

    // The preferences must outlive the store.
    explicit ChatFolderStore(PreferencesStore& preferences,
                             std::shared_ptr<const Clock> clock = Clock::system());

    // Never fails: a missing, empty, undecodable or non-array entry, or one
    // with an unreadable element, reads as no folders; elements that are no
    // folder are skipped.
    std::vector<ChatFolder> load() const;
    // Throws StateException(kWriteFailed) when the write did not happen; the
    // stored list is then unchanged.
    void save(const std::vector<ChatFolder>& folders);
    // "folder-" followed by the time in microseconds since the epoch.
    QString newId() const;

private:
    PreferencesStore& _preferences;
    std::shared_ptr<const Clock> _clock;
};

}  // namespace corvena::chat

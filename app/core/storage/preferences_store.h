#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_reader.h"

namespace corvena {

// The app's key-value preferences: one JSON object file, keys compared
// exactly (they may hold "https://" and colons), values any JSON value.
// Every write replaces the whole file atomically and says whether it
// succeeded; a failed write changes neither the file nor what the store
// answers. Used from one thread.
class PreferencesStore {
public:
    using Json = json::Json;

    static constexpr const char* kFileName = "preferences.json";

    // Reads the file. A missing file is an empty store; an unreadable,
    // corrupt or non-object file throws StorageException and stays as it is.
    explicit PreferencesStore(QString filePath);
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    const QString& filePath() const { return _filePath; }

    bool contains(std::string_view key) const;
    // The raw value, or nullopt when absent.
    std::optional<Json> value(std::string_view key) const;
    // Typed reads: nullopt when absent or of another kind. An integer is never
    // read from a float (1.0) nor a bool; a double is read from any number.
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<bool> getBool(std::string_view key) const;
    std::optional<std::int64_t> getInt(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;

    // Stores the value (null removes the key). False when the file could not
    // be written or the value cannot be written as JSON (invalid UTF-8).
    [[nodiscard]] bool set(std::string_view key, Json value);
    // True also when the key was absent.
    [[nodiscard]] bool remove(std::string_view key);

    // The keys that begin with `prefix`, in ascending byte order.
    std::vector<std::string> keysWithPrefix(std::string_view prefix) const;

private:
    using Entries = std::map<std::string, Json, std::less<>>;

    const Json* find(std::string_view key) const;
    // Writes the entries with `key` set to `replacement` (removed when null).
    bool writeWith(std::string_view key, const Json* replacement) const;

    QString _filePath;
    Entries _entries;
};

}  // namespace corvena

/*
 * Keeps JSON values by key in a sorted map that is loaded whole from one file on construction.
 * Reads use the map alone. Each change first writes the complete future content to the file and
 * alters the map only after that succeeds, so a failed write returns false and leaves memory as it
 * was. Loading is stricter: an unreadable or corrupt file throws, so existing settings are not
 * silently replaced by an empty store.
 */
#include "core/storage/preferences_store.h"

#include <QDebug>
#include <QFile>
#include <limits>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"

namespace corvena {
namespace {

std::string describe(const QString& path) {
    return path.toStdString();
}

// Expects out to begin with the opening brace: a size of 1 means no entry yet, hence no comma.
// Dumping the key as JSON escapes quotes and control characters in it.
void appendEntry(std::string& out, const std::string& key, const json::Json& value) {
    out += out.size() > 1 ? "," : "";
    out += json::Json(key).dump();
    out += ':';
    out += value.dump();
}

}  // namespace

PreferencesStore::PreferencesStore(QString filePath) : _filePath(std::move(filePath)) {
    QFile file(_filePath);
    // A missing file is a valid empty store; the first successful set creates it.
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw StorageException("Preferences file cannot be read: " + describe(_filePath) + ": " +
                               file.errorString().toStdString());
    }
    const QByteArray content = file.readAll();
    // readAll returns what it got before an error, so without this check a partial read would be
    // reported as corruption.
    if (file.error() != QFileDevice::NoError) {
        throw StorageException("Preferences file cannot be read: " + describe(_filePath));
    }
    const std::string corrupt = "Preferences file is corrupt: " + describe(_filePath);
    json::Json root;
    try {
        root = json::parse(std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
                           corrupt);
    } catch (const FormatException&) {
        throw StorageException(corrupt);
    }
    if (!root.is_object()) {
        throw StorageException(corrupt);
    }
    for (auto& [key, value] : root.items()) {
        _entries.insert_or_assign(key, std::move(value));
    }
}

// Points into the map, so the result must not be kept across a set or remove of that key. A null
// loaded from the file is still an entry: it is found here, while the typed getters answer none.
const PreferencesStore::Json* PreferencesStore::find(std::string_view key) const {
    const auto it = _entries.find(key);
    return it == _entries.end() ? nullptr : &it->second;
}

bool PreferencesStore::contains(std::string_view key) const {
    return find(key) != nullptr;
}

std::optional<PreferencesStore::Json> PreferencesStore::value(std::string_view key) const {
    const Json* found = find(key);
    return found ? std::optional<Json>(*found) : std::nullopt;
}

std::optional<std::string> PreferencesStore::getString(std::string_view key) const {
    const Json* found = find(key);
    return found && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
}

std::optional<bool> PreferencesStore::getBool(std::string_view key) const {
    const Json* found = find(key);
    return found && found->is_boolean() ? std::optional(found->get<bool>()) : std::nullopt;
}

std::optional<std::int64_t> PreferencesStore::getInt(std::string_view key) const {
    const Json* found = find(key);
    if (!found) {
        return std::nullopt;
    }
    // Unsigned values must be handled first, because is_number_integer is true for them too.
    // 9223372036854775808 is one above the signed maximum and gives none instead of wrapping to a
    // negative number. A value stored as 3.0 is a float and also gives none.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    return found->is_number_integer() ? std::optional(found->get<std::int64_t>()) : std::nullopt;
}

// Integers are accepted as well, so a stored 3 reads as 3.0; beyond 2^53 the conversion may round.
std::optional<double> PreferencesStore::getDouble(std::string_view key) const {
    const Json* found = find(key);
    return found && found->is_number() ? std::optional(found->get<double>()) : std::nullopt;
}

// Setting null means removal, so this method does not store nulls.
bool PreferencesStore::set(std::string_view key, Json value) {
    if (value.is_null()) {
        return remove(key);
    }
    if (!writeWith(key, &value)) {
        return false;
    }
    const auto it = _entries.find(key);
    if (it != _entries.end()) {
        it->second = std::move(value);
    } else {
        _entries.emplace(std::string(key), std::move(value));
    }
    return true;
}

bool PreferencesStore::remove(std::string_view key) {
    const auto it = _entries.find(key);
    // Removing an absent key succeeds without writing the file.
    if (it == _entries.end()) {
        return true;
    }
    if (!writeWith(key, nullptr)) {
        return false;
    }
    // The iterator is still valid, since writeWith does not modify the map.
    _entries.erase(it);
    return true;
}

std::vector<std::string> PreferencesStore::keysWithPrefix(std::string_view prefix) const {
    std::vector<std::string> keys;
    // Sorted keys put all matches side by side, so the scan starts at the first key not below the
    // prefix and ends at the first mismatch. An empty prefix returns every key.
    for (auto it = _entries.lower_bound(prefix); it != _entries.end() && it->first.starts_with(prefix);
         ++it) {
        keys.push_back(it->first);
    }
    return keys;
}

bool PreferencesStore::writeWith(std::string_view key, const Json* replacement) const {
    // Serialises the would-be state straight from the current entries, so the
    // store changes only once the file is safely in place.
    std::string content = "{";
    try {
        // A null replacement means removal: nothing needs placing, and the loop merely skips the
        // key. Otherwise the new value goes in at its sorted position. With a and c stored,
        // setting b writes a, b, c; setting c writes the new c and skips the old one.
        bool placed = replacement == nullptr;
        for (const auto& [existing, value] : _entries) {
            if (!placed && key <= existing) {
                appendEntry(content, std::string(key), *replacement);
                placed = true;
            }
            if (existing != key) {
                appendEntry(content, existing, value);
            }
        }
        // Reached with the value unplaced when the store is empty or the key sorts after every
        // existing one.
        if (!placed) {
            appendEntry(content, std::string(key), *replacement);
        }
    } catch (const nlohmann::json::exception& error) {
        // Dumping throws on text that is not valid UTF-8. The file has not been touched at this
        // point.
        qWarning() << "PreferencesStore: value cannot be written as JSON:" << error.what();
        return false;
    }
    content += '}';
    try {
        writeFileAtomically(_filePath,
                            QByteArrayView(content.data(), static_cast<qsizetype>(content.size())));
    } catch (const StorageException& error) {
        qWarning() << "PreferencesStore:" << error.what();
        return false;
    }
    return true;
}

}  // namespace corvena

/*
 * Holds a map of user id to remark in memory and mirrors it to a single preferences entry. The
 * constructor fills the map once, and lookups then read memory alone. Both ways of changing it
 * normalise their input, update the map and end in _persist, which notifies and rewrites the whole
 * entry. Loaded text goes through the same trimming, so the map holds no blank remark whichever
 * way it was filled.
 */
#include "core/chat/user_remarks.h"

#include "core/base/errors.h"
#include "core/base/json_reader.h"
#include "core/storage/preferences_store.h"

namespace corvena::chat {

namespace {

// Trimmed, or nullopt when nothing is left.
std::optional<QString> normalised(const QString& remark) {
    QString trimmed = remark.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(std::move(trimmed));
}

UserRemarks::Map readStored(const PreferencesStore& preferences, const std::string& key) {
    UserRemarks::Map remarks;
    const auto stored = preferences.getString(key);
    if (!stored) {
        return remarks;
    }
    json::Json decoded;
    try {
        decoded = json::parse(*stored, "Invalid remarks");
    } catch (const FormatException&) {
        return remarks;
    }
    if (!decoded.is_object()) {
        return remarks;
    }
    // Entries are judged one by one, so a bad one does not cost the rest: {"u1": " Ann ", "u2": 5,
    // "u3": " "} loads as u1 with "Ann" only.
    for (const auto& [userId, value] : decoded.items()) {
        if (!value.is_string()) {
            continue;
        }
        if (auto remark = normalised(QString::fromStdString(value.get<std::string>()))) {
            remarks.insert_or_assign(QString::fromStdString(userId), std::move(*remark));
        }
    }
    return remarks;
}

}  // namespace

// Members initialise in declaration order, so _storageKey is ready when _remarks is read. The load
// must use the member, as the parameter has been moved from.
UserRemarks::UserRemarks(PreferencesStore& preferences, std::string storageKey, QObject* parent)
    : QObject(parent),
      _preferences(preferences),
      _storageKey(std::move(storageKey)),
      _remarks(readStored(_preferences, _storageKey)) {}

std::optional<QString> UserRemarks::operator[](const QString& userId) const {
    const auto it = _remarks.find(userId);
    return it == _remarks.end() ? std::nullopt : std::optional<QString>(it->second);
}

void UserRemarks::set(const QString& userId, const QString& remark) {
    if (auto trimmed = normalised(remark)) {
        _remarks.insert_or_assign(userId, std::move(*trimmed));
    } else {
        _remarks.erase(userId);
    }
    _persist();
}

void UserRemarks::replace(const Map& remarks) {
    Map next;
    for (const auto& [userId, remark] : remarks) {
        if (auto trimmed = normalised(remark)) {
            next.emplace(userId, std::move(*trimmed));
        }
    }
    // Compared after trimming: " Ann " against a stored "Ann" counts as no change.
    if (next == _remarks) {
        return;
    }
    _remarks = std::move(next);
    _persist();
}

void UserRemarks::_persist() {
    emit changed();
    json::Json stored = json::Json::object();
    for (const auto& [userId, remark] : _remarks) {
        stored[userId.toStdString()] = remark.toStdString();
    }
    if (!_preferences.set(_storageKey, stored.dump())) {
        throw StateException(kSaveFailed);
    }
}

}  // namespace corvena::chat

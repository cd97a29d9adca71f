/*
 * Keeps width-to-height ratios in memory and mirrors them to one preferences entry. The
 * constructor loads the entry once; remember then updates the map and its order together and saves
 * everything, while ratio only reads memory.
 */
#include "core/media/persistent_media_geometry.h"

#include <algorithm>
#include <cmath>

#include "core/storage/preferences_store.h"

namespace corvena::media {

namespace {

// The stored map: a JSON object, or (as earlier versions wrote it) its text.
json::Json storedObject(const PreferencesStore& storage, const QString& key) {
    const auto value = storage.value(key.toStdString());
    if (!value) {
        return json::Json::object();
    }
    if (value->is_string()) {
        // Parsing runs without exceptions: broken text gives a discarded value, which is no
        // object, so load starts empty.
        return json::Json::parse(value->get<std::string>(), nullptr, false);
    }
    return *value;
}

}  // namespace

MediaGeometry::MediaGeometry(PreferencesStore& storage, QString storageKey)
    : _storage(storage), _storageKey(std::move(storageKey)) {
    load();
}

void MediaGeometry::load() {
    const json::Json stored = storedObject(_storage, _storageKey);
    if (!stored.is_object()) {
        return;
    }
    std::size_t read = 0;
    // Unreadable members count towards the limit too.
    for (auto member = stored.begin(); member != stored.end() && read < kCapacity; ++member, ++read) {
        const json::Json& value = member.value();
        const double ratio = value.is_number() ? value.get<double>() : 0.0;
        if (value.is_number() && std::isfinite(ratio) && ratio > 0.0) {
            const QString key = QString::fromStdString(member.key());
            // The order gets a key only when the map took it, so both hold the same keys.
            if (_ratios.emplace(key, ratio).second) {
                _order.push_back(key);
            }
        } else {
            _unread.emplace_back(member.key(), value);
        }
    }
}

// A header that gives no positive size leaves the known ratio as it is. Otherwise 1920 by 1080 is
// stored as about 1.778.
void MediaGeometry::remember(const QString& key, const QByteArray& imageBytes) {
    const auto size = repository::imageHeaderSize(imageBytes);
    if (!size || size->first <= 0 || size->second <= 0) {
        return;
    }
    const double ratio = static_cast<double>(size->first) / size->second;
    if (const auto known = _ratios.find(key); known != _ratios.end()) {
        // An unchanged ratio neither moves the key nor writes the preferences.
        if (known->second == ratio) {
            return;
        }
        // The old position goes before the key is appended below; otherwise it would stand in the
        // order twice.
        _order.erase(std::find(_order.begin(), _order.end(), key));
    }
    // A readable ratio replaces what could not be read under the same key.
    std::erase_if(_unread, [&key](const auto& member) { return member.first == key.toStdString(); });
    _ratios[key] = ratio;
    _order.push_back(key);
    // With 2000 ratios held, a new key pushes out the front one. Unreadable members are not
    // counted here.
    while (_order.size() > kCapacity) {
        _ratios.erase(_order.front());
        _order.pop_front();
    }
    save();
}

std::optional<double> MediaGeometry::ratio(const QString& key) const {
    if (const auto known = _ratios.find(key); known != _ratios.end()) {
        return known->second;
    }
    return std::nullopt;
}

void MediaGeometry::save() const {
    json::Json object = json::Json::object();
    for (const auto& [key, raw] : _unread) {
        object[key] = raw;
    }
    for (const QString& key : _order) {
        // `at` relies on every key of the order being in the map.
        object[key.toStdString()] = _ratios.at(key);
    }
    (void)_storage.set(_storageKey.toStdString(), std::move(object));
}

}  // namespace corvena::media

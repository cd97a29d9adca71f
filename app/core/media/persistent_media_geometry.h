#pragma once

#include <QString>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "core/base/json_reader.h"
#include "core/model/media_geometry.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

// Remembered media aspect ratios of the account, kept in the preferences as
// one JSON object from key (the attachment's SHA-256) to width/height, the
// least recently changed first, at most 2000. Loaded once at construction
// (the first 2000 members); every change writes the whole map. A member this
// version cannot read (not a positive number) is kept as it was stored and
// written back with the next change, so a partly damaged or newer map loses
// nothing by being touched. Failing writes are ignored; the next change
// writes everything again.
class MediaGeometry final : public repository::MediaGeometryStore {
public:
    static constexpr std::size_t kCapacity = 2000;

    MediaGeometry(PreferencesStore& storage, QString storageKey);

    const QString& storageKey() const { return _storageKey; }

    void remember(const QString& key, const QByteArray& imageBytes) override;
    std::optional<double> ratio(const QString& key) const override;
    std::size_t size() const { return _order.size(); }

private:
    void load();
    void save() const;

    PreferencesStore& _storage;
    QString _storageKey;
    std::map<QString, double> _ratios;
    std::deque<QString> _order;                               // oldest first
    std::vector<std::pair<std::string, json::Json>> _unread;  // as stored
};

}  // namespace corvena::media

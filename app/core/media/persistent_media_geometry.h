#pragma once

#include <QString>

#include "core/repository/media_geometry.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::media {

// Remembered media aspect ratios of the account, kept in the preferences.
class MediaGeometry final : public repository::MediaGeometryStore {
public:
    MediaGeometry(PreferencesStore& storage, QString storageKey);

    const QString& storageKey() const { return _storageKey; }

    void remember(const QString& key, const QByteArray& imageBytes) override;
    std::optional<double> ratio(const QString& key) const override;

private:
    PreferencesStore& _storage;
    QString _storageKey;
};

}  // namespace corvena::media

#include "core/media/persistent_media_geometry.h"

#include "core/base/service_unavailable.h"

namespace corvena::media {

MediaGeometry::MediaGeometry(PreferencesStore& storage, QString storageKey)
    : _storage(storage), _storageKey(std::move(storageKey)) {}

void MediaGeometry::remember(const QString&, const QByteArray&) {
    throw ServiceUnavailableException("MediaGeometry", "remember");
}

std::optional<double> MediaGeometry::ratio(const QString&) const {
    throw ServiceUnavailableException("MediaGeometry", "ratio");
}

}  // namespace corvena::media

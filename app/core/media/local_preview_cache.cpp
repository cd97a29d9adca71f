#include "core/media/local_preview_cache.h"

#include "core/base/service_unavailable.h"

namespace corvena::media {

LocalPreviewCache::LocalPreviewCache(PreferencesStore& preferences, QString storageKey)
    : _preferences(preferences), _storageKey(std::move(storageKey)) {}

void LocalPreviewCache::remove(const QString&) {
    throw ServiceUnavailableException("LocalPreviewCache", "remove");
}

void LocalPreviewCache::clear() {
    throw ServiceUnavailableException("LocalPreviewCache", "clear");
}

QCoro::Task<void> LocalPreviewCache::flush() {
    co_return;
}

void LocalPreviewCache::dispose() {
    _disposed = true;
}

}  // namespace corvena::media

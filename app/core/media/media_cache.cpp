#include "core/media/media_cache.h"

#include "core/base/service_unavailable.h"

namespace corvena::media {

MediaCache::MediaCache(QString cacheNamespace, std::int64_t maxBytes)
    : _namespace(std::move(cacheNamespace)), _maxBytes(maxBytes) {}

QCoro::Task<void> MediaCache::writeChain() {
    co_return;
}

QCoro::Task<void> MediaCache::removeGroup(QString) {
    throw ServiceUnavailableException("MediaCache", "removeGroup");
    co_return;
}

void MediaCache::dispose() {
    _disposed = true;
}

}  // namespace corvena::media

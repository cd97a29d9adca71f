/*
 * Keeps a cache's namespace, byte limit and disposed flag; the write chain completes at once and
 * removing a group reports the service as unavailable.
 */
#include "core/repo/services/media_cache.h"

#include "core/repo/services/service_unavailable.h"

namespace corvena::repository {

MediaCache::MediaCache(QString cacheNamespace, std::int64_t maxBytes)
    : _namespace(std::move(cacheNamespace)), _maxBytes(maxBytes) {}

QCoro::Task<void> MediaCache::writeChain() {
    co_return;
}

QCoro::Task<void> MediaCache::removeGroup(QString) {
    throw ServiceUnavailableException("MediaCache", "removeGroup");
    // Makes this a coroutine, so the exception surfaces when the task is awaited, not at the call.
    co_return;
}

void MediaCache::dispose() {
    _disposed = true;
}

}  // namespace corvena::repository

/*
 * Keeps a cache namespace and a cipher reference, while each page read ends in
 * ServiceUnavailableException.
 */
#include "core/repo/services/message_history_store.h"

#include "core/repo/services/service_unavailable.h"

namespace corvena::repository {

MessageHistoryStore::MessageHistoryStore(QString cacheNamespace, SecureHistoryCipher& cipher)
    : _namespace(std::move(cacheNamespace)), _cipher(cipher) {}

QCoro::Task<std::optional<HistoryPage>> MessageHistoryStore::readPage(QString, QString) {
    throw ServiceUnavailableException("MessageHistoryStore", "readPage");
    // Keeps the function a coroutine, so the exception surfaces at co_await.
    co_return std::nullopt;
}

}  // namespace corvena::repository

#include "core/e2ee/message_history_store.h"

#include "core/base/service_unavailable.h"

namespace corvena::e2ee {

MessageHistoryStore::MessageHistoryStore(QString cacheNamespace, SecureHistoryCipher& cipher)
    : _namespace(std::move(cacheNamespace)), _cipher(cipher) {}

QCoro::Task<std::optional<HistoryPage>> MessageHistoryStore::readPage(QString, QString) {
    throw ServiceUnavailableException("MessageHistoryStore", "readPage");
    co_return std::nullopt;
}

}  // namespace corvena::e2ee

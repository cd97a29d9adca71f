#include "core/e2ee/olm_message_cipher.h"

#include "core/base/service_unavailable.h"

namespace corvena::e2ee {

OlmMessageCipher::OlmMessageCipher(std::weak_ptr<api::RuvexApiClient> client, QString userId)
    : _client(std::move(client)), _userId(std::move(userId)) {}

QCoro::Task<void> OlmMessageCipher::registerDevice() {
    throw ServiceUnavailableException("OlmMessageCipher", "registerDevice");
    co_return;
}

QCoro::Task<void> OlmMessageCipher::clearChatReceipts(QString) {
    throw ServiceUnavailableException("OlmMessageCipher", "clearChatReceipts");
    co_return;
}

std::unique_ptr<OlmMessageCipher> nativeOlmMessageCipher(const std::shared_ptr<api::RuvexApiClient>& client,
                                                         const QString& userId) {
    return std::make_unique<OlmMessageCipher>(client, userId);
}

}  // namespace corvena::e2ee

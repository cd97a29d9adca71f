#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::e2ee {

// The account's Olm identity and message cipher on top of the process-wide
// binding. Construction does no I/O.
class OlmMessageCipher {
public:
    OlmMessageCipher(std::weak_ptr<api::RuvexApiClient> client, QString userId);

    const QString& userId() const { return _userId; }

    // Registers or loads this device's identity with the server.
    QCoro::Task<void> registerDevice();
    // Forgets the chat's inbound receipts, in the cipher's serial order.
    QCoro::Task<void> clearChatReceipts(QString chatId);

private:
    std::weak_ptr<api::RuvexApiClient> _client;
    QString _userId;
};

std::unique_ptr<OlmMessageCipher> nativeOlmMessageCipher(const std::shared_ptr<api::RuvexApiClient>& client,
                                                         const QString& userId);

}  // namespace corvena::e2ee

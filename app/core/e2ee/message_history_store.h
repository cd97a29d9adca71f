#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"

namespace corvena::e2ee {

class SecureHistoryCipher;

// One stored page of a chat's history and the id of the next older page.
struct HistoryPage {
    std::vector<json::Json> rows;
    std::optional<QString> olderPage;
};

// The account's encrypted on-disk message history. Construction does no I/O.
class MessageHistoryStore {
public:
    MessageHistoryStore(QString cacheNamespace, SecureHistoryCipher& cipher);

    const QString& cacheNamespace() const { return _namespace; }

    QCoro::Task<std::optional<HistoryPage>> readPage(QString chatId, QString page);

private:
    QString _namespace;
    SecureHistoryCipher& _cipher;
};

}  // namespace corvena::e2ee

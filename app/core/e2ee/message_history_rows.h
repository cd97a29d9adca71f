#pragma once

#include <QList>
#include <QString>
#include <string_view>
#include <vector>

#include "core/base/json_reader.h"
#include "core/model/chat_models.h"

namespace corvena::e2ee {

// The messages of one chat to be written as history rows.
struct MessageHistoryChanges {
    QString chatId;
    QList<model::Message> rows;
};

// The JSON text of the rows, in the order of the messages. A body that did
// not decrypt here is never written; the flags that say why travel instead.
// StateException "History row needs a sender" for a message without one.
QString _encodeMessageHistory(const MessageHistoryChanges& changes);
// The rows as JSON objects: the decoding of the encoding.
std::vector<json::Json> _encodeMessageHistoryChanges(const MessageHistoryChanges& changes);
// A JSON list of objects; FormatException for malformed text, TypeException
// for anything that is not a list of objects.
std::vector<json::Json> _decodeMessageHistoryRows(std::string_view text);

}  // namespace corvena::e2ee

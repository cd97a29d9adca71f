/*
 * Turns the messages of one chat into the JSON rows of its history and reads such a list back.
 * rowOf builds one object per message, rowsOf collects them in message order, and encoding dumps
 * that array to text. Decoding checks the shape of the list but not the members of its rows, so
 * whoever uses a row must check those.
 */
#include "core/e2ee/message_history_rows.h"

#include "core/base/errors.h"

namespace corvena::e2ee {

using json::Json;

namespace {

Json text(const QString& value) {
    return value.toStdString();
}

// A missing value becomes null, so the member still appears in the row. Members set under an `if`
// in rowOf and attachmentJson are left out instead.
Json optionalText(const std::optional<QString>& value) {
    return value ? text(*value) : Json();
}

Json attachmentJson(const model::MessageAttachment& attachment, const QString& chatId) {
    Json json = Json::object();
    json["id"] = text(attachment.id());
    json["chatId"] = text(chatId);
    json["name"] = text(attachment.name());
    json["kind"] = text(attachment.kind());
    json["contentType"] = text(attachment.contentType());
    json["byteSize"] = attachment.byteSize();
    json["sha256"] = text(attachment.sha256());
    if (attachment.downloadUrl()) {
        json["downloadUrl"] = text(*attachment.downloadUrl());
    }
    if (attachment.durationSeconds()) {
        json["durationSeconds"] = *attachment.durationSeconds();
    }
    if (attachment.e2ee()) {
        json["e2ee"] = attachment.e2ee()->toJson();
    }
    return json;
}

Json rowOf(const model::Message& message, const QString& chatId) {
    // Checked first because the sender is dereferenced below. One such message makes the encoding
    // of the whole batch fail.
    if (!message.sender()) {
        throw StateException("History row needs a sender");
    }
    const auto& sender = *message.sender();
    // One flag is enough to empty the body and turn e2eeDecrypted off. An encrypted, pending
    // message gives body "" and e2eeDecrypted false. An unencrypted message with no flag set keeps
    // its text, and e2eeDecrypted is still false.
    const bool withheld = message.e2eeUnavailable() || message.e2eePending() || message.e2eeNotOnDevice();
    Json row = Json::object();
    row["id"] = text(message.id());
    row["chatId"] = text(chatId);
    row["senderId"] = text(sender.id);
    row["body"] = withheld ? Json("") : text(message.text());
    row["e2ee"] = message.e2ee();
    row["e2eePending"] = message.e2eePending();
    row["e2eeUnavailable"] = message.e2eeUnavailable();
    row["e2eeNotOnDevice"] = message.e2eeNotOnDevice();
    row["e2eeDecrypted"] = message.e2ee() && !withheld;
    row["systemEvent"] = optionalText(message.systemEvent());
    row["createdAt"] = optionalText(message.createdAt());
    // Written as decimal text because the history store reads a sequence from a string. A JSON
    // number would count there as no sequence and send the row to a "u-" bucket.
    row["sequence"] = message.sequence() ? Json(toDecimal(*message.sequence())) : Json();
    row["state"] = "local_server";
    row["redacted"] = message.redacted();
    if (message.editedAt()) {
        row["editedAt"] = text(*message.editedAt());
    }
    row["forwarded"] = message.forwarded();
    if (message.forwardBundle()) {
        row["forwardBundle"] = message.forwardBundle()->toJson();
    }
    if (message.call()) {
        row["call"] = message.call()->toJson();
    }
    row["sender"] = Json{{"id", text(sender.id)},
                         {"handle", text(sender.handle)},
                         {"displayName", text(sender.displayName)},
                         {"avatarUrl", optionalText(sender.avatarUrl)}};
    if (message.attachment()) {
        row["attachment"] = attachmentJson(*message.attachment(), chatId);
    }
    // The list is written from two attachments on; with fewer, the row has at most the single
    // "attachment" member above.
    if (message.attachments().size() >= 2) {
        Json list = Json::array();
        for (const auto& attachment : message.attachments()) {
            list.push_back(attachmentJson(attachment, chatId));
        }
        row["attachments"] = std::move(list);
    }
    if (message.reply()) {
        const auto& reply = *message.reply();
        Json quoted = Json::object();
        quoted["messageId"] = text(reply.messageId());
        quoted["senderId"] = text(reply.senderId());
        quoted["displayName"] = text(reply.displayName());
        quoted["body"] = text(reply.body());
        quoted["attachmentName"] = optionalText(reply.attachmentName());
        row["reply"] = std::move(quoted);
    }
    return row;
}

Json rowsOf(const MessageHistoryChanges& changes) {
    Json list = Json::array();
    for (const auto& message : changes.rows) {
        list.push_back(rowOf(message, changes.chatId));
    }
    return list;
}

}  // namespace

QString _encodeMessageHistory(const MessageHistoryChanges& changes) {
    return QString::fromStdString(rowsOf(changes).dump());
}

// The rows take the route through text, so they pass the same parse and shape check as rows read
// from storage.
std::vector<Json> _encodeMessageHistoryChanges(const MessageHistoryChanges& changes) {
    return _decodeMessageHistoryRows(_encodeMessageHistory(changes).toStdString());
}

std::vector<Json> _decodeMessageHistoryRows(std::string_view text) {
    Json list = json::parse(text, "Invalid message history rows");
    // "[]" is a valid list and gives an empty vector, while "{}" is refused here.
    if (!list.is_array()) {
        throw TypeException("message history rows must be a list");
    }
    std::vector<Json> rows;
    rows.reserve(list.size());
    for (auto& row : list) {
        // A single element of another type refuses the whole list; no partial result is returned.
        if (!row.is_object()) {
            throw TypeException("message history row must be an object");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace corvena::e2ee

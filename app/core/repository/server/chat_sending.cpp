/*
 * Checks and shapes the data around sending and recalling messages: limits on what goes out,
 * comparison of the server's answer with the request, and the merge of a sent message into the
 * held list. The functions keep no state; the caller passes the held list in. The check functions
 * return quietly or refuse with 400 for the user's input and 502 for a wrong answer, so the first
 * kind belongs before the request and the second before any use of the answer.
 */
#include "core/repository/server/chat_sending.h"

#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/text_length.h"
#include "core/repository/server/held_messages.h"

namespace corvena::repository::server {

namespace {

// A field of another type reads like an absent one. An empty optional is unequal to every QString,
// so the answer checks below fail on either.
std::optional<QString> textAt(const api::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

bool absentOrNull(const api::Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

}  // namespace

// JSON quoting keeps the parts apart: ["a,b"] and ["a","b"] give different keys, which plain
// joining with commas would not.
QString operationKey(const api::Json& parts) {
    return QString::fromStdString(parts.dump());
}

void checkImageBatch(const std::vector<repository::AttachmentDraft>& images, const QString& caption) {
    if (images.empty() || images.size() > kMaxAlbumImages ||
        std::any_of(images.begin(), images.end(),
                    [](const repository::AttachmentDraft& draft) { return draft.kind != u"image"; })) {
        refuse(400, send_text::kTooManyImages);
    }
    // Counted after trimming and in code points, so 4000 characters that each take a surrogate
    // pair, 8000 UTF-16 units, still pass.
    if (text::codePoints(caption.trimmed()) > kMaxTextCodePoints) {
        refuse(400, send_text::kCaptionTooLong);
    }
}

void checkPlainEcho(const api::Json& echo, const QString& chatId, const QString& userId,
                    const QString& text) {
    if (!echo.is_object() || textAt(echo, "chatId") != chatId || textAt(echo, "senderId") != userId ||
        textAt(echo, "body") != text) {
        refuse(502, send_text::kSendMismatch);
    }
}

void checkRecallAnswer(const api::Json& answer, const QString& chatId, const QString& messageId,
                       const QString& userId) {
    // Redacted must be the JSON value true; the number 1 does not compare equal to it. The body
    // must be present and empty, since an absent one gives an empty optional and fails.
    const bool matches = answer.is_object() && textAt(answer, "id") == messageId &&
                         textAt(answer, "chatId") == chatId && textAt(answer, "senderId") == userId &&
                         answer.contains("redacted") && answer.at("redacted") == true &&
                         textAt(answer, "body") == QString() && absentOrNull(answer, "attachment") &&
                         absentOrNull(answer, "reply");
    if (!matches) {
        refuse(502, send_text::kRecallMismatch);
    }
}

bool mergeSentMessage(HeldMessages& held, const model::Message& sent) {
    const qsizetype index = held.indexOf(sent.id(), sent.sequence());
    if (index >= 0) {
        const model::Message& present = held.items().at(index);
        const bool undecrypted =
            present.e2eePending() || present.e2eeUnavailable() || present.e2eeNotOnDevice();
        // A recalled row stays recalled, and a readable one gains nothing from the sent copy, so
        // the caller is told that nothing changed.
        if (present.redacted() || !undecrypted) {
            return false;
        }
    }
    held.upsert(sent);
    return true;
}

std::optional<model::MessageReply> replySnapshot(const HeldMessages& held,
                                                 const std::optional<QString>& replyToMessageId) {
    if (!replyToMessageId) {
        return std::nullopt;
    }
    const qsizetype index = held.indexOf(*replyToMessageId);
    if (index < 0) {
        return std::nullopt;
    }
    const model::Message& quoted = held.items().at(index);
    if (!quoted.sender()) {
        return std::nullopt;
    }
    const auto media = quoted.mediaAttachments();
    std::optional<QString> attachmentName;
    // Only a single attachment gives the quote a name; with none or several the field stays unset
    // and replySnapshotJson omits it.
    if (media.size() == 1) {
        attachmentName = media.front().name();
    }
    return model::MessageReply(
        model::MessageReply::Fields{quoted.id(), quoted.sender()->id, quoted.sender()->displayName,
                                    text::truncateUtf16(quoted.text(), kReplySnapshotUnits), attachmentName});
}

api::Json replySnapshotJson(const model::MessageReply& reply) {
    api::Json json{{"messageId", reply.messageId().toStdString()},
                   {"senderId", reply.senderId().toStdString()},
                   {"displayName", reply.displayName().toStdString()},
                   {"body", reply.body().toStdString()}};
    if (reply.attachmentName()) {
        json["attachmentName"] = reply.attachmentName()->toStdString();
    }
    return json;
}

}  // namespace corvena::repository::server

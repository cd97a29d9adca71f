/*
 * Converts a private text message to and from versioned JSON. Encoding writes version 1 and omits
 * optional parts that are unset; decoding accepts only that version and type, and throws
 * FormatException on a wrong shape, so a caller gets a whole payload or none.
 */
#include "core/e2ee/olm_models.h"

#include "core/base/errors.h"

namespace corvena::e2ee {

std::string OlmPrivatePayload::encode() const {
    Json out = Json::object();
    out["v"] = 1;
    out["type"] = "text";
    out["text"] = text.toStdString();
    if (replyToMessageId) {
        out["replyToMessageId"] = replyToMessageId->toStdString();
    }
    if (reply) {
        out["reply"] = *reply;
    }
    if (!attachments.empty()) {
        out["attachments"] = attachments;
    }
    return out.dump();
}

OlmPrivatePayload OlmPrivatePayload::decode(std::string_view text) {
    const auto value = json::tryParse(text);
    // The order matters: const operator[] must not be used on a missing key, so contains comes
    // first. The integer test refuses 1.0, which would otherwise compare equal to 1.
    if (!value || !value->is_object() || !value->contains("v") || !(*value)["v"].is_number_integer() ||
        (*value)["v"] != 1 || value->value("type", Json()) != "text" || !value->contains("text") ||
        !(*value)["text"].is_string()) {
        throw FormatException("Invalid Olm private payload");
    }
    OlmPrivatePayload payload;
    payload.text = QString::fromStdString((*value)["text"].get<std::string>());
    // A missing key and an explicit null both end up null here, so either one means the part is
    // absent.
    const Json reply = value->value("reply", Json());
    const Json replyId = value->value("replyToMessageId", Json());
    const Json attachments = value->value("attachments", Json());
    if (!replyId.is_null() && !replyId.is_string()) {
        throw FormatException("Invalid Olm reply id");
    }
    if (!reply.is_null() && !reply.is_object()) {
        throw FormatException("Invalid Olm reply snapshot");
    }
    // Five entries pass; six are refused before any is copied.
    if (!attachments.is_null() && (!attachments.is_array() || attachments.size() > 5)) {
        throw FormatException("Invalid Olm attachment list");
    }
    if (replyId.is_string()) {
        payload.replyToMessageId = QString::fromStdString(replyId.get<std::string>());
    }
    if (reply.is_object()) {
        payload.reply = reply;
    }
    if (attachments.is_array()) {
        for (const Json& entry : attachments) {
            if (!entry.is_object()) {
                throw FormatException("Invalid Olm attachment list");
            }
            payload.attachments.push_back(entry);
        }
    }
    return payload;
}

}  // namespace corvena::e2ee

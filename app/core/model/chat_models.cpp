/*
 * Validates chat state read from JSON, derives changed messages and gathers the files a message
 * shows. Both fromJson methods check their input with require and construct the object last, so
 * malformed input throws before any state exists. Messages keep their fields in a shared constant
 * block, which is why copyWith edits a copy of it and wraps that in a new Message. The encryption
 * state writes the same four keys that it reads.
 */
#include "core/model/chat_models.h"

#include <QSet>

#include "core/model/identifiers.h"

namespace corvena::model {

QString toString(MessageStorage storage) {
    switch (storage) {
        case MessageStorage::localServer:
            return QStringLiteral("MessageStorage.localServer");
        case MessageStorage::localPreview:
            return QStringLiteral("MessageStorage.localPreview");
    }
    return {};
}

Message Message::copyWith(Changes changes) const {
    // Other messages may share the current fields, so the edit works on a full copy. An empty
    // optional means "keep", so a sequence, attachment or reply can be replaced here but not
    // cleared.
    Fields f = *_f;
    if (changes.text) {
        f.text = *std::move(changes.text);
    }
    if (changes.sequence) {
        f.sequence = std::move(changes.sequence);
    }
    if (changes.attachment) {
        f.attachment = std::move(changes.attachment);
    }
    if (changes.attachments) {
        f.attachments = *std::move(changes.attachments);
    }
    if (changes.reply) {
        f.reply = std::move(changes.reply);
    }
    // A given false does overwrite true; value_or falls back to the old flag only when the
    // optional is empty.
    f.e2ee = changes.e2ee.value_or(f.e2ee);
    f.e2eeUnavailable = changes.e2eeUnavailable.value_or(f.e2eeUnavailable);
    f.e2eePending = changes.e2eePending.value_or(f.e2eePending);
    f.e2eeNotOnDevice = changes.e2eeNotOnDevice.value_or(f.e2eeNotOnDevice);
    return Message(std::move(f));
}

std::vector<MessageAttachment> Message::mediaAttachments() const {
    std::vector<MessageAttachment> result;
    if (_f->redacted) {
        return result;
    }
    QSet<QString> seen;
    auto add = [&](const MessageAttachment& attachment) {
        if (!seen.contains(attachment.id())) {
            seen.insert(attachment.id());
            result.push_back(attachment);
        }
    };
    // Added before the album, so when both hold the same id, this copy is the one returned.
    if (_f->attachment) {
        add(*_f->attachment);
    }
    for (const MessageAttachment& attachment : _f->attachments) {
        add(attachment);
    }
    return result;
}

ChatReadState ChatReadState::fromJson(const Json& json) {
    require(json.is_object(), "Invalid read sequence");
    auto sequenceAt = [&json](const char* key) {
        const auto it = json.find(key);
        const auto text = it == json.end() ? std::nullopt : textOf(&*it);
        std::optional<BigInt> value = text ? counterDecimal(*text) : std::nullopt;
        require(value.has_value(), "Invalid read sequence");
        return *std::move(value);
    };
    BigInt messageSequence = sequenceAt("messageSequence");
    BigInt readSequence = sequenceAt("readSequence");
    const auto it = json.find("unreadCount");
    // A missing or non-integer count becomes -1, which fails the unread >= 0 test below.
    const std::int64_t unread = it == json.end() ? -1 : integerOf(&*it).value_or(-1);
    // The order test comes first, so the difference is not negative when it is compared. With
    // messageSequence 10 and readSequence 7, an unreadCount of 0 to 3 passes and 4 throws.
    require(
        readSequence <= messageSequence && unread >= 0 && BigInt(unread) <= messageSequence - readSequence,
        "Invalid unread state");
    return ChatReadState(std::move(messageSequence), std::move(readSequence), unread);
}

ChatEncryptionState ChatEncryptionState::fromJson(const Json& json) {
    constexpr const char* kInvalid = "Invalid chat encryption state";
    if (json.is_null()) {
        return {};
    }
    require(json.is_object(), kInvalid);
    const auto at = [&json](const char* key) -> const Json* {
        const auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    };
    const auto mode = textOf(at("mode"));
    require(mode && (*mode == u"standard" || *mode == u"e2ee"), kInvalid);
    const auto version = integerOf(at("version"));
    require(version && *version >= 0, kInvalid);
    // An absent key and a JSON null both mean "no value"; any other non-string throws.
    auto optionalTextAt = [&](const char* key) -> std::optional<QString> {
        const Json* value = at(key);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        require(value->is_string(), kInvalid);
        return textOf(value);
    };
    auto changedBy = optionalTextAt("changedBy");
    auto changedAt = optionalTextAt("changedAt");
    return ChatEncryptionState(*mode, *version, std::move(changedBy), std::move(changedAt));
}

Json ChatEncryptionState::toJson() const {
    Json json = Json::object();
    json["mode"] = toUtf8(_mode);
    json["version"] = _version;
    json["changedBy"] = jsonOptionalText(_changedBy);
    json["changedAt"] = jsonOptionalText(_changedAt);
    return json;
}

bool ChatPreview::isNotificationAssistant() const {
    // Both parts must match. An empty peerId compares unequal to the text, so a channel without a
    // peer gives false.
    return _f.kind == u"channel" && _f.peerId == QStringLiteral("00000000-0000-4000-8000-000000000001");
}

}  // namespace corvena::model

/*
 * Reads and writes a forwarded conversation as nested JSON. ForwardBundle::fromJson checks the
 * title and the number of items, then hands each item to ForwardBundleEntry::fromJson together
 * with the chat id and host rules. An entry checks its own text and passes attachment and reply on
 * to their own types. The first failure throws out of the whole read, so no partial bundle is
 * returned. toJson follows the same nesting back and adds no checks.
 */
#include "core/model/forward_bundle.h"

#include "core/base/iso_time.h"
#include "core/base/text_length.h"

namespace corvena::model {

namespace {

constexpr const char* kInvalidConversation = "Invalid forwarded conversation";
constexpr const char* kInvalidMessage = "Invalid forwarded message";
constexpr const char* kForeignAttachment = "Forwarded attachment belongs to another chat";

// The bundle keeps the stored fields of an attachment only: no duration, no key.
Json attachmentJson(const MessageAttachment& attachment) {
    Json json = Json::object();
    json["id"] = toUtf8(attachment.id());
    json["chatId"] = toUtf8(attachment.chatId());
    json["name"] = toUtf8(attachment.name());
    json["kind"] = toUtf8(attachment.kind());
    json["contentType"] = toUtf8(attachment.contentType());
    json["byteSize"] = attachment.byteSize();
    json["sha256"] = toUtf8(attachment.sha256());
    // The key is omitted when there is no URL, instead of being written as null.
    if (attachment.downloadUrl()) {
        json["downloadUrl"] = toUtf8(*attachment.downloadUrl());
    }
    return json;
}

}  // namespace

ForwardBundleEntry ForwardBundleEntry::fromJson(const Json& json, const QString& chatId,
                                                const MediaHostRules& hosts) {
    const RecordFields fields(json, "ForwardBundleEntry");
    const RecordFields sender(fields.object("sender"), "ForwardBundleEntry.sender");
    Fields f;
    f.body = fields.text("body");
    f.createdAt = fields.text("createdAt");
    f.sender.displayName = sender.text("displayName");
    const qsizetype nameUnits = text::utf16Units(f.sender.displayName);
    // Lengths are in UTF-16 units. The body may be empty, for instance when an entry just carries
    // an attachment, but the display name may not.
    require(text::utf16Units(f.body) <= 10000 && nameUnits >= 1 && nameUnits <= 80, kInvalidMessage);
    // The parsed value is discarded; parsing serves to reject a malformed date while the original
    // text stays in the entry.
    require(tryParseDateTime(f.createdAt).has_value(), kInvalidMessage);
    f.sender.id = sender.text("id");
    f.sender.handle = sender.text("handle");
    f.sender.avatarUrl = sender.optionalText("avatarUrl");
    if (const Json* attachment = fields.find("attachment")) {
        f.attachment = MessageAttachment::fromJson(*attachment, hosts);
        // Runs after the attachment has been read, so an attachment that is itself malformed
        // reports its own error first.
        require(f.attachment->chatId() == chatId, kForeignAttachment);
    }
    if (const Json* reply = fields.find("reply")) {
        f.reply = MessageReply::fromJson(*reply);
    }
    return ForwardBundleEntry(std::move(f));
}

Json ForwardBundleEntry::toJson() const {
    Json sender = Json::object();
    sender["id"] = toUtf8(_f.sender.id);
    sender["handle"] = toUtf8(_f.sender.handle);
    sender["displayName"] = toUtf8(_f.sender.displayName);
    // This key is written even without an avatar, unlike attachment and reply below, which are
    // left out when absent.
    sender["avatarUrl"] = jsonOptionalText(_f.sender.avatarUrl);
    Json json = Json::object();
    json["sender"] = std::move(sender);
    json["body"] = toUtf8(_f.body);
    json["createdAt"] = toUtf8(_f.createdAt);
    if (_f.attachment) {
        json["attachment"] = attachmentJson(*_f.attachment);
    }
    if (_f.reply) {
        json["reply"] = _f.reply->toJson();
    }
    return json;
}

ForwardBundle ForwardBundle::fromJson(const Json& json, const QString& chatId, const MediaHostRules& hosts) {
    const RecordFields fields(json, "ForwardBundle");
    const auto title = textOf(fields.find("title"));
    // The title must be present but may be empty; 200 units pass and 201 throw.
    require(title && text::utf16Units(*title) <= 200, kInvalidConversation);
    const Json* items = fields.find("items");
    // The pointer and array tests must come before the size tests, which rely on them. The cap of
    // 100 also bounds the reserve below.
    require(items && items->is_array() && !items->empty() && items->size() <= 100, kInvalidConversation);
    std::vector<ForwardBundleEntry> entries;
    entries.reserve(items->size());
    for (const Json& item : *items) {
        // Every entry is compared with the same chatId, so one bundle cannot mix attachments of
        // several chats.
        entries.push_back(ForwardBundleEntry::fromJson(item, chatId, hosts));
    }
    return ForwardBundle(*title, std::move(entries));
}

Json ForwardBundle::toJson() const {
    Json items = Json::array();
    for (const ForwardBundleEntry& entry : _items) {
        // Entries keep their order, which is the order fromJson reads them back in.
        items.push_back(entry.toJson());
    }
    Json json = Json::object();
    json["title"] = toUtf8(_title);
    json["items"] = std::move(items);
    return json;
}

}  // namespace corvena::model

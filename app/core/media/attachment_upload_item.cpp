/*
 * Turns queued uploads into JSON records and back, and moves the readable texts of a record into a
 * sealed blob. toJson() writes an item with its parts nested inside; sealedUploadRecord() then
 * takes out the caption, reply and names and leaves blanks. On the way back openedUploadRecord()
 * has to run before fromJson(), which accepts the blanks as they are and would yield an item
 * without its texts. The blob is bound to the record's chat and key, so neither may change between
 * sealing and opening.
 */
#include "core/media/attachment_upload_item.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/errors.h"
#include "core/model/record_fields.h"
#include "core/storage/record_seal.h"

namespace corvena::media {

using json::Json;

namespace {

// Indexed by the value of AttachmentUploadStatus, so both must keep the same order: "sent" stands
// at index 3 and is read back as value 3. The names are stored in records; after renaming one,
// fromJson() throws on records that hold the old name.
const char* const kStatusNames[] = {"waiting", "uploading", "sending", "sent", "failed", "cancelled"};

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Throws when the key is missing or holds no text. Empty text passes, which lets a record with
// blanked texts be read.
QString requiredText(const Json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) {
        throw TypeException(std::string("Upload record needs text ") + key);
    }
    return QString::fromStdString(found->get<std::string>());
}

// Null or another type counts as absent, which fits reply and error: toJson() writes null for them
// when unset.
std::optional<QString> optionalText(const Json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string()
               ? std::optional<QString>(QString::fromStdString(found->get<std::string>()))
               : std::nullopt;
}

std::optional<std::int64_t> optionalInteger(const Json& record, const char* key) {
    const auto found = record.find(key);
    return found == record.end() ? std::nullopt : model::clampedIntegerOf(&*found);
}

// Unset optional fields are left out, not written as null. fromJson() hands this object to
// MessageAttachment::fromJson, so the key names must suit that reader.
Json attachmentJson(const model::MessageAttachment& attachment) {
    Json json{{"id", utf8(attachment.id())},
              {"chatId", utf8(attachment.chatId())},
              {"name", utf8(attachment.name())},
              {"kind", utf8(attachment.kind())},
              {"contentType", utf8(attachment.contentType())},
              {"byteSize", attachment.byteSize()},
              {"sha256", utf8(attachment.sha256())}};
    if (attachment.downloadUrl()) {
        json["downloadUrl"] = utf8(*attachment.downloadUrl());
    }
    if (attachment.durationSeconds()) {
        json["durationSeconds"] = *attachment.durationSeconds();
    }
    return json;
}

// Binds a sealed blob to the record of its chat and key.
QByteArray bindingOf(const Json& record) {
    // Chat and key stay readable in the record because opening needs the same two values as
    // sealing. A missing one counts as empty text.
    const auto text = [&record](const char* key) {
        const auto found = record.find(key);
        return found != record.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                           : QString();
    };
    return RecordSeal::associatedData({text("chat"), text("key")});
}

// Points into the given record, so writes go straight to it. A "parts" value that is no array
// counts as no parts.
Json* partsOf(Json& record) {
    const auto parts = record.find("parts");
    return parts != record.end() && parts->is_array() ? &*parts : nullptr;
}

}  // namespace

// Works on its own copy and returns none when sealing fails, so no record with only some of its
// texts blanked gets out.
std::optional<Json> sealedUploadRecord(Json record, RecordSeal& seal) {
    // The record's own name comes first, then the parts' names in order, so two parts give three
    // names. Opening relies on these positions.
    Json names = Json::array({record.value("name", Json(""))});
    if (Json* parts = partsOf(record)) {
        for (Json& part : *parts) {
            names.push_back(part.value("name", Json("")));
            part["name"] = "";
        }
    }
    const Json content{{"caption", record.value("caption", Json(""))},
                       {"reply", record.value("reply", Json(nullptr))},
                       {"names", names}};
    const auto sealed = seal.seal(content, bindingOf(record));
    if (!sealed) {
        return std::nullopt;
    }
    // Blanked instead of removed, because fromJson() requires name and caption to be texts.
    record["name"] = "";
    record["caption"] = "";
    record["reply"] = nullptr;
    record["sealed"] = sealed->toStdString();
    return record;
}

// A record without a blob comes back unchanged, so records with plain texts still load. None means
// the blob could not be opened or its content has the wrong shape.
std::optional<Json> openedUploadRecord(Json record, RecordSeal& seal) {
    if (!record.is_object() || !record.contains("sealed")) {
        return record;
    }
    const Json& blob = record["sealed"];
    const auto content = blob.is_string()
                             ? seal.open(QString::fromStdString(blob.get<std::string>()), bindingOf(record))
                             : std::nullopt;
    if (!content) {
        return std::nullopt;
    }
    const auto caption = content->find("caption");
    const auto reply = content->find("reply");
    const auto names = content->find("names");
    Json* parts = partsOf(record);
    const std::size_t partCount = parts ? parts->size() : 0;
    // The whole shape is tested before the first write. Two parts need exactly three names; with
    // fewer, the loop below would read past the end of the array.
    if (caption == content->end() || !caption->is_string() || reply == content->end() ||
        !(reply->is_string() || reply->is_null()) || names == content->end() || !names->is_array() ||
        names->size() != partCount + 1 ||
        !std::all_of(names->begin(), names->end(), [](const Json& name) { return name.is_string(); })) {
        return std::nullopt;
    }
    record["caption"] = *caption;
    record["reply"] = *reply;
    record["name"] = (*names)[0];
    for (std::size_t index = 0; index < partCount; ++index) {
        (*parts)[index]["name"] = (*names)[index + 1];
    }
    return record;
}

QString attachmentUploadStatusName(AttachmentUploadStatus status) {
    return QString::fromLatin1(kStatusNames[static_cast<int>(status)]);
}

// An item without parts lists itself, so the list is never empty and callers can treat a single
// file and an album alike. The pointers lead into this item and hold only while it and its parts
// stay in place.
std::vector<const AttachmentUploadItem*> AttachmentUploadItem::media() const {
    std::vector<const AttachmentUploadItem*> list;
    if (parts.empty()) {
        list.push_back(this);
    }
    for (const auto& part : parts) {
        list.push_back(&part);
    }
    return list;
}

std::vector<AttachmentUploadItem*> AttachmentUploadItem::media() {
    std::vector<AttachmentUploadItem*> list;
    if (parts.empty()) {
        list.push_back(this);
    }
    for (auto& part : parts) {
        list.push_back(&part);
    }
    return list;
}

std::int64_t AttachmentUploadItem::byteSize() const {
    if (!parts.empty()) {
        // Stored sizes are clamped, so their sum is held at the range's end too.
        std::int64_t sum = 0;
        for (const auto& part : parts) {
            if (__builtin_add_overflow(sum, part.byteSize(), &sum)) {
                return std::numeric_limits<std::int64_t>::max();
            }
        }
        return sum;
    }
    // Bytes in memory give the true count; without them, as for an item known by its path, the
    // recorded size stands in.
    return bytes.isEmpty() ? recordedByteSize : bytes.size();
}

// An unknown or zero size gives 0 and avoids the division. The clamp covers counts out of step
// with the size: 250 of 1000 is 0.25, 1500 of 1000 is 1.0.
double AttachmentUploadItem::progress() const {
    const std::int64_t size = byteSize();
    if (size <= 0) {
        return 0.0;
    }
    return std::clamp(static_cast<double>(uploadedBytes) / static_cast<double>(size), 0.0, 1.0);
}

// An item with a path hands over path and size and loads nothing; only one without a path passes
// its bytes. Caption and reply are not copied into the draft.
repository::AttachmentDraft AttachmentUploadItem::draft() const {
    repository::AttachmentDraft draft;
    draft.name = name;
    draft.kind = kind;
    draft.durationSeconds = durationSeconds;
    if (filePath) {
        draft.path = filePath;
        draft.byteSize = byteSize();
        draft.bytes = QByteArray();
    } else {
        draft.bytes = bytes;
    }
    return draft;
}

// Bytes held in memory are not written, only their count. Each part is written as a full record of
// the same form, which is why fromJson() can call itself for the parts.
Json AttachmentUploadItem::toJson() const {
    Json json{{"chat", utf8(chat)},
              {"e2ee", e2ee},
              {"name", utf8(name)},
              {"kind", utf8(kind)},
              {"payloadKey", utf8(key)}};
    if (filePath) {
        json["filePath"] = utf8(*filePath);
    }
    // Takes the computed size, not recordedByteSize, so an album records the sum of its parts.
    json["byteSize"] = byteSize();
    json["caption"] = utf8(caption);
    json["reply"] = reply ? Json(utf8(*reply)) : Json(nullptr);
    json["key"] = utf8(key);
    json["status"] = utf8(attachmentUploadStatusName(status));
    json["uploadedBytes"] = uploadedBytes;
    json["error"] = error ? Json(utf8(*error)) : Json(nullptr);
    if (durationSeconds) {
        json["durationSeconds"] = *durationSeconds;
    }
    if (thumbnail && !thumbnail->isEmpty()) {
        json["thumbnail"] = thumbnail->toBase64().toStdString();
    }
    if (!parts.empty()) {
        Json list = Json::array();
        for (const auto& part : parts) {
            list.push_back(part.toJson());
        }
        json["parts"] = list;
    }
    if (messageId) {
        json["messageId"] = utf8(*messageId);
    }
    // Stored in UTC, so the moment stays the same if the time zone changes; fromJson() turns it
    // back into local time.
    json["queuedAt"] = utf8(queuedAt.toUTC().toString(Qt::ISODateWithMs));
    if (uploadedAttachment) {
        json["uploadedAttachment"] = attachmentJson(*uploadedAttachment);
    }
    return json;
}

// A missing required text or an unknown status throws, and a bad part fails the whole item.
// Optional texts of the wrong type are treated as unset.
AttachmentUploadItem AttachmentUploadItem::fromJson(const Json& record, const model::MediaHostRules& hosts) {
    if (!record.is_object()) {
        throw TypeException("Upload record is not an object");
    }
    AttachmentUploadItem item;
    item.chat = requiredText(record, "chat");
    // The key is tested first because operator[] on a const Json needs it to exist.
    item.e2ee = record.contains("e2ee") && record["e2ee"].is_boolean() && record["e2ee"].get<bool>();
    item.name = requiredText(record, "name");
    item.kind = requiredText(record, "kind");
    item.filePath = optionalText(record, "filePath");
    if (const auto legacy = optionalText(record, "bytes")) {
        item.bytes = QByteArray::fromBase64(legacy->toLatin1());
    }
    if (const auto size = optionalInteger(record, "byteSize")) {
        item.recordedByteSize = *size;
    } else if (const auto legacy = optionalText(record, "bytes")) {
        // Four base64 characters carry three bytes, so 8 characters count as 6. Padding makes this
        // slightly high (5 bytes also take 8 characters), but byteSize() prefers the decoded bytes
        // when there are some.
        item.recordedByteSize = legacy->size() * 3 / 4;
    }
    item.caption = requiredText(record, "caption");
    item.reply = optionalText(record, "reply");
    item.key = requiredText(record, "key");
    const QString status = requiredText(record, "status");
    // Comparing with a std::string matches the text; with a plain char pointer std::find would
    // compare addresses.
    const auto* named = std::find(std::begin(kStatusNames), std::end(kStatusNames), status.toStdString());
    if (named == std::end(kStatusNames)) {
        throw FormatException("Unknown upload status " + status.toStdString());
    }
    item.status = static_cast<AttachmentUploadStatus>(named - std::begin(kStatusNames));
    // No transfer is running for an item just read from a record, so an interrupted one goes back
    // to waiting. Sent, failed and cancelled items keep their status.
    if (item.status == AttachmentUploadStatus::uploading || item.status == AttachmentUploadStatus::sending) {
        item.status = AttachmentUploadStatus::waiting;
    }
    item.uploadedBytes = optionalInteger(record, "uploadedBytes").value_or(0);
    item.error = optionalText(record, "error");
    item.durationSeconds = optionalInteger(record, "durationSeconds");
    if (const auto thumbnail = optionalText(record, "thumbnail")) {
        item.thumbnail = QByteArray::fromBase64(thumbnail->toLatin1());
    }
    if (const auto parts = record.find("parts"); parts != record.end() && parts->is_array()) {
        for (const Json& part : *parts) {
            item.parts.push_back(fromJson(part, hosts));
        }
    }
    // openedUploadRecord() leaves the blob in place, so this is true for opened records too: it
    // tells how the record was stored, not whether its texts are blank now.
    item.textsSealed = record.contains("sealed");
    item.messageId = optionalText(record, "messageId");
    // A missing or unreadable time leaves the present moment, so such an item counts as queued
    // just now.
    item.queuedAt = QDateTime::currentDateTime();
    if (const auto queued = optionalText(record, "queuedAt")) {
        const QDateTime parsed = QDateTime::fromString(*queued, Qt::ISODateWithMs);
        if (parsed.isValid()) {
            item.queuedAt = parsed.toLocalTime();
        }
    }
    // Independent of the status: an item put back to waiting above still carries the attachment it
    // had already uploaded.
    if (const auto uploaded = record.find("uploadedAttachment");
        uploaded != record.end() && uploaded->is_object()) {
        item.uploadedAttachment = model::MessageAttachment::fromJson(*uploaded, hosts);
    }
    return item;
}

}  // namespace corvena::media

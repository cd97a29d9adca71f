#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"
#include "core/model/attachment_draft.h"
#include "core/model/message_parts.h"

namespace corvena {
class RecordSeal;
}

namespace corvena::media {

enum class AttachmentUploadStatus { waiting, uploading, sending, sent, failed, cancelled };

QString attachmentUploadStatusName(AttachmentUploadStatus status);

// One queued attachment, one album, or one part of an album.
struct AttachmentUploadItem {
    QString key;  // the send's idempotency key
    QString chat;
    QString name;
    QString kind;
    QString caption;
    std::optional<QString> reply;
    QByteArray bytes;  // empty when file-backed or not loaded
    std::optional<QString> filePath;
    std::int64_t recordedByteSize = 0;
    std::optional<std::int64_t> durationSeconds;
    std::optional<QByteArray> thumbnail;
    std::vector<AttachmentUploadItem> parts;
    std::optional<model::MessageAttachment> uploadedAttachment;
    std::optional<QString> messageId;
    bool e2ee = false;
    QDateTime queuedAt = QDateTime::currentDateTime();
    std::int64_t uploadedBytes = 0;
    AttachmentUploadStatus status = AttachmentUploadStatus::waiting;
    std::optional<QString> error;
    bool payloadStored = false;
    // The message's texts reach the disk only sealed: set when queued for an
    // end-to-end chat or sent as one, and kept.
    bool textsSealed = false;

    bool isAlbum() const { return !parts.empty(); }
    // The album's parts, else the item itself.
    std::vector<const AttachmentUploadItem*> media() const;
    std::vector<AttachmentUploadItem*> media();
    // Albums: the parts' sum; else the bytes held, else the recorded size.
    std::int64_t byteSize() const;
    double progress() const;
    repository::AttachmentDraft draft() const;

    json::Json toJson() const;
    // TypeException or FormatException for a record it cannot read; a
    // record left "uploading" or "sending" reads back as waiting.
    static AttachmentUploadItem fromJson(const json::Json& record, const model::MediaHostRules& hosts);
};

// The record with the message's texts (caption, reply, the names of the item
// and of its parts) moved into one blob under "sealed", bound to the record's
// chat and key; none without a key to seal with.
std::optional<json::Json> sealedUploadRecord(json::Json record, RecordSeal& seal);
// A record under "sealed" with its texts back in place (it keeps "sealed", so
// that it is sealed again); none when they do not open. Other records come
// back as they are.
std::optional<json::Json> openedUploadRecord(json::Json record, RecordSeal& seal);

}  // namespace corvena::media

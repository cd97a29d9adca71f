#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "core/model/cos_media_url.h"
#include "core/model/e2ee_attachment_key.h"
#include "core/model/record_fields.h"

namespace corvena::model {

// One file of a message. With `e2ee` the fields describe the plaintext file and
// the key also names the sealed object that storage holds.
class MessageAttachment {
public:
    struct Fields {
        QString id;
        QString chatId;
        QString name;
        QString kind;
        QString contentType;
        QString sha256;
        std::int64_t byteSize = 0;
        std::optional<QString> downloadUrl;
        std::optional<std::int64_t> durationSeconds;
        std::optional<E2eeAttachmentKey> e2ee;

        bool operator==(const Fields&) const = default;
    };

    explicit MessageAttachment(Fields fields) : _f(std::move(fields)) {}

    // Type errors for missing or mistyped required members; format errors
    // "Untrusted media URL", "Invalid encrypted attachment metadata",
    // "Invalid attachment metadata", or those of the encryption descriptor.
    static MessageAttachment fromJson(const Json& json, const MediaHostRules& hosts);

    const QString& id() const { return _f.id; }
    const QString& chatId() const { return _f.chatId; }
    const QString& name() const { return _f.name; }
    const QString& kind() const { return _f.kind; }
    const QString& contentType() const { return _f.contentType; }
    const QString& sha256() const { return _f.sha256; }
    std::int64_t byteSize() const { return _f.byteSize; }
    const std::optional<QString>& downloadUrl() const { return _f.downloadUrl; }
    const std::optional<std::int64_t>& durationSeconds() const { return _f.durationSeconds; }
    const std::optional<E2eeAttachmentKey>& e2ee() const { return _f.e2ee; }

    bool isImage() const;
    bool isGif() const;
    bool isVideo() const;
    bool isAudio() const;
    QString sizeLabel() const;
    // The attachment as the server stores it: the sealed object for an encrypted one.
    MessageAttachment serverView() const;
    // The plaintext file that `key` describes, at this attachment's place.
    MessageAttachment withE2ee(const E2eeAttachmentKey& key) const;

    bool operator==(const MessageAttachment&) const = default;

private:
    Fields _f;
};

// Who sent a message; built by the message reader.
struct MessageSender {
    QString id;
    QString handle;
    QString displayName;
    std::optional<QString> avatarUrl;

    bool operator==(const MessageSender&) const = default;
};

// Snapshot of the quoted message.
class MessageReply {
public:
    struct Fields {
        QString messageId;
        QString senderId;
        QString displayName;
        QString body;
        std::optional<QString> attachmentName;

        bool operator==(const Fields&) const = default;
    };

    explicit MessageReply(Fields fields) : _f(std::move(fields)) {}

    // Any breach throws FormatException "Invalid message reply snapshot".
    static MessageReply fromJson(const Json& json);
    Json toJson() const;

    const QString& messageId() const { return _f.messageId; }
    const QString& senderId() const { return _f.senderId; }
    const QString& displayName() const { return _f.displayName; }
    const QString& body() const { return _f.body; }
    const std::optional<QString>& attachmentName() const { return _f.attachmentName; }

    // One line for the quote bar; "原消息" when there is nothing to show.
    QString preview() const;

    bool operator==(const MessageReply&) const = default;

private:
    Fields _f;
};

// A call shown as a message.
class MessageCallRecord {
public:
    struct Fields {
        QString callId;
        QString kind;
        QString outcome;
        std::int64_t durationSeconds = 0;

        bool operator==(const Fields&) const = default;
    };

    explicit MessageCallRecord(Fields fields) : _f(std::move(fields)) {}

    // Any breach throws FormatException "Invalid call record".
    static MessageCallRecord fromJson(const Json& json);
    Json toJson() const;

    const QString& callId() const { return _f.callId; }
    const QString& kind() const { return _f.kind; }
    const QString& outcome() const { return _f.outcome; }
    std::int64_t durationSeconds() const { return _f.durationSeconds; }

    bool video() const { return _f.kind == u"video"; }
    QString title() const;
    // `outgoing` is true on the caller's side.
    QString subtitle(bool outgoing) const;
    // "5:07" below an hour, "1:02:03" from an hour on.
    QString duration() const;

    bool operator==(const MessageCallRecord&) const = default;

private:
    Fields _f;
};

// The one-line preview of a message in lists and notifications.
QString safeMessagePreview(const QString& text,
                           const std::optional<MessageAttachment>& attachment = std::nullopt,
                           const std::optional<QString>& attachmentName = std::nullopt);

// A group description as lists show it: trimmed, at most 50 grapheme clusters.
QString clampGroupDescription(const QString& description);
// Null gives empty text; any other JSON value is clamped by its text form.
QString clampGroupDescription(const Json& description);

}  // namespace corvena::model

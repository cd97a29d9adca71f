#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/big_int.h"
#include "core/model/forward_bundle.h"
#include "core/model/message_parts.h"
#include "core/model/record_fields.h"

namespace corvena::model {

// Where a message comes from. Compared by identity only; nothing depends on the order.
enum class MessageStorage {
    localServer,   // read from the server, or from the encrypted history of server rows
    localPreview,  // made on this device and not acknowledged by the server
};
// "MessageStorage.localServer", "MessageStorage.localPreview".
QString toString(MessageStorage storage);

// One message of a chat, as every view shows it. A change makes a new message,
// so copies share their fields: a chat's timeline copies every message it holds.
class Message {
public:
    struct Fields {
        QString text;
        QString time;
        std::optional<QString> createdAt;
        QString id;
        bool isMine = false;
        std::optional<BigInt> sequence;
        MessageStorage storage = MessageStorage::localServer;
        std::optional<MessageAttachment> attachment;
        std::vector<MessageAttachment> attachments;
        std::optional<MessageReply> reply;
        std::optional<MessageSender> sender;
        bool redacted = false;
        std::optional<QString> editedAt;
        bool forwarded = false;
        std::optional<ForwardBundle> forwardBundle;
        std::optional<MessageCallRecord> call;
        bool pending = false;
        bool sendFailed = false;
        std::optional<QString> systemEvent;
        bool e2ee = false;
        bool e2eeUnavailable = false;
        bool e2eePending = false;
        bool e2eeNotOnDevice = false;

        bool operator==(const Fields&) const = default;
    };

    // The fields copyWith may replace; an absent one keeps the current value.
    struct Changes {
        std::optional<QString> text;
        std::optional<BigInt> sequence;
        std::optional<MessageAttachment> attachment;
        std::optional<std::vector<MessageAttachment>> attachments;
        std::optional<MessageReply> reply;
        std::optional<bool> e2ee;
        std::optional<bool> e2eeUnavailable;
        std::optional<bool> e2eePending;
        std::optional<bool> e2eeNotOnDevice;
    };

    explicit Message(Fields fields) : _f(std::make_shared<const Fields>(std::move(fields))) {}
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;
    // A moved-from message still reads as the message it was.
    Message(Message&& other) noexcept : _f(other._f) {}
    Message& operator=(Message&& other) noexcept {
        _f = other._f;
        return *this;
    }

    Message copyWith(Changes changes) const;

    const QString& text() const { return _f->text; }
    const QString& time() const { return _f->time; }
    const std::optional<QString>& createdAt() const { return _f->createdAt; }
    const QString& id() const { return _f->id; }
    bool isMine() const { return _f->isMine; }
    const std::optional<BigInt>& sequence() const { return _f->sequence; }
    MessageStorage storage() const { return _f->storage; }
    const std::optional<MessageAttachment>& attachment() const { return _f->attachment; }
    const std::vector<MessageAttachment>& attachments() const { return _f->attachments; }
    const std::optional<MessageReply>& reply() const { return _f->reply; }
    const std::optional<MessageSender>& sender() const { return _f->sender; }
    bool redacted() const { return _f->redacted; }
    const std::optional<QString>& editedAt() const { return _f->editedAt; }
    bool forwarded() const { return _f->forwarded; }
    const std::optional<ForwardBundle>& forwardBundle() const { return _f->forwardBundle; }
    const std::optional<MessageCallRecord>& call() const { return _f->call; }
    bool pending() const { return _f->pending; }
    bool sendFailed() const { return _f->sendFailed; }
    const std::optional<QString>& systemEvent() const { return _f->systemEvent; }
    bool e2ee() const { return _f->e2ee; }
    bool e2eeUnavailable() const { return _f->e2eeUnavailable; }
    bool e2eePending() const { return _f->e2eePending; }
    bool e2eeNotOnDevice() const { return _f->e2eeNotOnDevice; }

    // The files to show: none once recalled; else the single attachment, then
    // the album, each attachment id once.
    std::vector<MessageAttachment> mediaAttachments() const;

    bool operator==(const Message& other) const { return _f == other._f || *_f == *other._f; }

private:
    std::shared_ptr<const Fields> _f;
};

// The read position of a chat.
class ChatReadState {
public:
    ChatReadState(BigInt messageSequence, BigInt readSequence, std::int64_t unreadCount)
        : _messageSequence(std::move(messageSequence)),
          _readSequence(std::move(readSequence)),
          _unreadCount(unreadCount) {}

    // Throws "Invalid read sequence" or "Invalid unread state".
    static ChatReadState fromJson(const Json& json);

    const BigInt& messageSequence() const { return _messageSequence; }
    const BigInt& readSequence() const { return _readSequence; }
    std::int64_t unreadCount() const { return _unreadCount; }

    bool operator==(const ChatReadState&) const = default;

private:
    BigInt _messageSequence;
    BigInt _readSequence;
    std::int64_t _unreadCount;
};

// The encryption mode of a chat; a higher version is a newer state.
class ChatEncryptionState {
public:
    // The state of chats that carry none: "standard", version 0.
    ChatEncryptionState() : _mode(QStringLiteral("standard")) {}
    ChatEncryptionState(QString mode, std::int64_t version, std::optional<QString> changedBy,
                        std::optional<QString> changedAt)
        : _mode(std::move(mode)),
          _version(version),
          _changedBy(std::move(changedBy)),
          _changedAt(std::move(changedAt)) {}

    // Null gives the default state; anything malformed throws
    // "Invalid chat encryption state".
    static ChatEncryptionState fromJson(const Json& json);
    Json toJson() const;

    const QString& mode() const { return _mode; }
    std::int64_t version() const { return _version; }
    const std::optional<QString>& changedBy() const { return _changedBy; }
    const std::optional<QString>& changedAt() const { return _changedAt; }
    bool enabled() const { return _mode == u"e2ee"; }

    bool operator==(const ChatEncryptionState&) const = default;

private:
    QString _mode;
    std::int64_t _version = 0;
    std::optional<QString> _changedBy;
    std::optional<QString> _changedAt;
};

// One entry of the chat list.
class ChatPreview {
public:
    struct Fields {
        QString id;
        QString title;
        QString initials;
        QString preview;
        QString time;
        quint32 color = 0;  // 0xAARRGGBB
        // The repository's list of the chat's messages; shared, never changed here.
        QList<Message> messages;
        std::int64_t unreadCount = 0;
        std::int64_t unreadMentionCount = 0;
        bool online = false;
        std::optional<QString> peerId;
        std::optional<QString> avatarUrl;
        std::optional<QString> senderDisplayName;
        bool lastIsMine = false;
        bool lastReadByPeer = false;
        QString kind;
        ChatEncryptionState encryption;

        bool operator==(const Fields&) const = default;
    };

    explicit ChatPreview(Fields fields) : _f(std::move(fields)) {}

    const QString& id() const { return _f.id; }
    const QString& title() const { return _f.title; }
    const QString& initials() const { return _f.initials; }
    const QString& preview() const { return _f.preview; }
    const QString& time() const { return _f.time; }
    quint32 color() const { return _f.color; }
    const QList<Message>& messages() const { return _f.messages; }
    std::int64_t unreadCount() const { return _f.unreadCount; }
    std::int64_t unreadMentionCount() const { return _f.unreadMentionCount; }
    bool online() const { return _f.online; }
    const std::optional<QString>& peerId() const { return _f.peerId; }
    const std::optional<QString>& avatarUrl() const { return _f.avatarUrl; }
    const std::optional<QString>& senderDisplayName() const { return _f.senderDisplayName; }
    bool lastIsMine() const { return _f.lastIsMine; }
    bool lastReadByPeer() const { return _f.lastReadByPeer; }
    const QString& kind() const { return _f.kind; }
    const ChatEncryptionState& encryption() const { return _f.encryption; }

    // The service's notification assistant channel.
    bool isNotificationAssistant() const;

    bool operator==(const ChatPreview&) const = default;

private:
    Fields _f;
};

}  // namespace corvena::model

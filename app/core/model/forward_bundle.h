#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "core/model/message_parts.h"

namespace corvena::model {

// One copied message of a forwarded conversation.
class ForwardBundleEntry {
public:
    struct Fields {
        MessageSender sender;
        QString body;
        QString createdAt;  // kept as the text that was read
        std::optional<MessageAttachment> attachment;
        std::optional<MessageReply> reply;

        bool operator==(const Fields&) const = default;
    };

    explicit ForwardBundleEntry(Fields fields) : _f(std::move(fields)) {}

    // `chatId` is the chat of the message that carries the bundle: an attachment
    // of another chat throws "Forwarded attachment belongs to another chat".
    static ForwardBundleEntry fromJson(const Json& json, const QString& chatId, const MediaHostRules& hosts);
    Json toJson() const;

    const MessageSender& sender() const { return _f.sender; }
    const QString& body() const { return _f.body; }
    const QString& createdAt() const { return _f.createdAt; }
    const std::optional<MessageAttachment>& attachment() const { return _f.attachment; }
    const std::optional<MessageReply>& reply() const { return _f.reply; }

    bool operator==(const ForwardBundleEntry&) const = default;

private:
    Fields _f;
};

// A forwarded conversation carried by one message: a title and 1 to 100 entries.
class ForwardBundle {
public:
    ForwardBundle(QString title, std::vector<ForwardBundleEntry> items)
        : _title(std::move(title)), _items(std::move(items)) {}

    // Throws "Invalid forwarded conversation", or an entry's own error.
    static ForwardBundle fromJson(const Json& json, const QString& chatId, const MediaHostRules& hosts);
    Json toJson() const;

    const QString& title() const { return _title; }
    const std::vector<ForwardBundleEntry>& items() const { return _items; }

    bool operator==(const ForwardBundle&) const = default;

private:
    QString _title;
    std::vector<ForwardBundleEntry> _items;
};

}  // namespace corvena::model

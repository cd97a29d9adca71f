#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/chat_models.h"
#include "core/model/repository_records.h"

namespace corvena::repository::server {

// The server cannot read end-to-end encrypted chats, so they are searched in
// the messages this device holds. Matches are counted from the newest; the
// cursor names the chat and the number of matches already answered.
class PrivateMessageSearch {
public:
    static constexpr int kPageSize = 30;

    // Whether an encrypted message is older than this device's identity.
    using PredatesDevice = std::function<bool(const std::optional<QString>& createdAt)>;

    PrivateMessageSearch(QString chatId, PredatesDevice predatesDevice);

    // One page of matches of `query` (already trimmed) among `held` (oldest
    // first), newest first. A cursor that is not this chat's or lies past the
    // matches throws ApiException 400.
    ProfilePage<model::Message> search(const QList<model::Message>& held, const QString& query,
                                       const std::optional<QString>& cursor) const;

    QString encodeCursor(qint64 offset) const;
    // The offset the cursor carries, or none when it is not one of this chat's.
    std::optional<qint64> decodeCursor(const QString& cursor) const;

private:
    bool searchable(const model::Message& message) const;

    QString _chatId;
    PredatesDevice _predatesDevice;
};

}  // namespace corvena::repository::server

#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "core/base/big_int.h"
#include "core/model/chat_models.h"

namespace corvena::repository::server {

struct ChatReadingState;
struct CollectionState;

// What the views need of the rest of the repository. Empty hooks do the
// neutral thing noted beside them.
struct ChatViewHooks {
    std::function<bool()> isDisposed;  // none: never
    // Starts the chat's history restore (none: nothing to restore).
    std::function<void(const QString&)> startHistoryRestore;
    // Starts a load of the chat without waiting (none: nothing).
    std::function<void(const QString&)> startLoad;
    // Revalidates a chat known only from the snapshot (chat id, refresh messages).
    std::function<void(const QString&, bool)> validateCachedChat;
    std::function<void(const QString&)> refreshDirectPolicy;
    std::function<void(const QString&)> markOpened;
    // Time of the chat's last completed load or sync.
    std::function<std::optional<QDateTime>(const QString&)> lastMessageLoad;
    std::function<QDateTime()> now;
    // Encryption: floor of hidden rows, registration time, visible-decryption work.
    std::function<std::optional<BigInt>(const QString&)> visibleFloor;
    std::function<std::optional<QDateTime>()> deviceRegisteredAt;
    std::function<void(const QString&, const QSet<QString>&)> scheduleVisibleDecryption;
    std::function<void(const QString&)> flushHistory;
    // Cutoff and hidden-on-this-device check (none: 0 and never hidden).
    std::function<BigInt(const QString&)> cutoff;
    std::function<bool(const QString&, const model::Message&)> hiddenHere;
};

// Opening a chat, the filtered list each conversation view draws, and the
// rows each view has on screen. Holds references to the repository's state.
class ChatMessageViews {
public:
    static constexpr int kFreshLoadSeconds = 30;

    ChatMessageViews(ChatReadingState& reading, CollectionState& collections, ChatViewHooks hooks = {});

    void openChat(const QString& chatId);
    QList<model::Message> messagesFor(const QString& chatId);
    void setMessageViewport(const QString& viewKey, const QString& chatId, const QSet<QString>& visibleIds);
    bool _messageIsVisible(const QString& chatId, const QString& messageId) const;
    // View key to the chat it shows and the ids on screen.
    const QHash<QString, std::pair<QString, QSet<QString>>>& viewports() const { return _messageViewports; }
    // Forgets every view of the chat; true when there was one.
    bool clearViewportsOf(const QString& chatId);
    // Drops the chat's cached visible list.
    void invalidate(const QString& chatId);

private:
    bool keep(const QString& chatId, const model::Message& message, const std::optional<BigInt>& floor,
              const BigInt& cutoff, const std::optional<QDateTime>& registeredAt) const;

    ChatReadingState& _reading;
    CollectionState& _collections;
    ChatViewHooks _hooks;
    QHash<QString, qint64> _visibleMessagesRevision;
    QHash<QString, std::pair<QString, QSet<QString>>> _messageViewports;
};

}  // namespace corvena::repository::server

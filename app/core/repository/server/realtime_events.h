#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/timer_source.h"
#include "core/model/chat_models.h"

namespace corvena::repository::server {

using Json = api::Json;
class ChatRowReader;
struct CollectionState;

// A "profile.updated" event after trimming; the profile part applies it.
struct ProfileUpdate {
    QString userId;
    std::optional<QString> avatarUrl;                     // absolute, or none to clear
    QString displayName;                                  // empty: keep
    std::optional<std::optional<QString>> backgroundUrl;  // outer none: keep
};

// What applying events needs of the rest of the repository. Empty hooks do
// the neutral thing noted beside them; the services of other parts are
// called through these so their refusals stay theirs.
struct RealtimeEventHooks {
    std::function<bool()> isDisposed;  // none: never
    std::function<void()> notify;
    std::function<void()> raiseChatListVersion;
    std::function<void()> raiseGroupRevision;
    // "ready": every account counter moves (group, privacy, collections, chat
    // list, plaza, relationships, articles) so waiting guarded work fails.
    std::function<void()> raiseRevisionCounters;
    // (chats to validate on the first pass; none: every known chat)
    std::function<void(std::optional<QStringList>)> requestResync;
    std::function<void(const QString&)> revokeChat;
    // The chat's buffer of realtime rows overflowed and was dropped: its
    // newest page is loaded again when a view holds it (none: nothing).
    std::function<void(const QString&)> reloadChat;
    // Drops the chat's cached visible list and marks its history dirty.
    std::function<void(const QString&)> markHistoryDirty;

    std::function<void(bool privacyChanged)> invalidateNotifications;
    std::function<void(bool privacyChanged, const QStringList& userIds)> invalidateRelationships;
    std::function<void(const ProfileUpdate&)> applyProfileUpdate;
    std::function<std::optional<QString>(const QString&)> absoluteAvatarUrl;  // none: unchanged
    std::function<void()> signalCalls;
    std::function<void()> registerOlmDevice;
    std::function<QStringList()> chatsWithPins;
    std::function<void(const QString&)> refreshPinnedMessage;
    // A recalled message leaves the pin list (chat id, message id); true when it was pinned.
    std::function<bool(const QString&, const QString&)> unpinRecalled;
    std::function<bool(const QString&, const QString&)> isPinned;
    std::function<void()> clearLinkPreviews;
    // (chat id, message id or none for the whole chat)
    std::function<void(const QString&, const std::optional<QString>&)> clearDesktopNotifications;
    std::function<void(const QString&, const QString&, const model::Message&)> announce;
    std::function<bool(const QString&)> isMuted;
    std::function<void(const QString&, const QString&)> acknowledgePendingText;
    std::function<void(const QString&)> clearEncryptionModePins;
    std::function<void(const QString&)> clearReadPositionError;
    // This device is still sending encrypted content in the chat (none: no).
    std::function<bool(const QString&, const model::Message&)> ownEncryptedSendRunning;
    // Applies a cached private payload of the user's own message (none: as it is).
    std::function<model::Message(const QString&, const model::Message&)> applyCachedPayload;
    // Decrypts, then commits through commitRealtimeMessage (none: commit at once).
    std::function<void(const QString&, const Json&, const model::Message&)> decryptThenCommit;
    // Decryption scheduling or media prefetch of a committed message.
    std::function<void(const QString&, const model::Message&)> afterCommit;
};

struct ChatReadingState;

// The monotone merge of a chat row's "othersReadSequence" and "readState":
// a value that would move backwards is ignored; `readRaised` hears a chat
// whose read sequence went up.
void mergeChatReadState(ChatReadingState& state, const QString& chatId, const Json& chatRow,
                        const std::function<void(const QString&)>& readRaised = {});

// Applies the account's realtime events to the repository's state, one at a
// time in arrival order, on the repository's thread. An event that fails a
// check is logged and answered with a resynchronisation, never trusted in part.
class RealtimeEvents {
public:
    static constexpr int kMaxBufferedRows = 200;
    static constexpr int kMaxNotifiedIds = 2000;
    static constexpr std::chrono::milliseconds kOwnEncryptedWait{15000};

    // `reader` (with its state) and `collections` must outlive this object.
    RealtimeEvents(ChatRowReader& reader, CollectionState& collections, QString signedInUserId,
                   std::shared_ptr<api::TimerSource> timers, RealtimeEventHooks hooks = {});

    // Never throws.
    void _onRealtimeEvent(const Json& event);
    void _commitRealtimeMessage(const QString& chatId, const Json& chatRow, const model::Message& message);
    void _mergeReadState(const QString& chatId, const Json& chatRow);
    // The sending part finished the message itself.
    void cancelOwnWait(const QString& messageId) { _ownEncryptedWaits.remove(messageId); }
    // Cancels every wait; nothing is applied afterwards.
    void dispose();

private:
    void dispatch(const QString& type, const Json& event);
    void onReady();
    void onMessageCreated(const Json& event);
    void onMessageRecalled(const Json& event);
    void onChatRead(const Json& event);
    void onGroupChanged(const Json& event);
    void onEncryptionChanged(const Json& event);
    void onProfileUpdated(const Json& event);
    void onRelationshipsChanged(const Json& event);
    void bringToFront(const QString& chatId, const Json& chatRow);
    void buffer(const QString& chatId, const Json& messageRow);
    void startOwnWait(const QString& chatId, const Json& chatRow, const model::Message& message);
    void upsert(const QString& chatId, const model::Message& message);
    bool rememberNotified(const QString& messageId);
    bool disposed() const;
    void notify() const;
    void resync(std::optional<QStringList> chats = std::nullopt) const;

    ChatRowReader& _reader;
    CollectionState& _collections;
    QString _userId;
    std::shared_ptr<api::TimerSource> _timers;
    RealtimeEventHooks _hooks;
    std::deque<QString> _notifiedOrder;
    QSet<QString> _notifiedMessageIds;
    QHash<QString, std::shared_ptr<api::TimerHandle>> _ownEncryptedWaits;
    bool _disposed = false;
};

}  // namespace corvena::repository::server

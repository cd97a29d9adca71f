#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/api/api_values.h"
#include "core/api/async_result.h"
#include "core/api/guards/page_rules.h"
#include "core/base/big_int.h"
#include "core/base/clock.h"
#include "core/model/chat_models.h"
#include "core/model/repository_records.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::repository::server {

class ChatRowReader;
struct CollectionState;

inline constexpr const char* kChatMismatchMessage = "消息会话不匹配，现有记录已保留";
inline constexpr const char* kSyncCursorStuckMessage = "消息游标未前进";

// What the message loads need of the rest of the repository. Empty hooks do
// nothing.
struct MessageSyncHooks {
    std::function<void()> notify;
    std::function<bool()> isDisposed;
    // Throws the membership failures (disposed, not a member).
    std::function<void(const QString&)> requireMember;
    // (chat id, phase, failure): the diagnostic line of a failed load.
    std::function<void(const QString&, const QString&, std::exception_ptr)> logMessageFailure;
    std::function<void(const QString&)> markHistoryDirty;
    // The chat's list changed under the views' cached copy.
    std::function<void(const QString&)> dropVisible;
    // The text of the last failed history write; cursors are not advanced while set.
    std::function<std::optional<QString>()> historyPersistenceError;
    // Applies what is already known of encrypted rows (cached payloads,
    // decrypted loaded copies) to a parsed page; never fetches.
    std::function<QList<model::Message>(const QString&, QList<model::Message>)> decryptPage;
    // A latest-page load merged its rows: (chat id, sequence of the page's
    // oldest row, whether the page reached the messages held before).
    std::function<void(const QString&, std::optional<BigInt>, bool)> latestPageLoaded;
};

// Fills and keeps current each chat's message list (ascending by sequence):
// the latest page with the gap fill up to the reconnect anchor, the
// incremental sync by cursor, and older pages. Failures go into the chat's
// paging progress instead of being thrown. A per-chat load generation makes
// every load that outlived a newer one (or a revocation) drop its answer.
class MessageSync {
public:
    static constexpr int kPageSize = 40;
    // A misbehaving server cannot make the gap fill run forever.
    static constexpr int kMaxGapPages = 50;
    // Pages one sync run reads at most; the rest follows from the stored cursor next time.
    static constexpr int kMaxSyncPages = 50;
    static constexpr const char* kEpoch = "1970-01-01T00:00:00.000Z";

    // `reader`, `collections` and `preferences` must outlive this object.
    // `historyPrefix` is the per-account prefix of the after/sync/paging entries.
    MessageSync(std::shared_ptr<api::RuvexApiClient> client, ChatRowReader& reader,
                CollectionState& collections, PreferencesStore& preferences, QString historyPrefix,
                std::shared_ptr<const Clock> clock, MessageSyncHooks hooks = {});
    ~MessageSync();
    MessageSync(const MessageSync&) = delete;
    MessageSync& operator=(const MessageSync&) = delete;

    // Full load or sync; joins a running latest load of the chat.
    QCoro::Task<void> loadMessages(QString chatId);
    // One older page; nothing while a latest load runs.
    QCoro::Task<void> loadOlderMessages(QString chatId);
    repository::PaginationStatus messagePaginationFor(const QString& chatId) const;

    QCoro::Task<void> _loadMessages(QString chatId);
    QCoro::Task<void> _syncMessages(QString chatId);
    QCoro::Task<void> _loadOlder(QString chatId);
    // Ascending; throws ApiException 502 when a row names another chat.
    QList<model::Message> _parseMessages(const QString& chatId, const api::ApiPage<api::Json>& page) const;

    qint64 loadGeneration(const QString& chatId) const { return _messageLoadGenerations.value(chatId, 0); }
    // Revocation: running loads drop their answers; the chat's entries and
    // stored cursors are forgotten.
    void forgetChat(const QString& chatId);
    // The realtime link started reconnecting: remember the newest held id.
    void recordReconnectAnchor(const QString& chatId);
    void setReconnectAnchor(const QString& chatId, const QString& messageId) {
        _reconnectAnchors.insert(chatId, messageId);
    }
    bool hasReconnectAnchor(const QString& chatId) const { return _reconnectAnchors.contains(chatId); }
    std::optional<QDateTime> lastMessageLoad(const QString& chatId) const;
    bool isPaged(const QString& chatId) const { return _pagedChats.contains(chatId); }
    std::optional<QString> syncAfter(const QString& chatId) const;

    QString afterKey(const QString& chatId) const {
        return _historyPrefix + QStringLiteral("after:") + chatId;
    }
    QString syncKey(const QString& chatId) const { return _historyPrefix + QStringLiteral("sync:") + chatId; }
    QString pagingKey(const QString& chatId) const {
        return _historyPrefix + QStringLiteral("paging:") + chatId;
    }

    // Positions the history restore brings back from disk.
    void restoreSyncCursors(const QString& chatId, const QString& after, const QString& since);
    // Forgets the chat's sync cursors here and in the preferences.
    void forgetSyncCursors(const QString& chatId);
    // The chat's older-messages cursor; creates its paging progress.
    std::optional<QString> olderCursor(const QString& chatId) const;
    void ensureProgress(const QString& chatId) { (void)progressFor(chatId); }
    // A known older-messages cursor: the chat counts as paged from here on.
    void restoreOlderCursor(const QString& chatId, std::optional<QString> cursor);

    void dispose();

private:
    using Flight = std::shared_ptr<api::AsyncResult<bool>>;

    QCoro::Task<void> runLatest(QString chatId, Flight flight);
    QCoro::Task<void> runOlder(QString chatId, std::pair<QString, qint64> key, Flight flight);
    bool disposed() const;
    bool stale(const QString& chatId, qint64 generation) const;
    // After an answer: whether a newer load or a revocation overtook the load
    // of `generation`; if so it notifies, and clears the loading flag only
    // while that generation is still current.
    bool overtaken(const QString& chatId, qint64 generation);
    void notify() const;
    PageProgress& progressFor(const QString& chatId);
    void bumpRevision(const QString& chatId);
    QList<model::Message> mergeBuffered(const QString& chatId, QHash<QString, model::Message> merged,
                                        QList<QString> order, const QHash<QString, api::Json>& skip,
                                        const QString& phase) const;
    QString probeCursor(const QString& chatId, const QString& oldestId) const;
    void storeCursors(const QString& chatId, const QString& after, const QString& since);
    // Logs, turns the failure into the progress's text; rethrows if that fails.
    QCoro::Task<void> recordFailure(QString chatId, qint64 generation, std::exception_ptr failure,
                                    QString phase, bool clearLoading);

    std::shared_ptr<api::RuvexApiClient> _client;
    ChatRowReader& _reader;
    CollectionState& _collections;
    PreferencesStore& _preferences;
    QString _historyPrefix;
    std::shared_ptr<const Clock> _clock;
    MessageSyncHooks _hooks;

    QHash<QString, PageProgress> _messagePaging;
    QHash<QString, qint64> _messageLoadGenerations;
    QHash<QString, Flight> _latestLoads;
    std::map<std::pair<QString, qint64>, Flight> _olderLoads;
    QSet<QString> _pagedChats;
    QHash<QString, QString> _syncAfter;
    QHash<QString, QString> _syncSince;
    QHash<QString, QDateTime> _lastMessageLoad;
    QHash<QString, QString> _reconnectAnchors;
    bool _disposed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server

#pragma once

#include <QCoro/QCoroTask>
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
#include <vector>

#include "core/api/api_values.h"
#include "core/api/async_result.h"
#include "core/api/guards/page_rules.h"
#include "core/api/guards/shared_flights.h"
#include "core/base/clock.h"
#include "core/model/chat_models.h"
#include "core/model/group_models.h"
#include "core/model/repository_records.h"
#include "core/model/social_models.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}
namespace corvena::chat {
class ChatPreferences;
}

namespace corvena::repository::server {

class ChatRowReader;

using Json = api::Json;
using repository::PaginationStatus;

// The chat and group lists of one account as the server's JSON rows, with
// the membership facts that the guards and the message part read. The
// repository owns one, inside ChatCollections.
struct CollectionState {
    std::vector<Json> _chatRows;
    std::vector<Json> _groupRows;
    // Chat ids that belong to the account.
    QSet<QString> _knownChats;
    // Restored from the snapshot, not yet confirmed by the server.
    QSet<QString> _chatsAwaitingValidation;
    // Set by the message part.
    QSet<QString> _openedChats;
    std::optional<QString> _openChatId;
};

// What the collections need of the rest of the repository. Empty hooks do
// nothing (getters answer 0 or empty).
struct CollectionHooks {
    // The coalesced "changed" notification.
    std::function<void()> notify;
    // Revisions that decide between replacing and merging after the awaits.
    std::function<qint64()> chatListVersion;
    std::function<qint64()> privacyEpoch;
    // A copy of every chat's access revision.
    std::function<QHash<QString, qint64>()> chatAccessRevisions;

    std::function<void()> refreshOwnProfile;
    // One run at a time: uploads chats hidden on this device before the server kept them.
    std::function<QCoro::Task<void>()> syncLegacyHiddenChats;
    std::function<void(const QString&)> hydrateCachedChatMeta;
    // One shared server validation of a restored chat.
    std::function<void(const QString&)> validateCachedChat;
    // After a complete replacement: history save, forward queue, upload worker.
    std::function<void()> afterReplace;
    std::function<void()> clearApiConnectionIssue;
    // The group part's reader of a group row (none: the collections' own
    // reader, readGroupSummary). Throws when the row cannot be read.
    std::function<model::GroupSummary(const Json&)> groupFromJson;
    // (user id, avatar url) as authoritative, and (user id, display name).
    std::function<void(const QString&, const std::optional<QString>&)> rememberUserAvatar;
    std::function<void(const QString&, const QString&)> rememberUserDisplayName;

    // The feed loader owns the posts list (none: no feed, nothing to page).
    std::function<QList<model::FeedPost>()> feedPosts;
    std::function<QCoro::Task<void>()> loadMoreFeed;
    std::function<PaginationStatus()> feedPagination;
    std::function<void()> restoreFeedSnapshot;

    // The footer text of a failed page (none: the failure's own text).
    std::function<QString(std::exception_ptr)> userFacingError;
};

// Loads, merges and pages the chat and group lists, serves the sorted and
// filtered chat list, and keeps their snapshots in the preferences. All on
// the repository's thread. The repository calls dispose() before it goes away;
// loads still under way then stop at their next step without touching anything.
class ChatCollections {
public:
    static constexpr int kPageSize = 100;
    static constexpr int kMaxFollowUps = 3;
    static constexpr const char* kSnapshotPrefix = "ruvex_collections_v1:";

    // `reader`, `preferences` and `chatPreferences` must outlive this object.
    ChatCollections(std::shared_ptr<api::RuvexApiClient> client, ChatRowReader& reader,
                    PreferencesStore& preferences, chat::ChatPreferences& chatPreferences,
                    QString cacheNamespace, std::shared_ptr<const Clock> clock, CollectionHooks hooks = {});
    ~ChatCollections();
    ChatCollections(const ChatCollections&) = delete;
    ChatCollections& operator=(const ChatCollections&) = delete;

    // Reads the saved chat and group rows; notifies when anything was restored.
    void _restoreCollectionSnapshots();
    // Writes the first 100 rows of each list; a failed write is ignored.
    void _saveCollectionSnapshots();

    // The first pages of chats and groups; joins a running load.
    QCoro::Task<void> refresh();
    // A load that starts after the call: one already running may have been
    // answered before the caller's own change reached the server.
    QCoro::Task<void> refreshAfterChange();
    bool isLoading() const { return _loading; }
    QCoro::Task<void> loadMore(model::SocialCollection collection);
    PaginationStatus paginationFor(model::SocialCollection collection) const;
    // Sorted newest first; chats cleared and hidden here, and unreadable rows, left out.
    QList<model::ChatPreview> chats() const;
    // In the server's order; unreadable rows left out.
    QList<model::GroupSummary> groups() const;
    // The feed loader's list.
    QList<model::FeedPost> posts() const;
    // One group row; throws TypeException or FormatException("Invalid group summary").
    model::GroupSummary _groupFromJson(const Json& row) const;
    // The plain reading of a group row, without the group part's memories.
    model::GroupSummary readGroupSummary(const Json& row) const;

    qint64 collectionsGeneration() const { return _collectionsGeneration; }
    // Raised by the realtime part when it invalidates running loads.
    void bumpCollectionsGeneration() { ++_collectionsGeneration; }

    CollectionState& state() { return _state; }
    const CollectionState& state() const { return _state; }

    void dispose();
    bool disposed() const { return _disposed; }

    QString snapshotKey(model::SocialCollection collection) const;

private:
    using Flight = std::shared_ptr<api::AsyncResult<bool>>;

    QCoro::Task<void> _loadCollections();
    QCoro::Task<void> _runRefresh(Flight flight);
    QCoro::Task<void> _loadMoreCollection(model::SocialCollection collection);
    void requireActive() const;
    void notify() const;
    void replaceLists(const api::ApiPage<Json>& chats, const api::ApiPage<Json>& groups);
    bool mergeLists(const api::ApiPage<Json>& chats, const api::ApiPage<Json>& groups,
                    const QHash<QString, qint64>& accessRevisions);
    std::shared_ptr<PageProgress>& progressFor(model::SocialCollection collection);

    std::shared_ptr<api::RuvexApiClient> _client;
    ChatRowReader& _reader;
    PreferencesStore& _preferences;
    chat::ChatPreferences& _chatPreferences;
    QString _namespace;
    std::shared_ptr<const Clock> _clock;
    CollectionHooks _hooks;

    CollectionState _state;
    // Shared so that a load-more under way keeps writing into the progress it
    // started with after a collections load replaced it.
    std::shared_ptr<PageProgress> _chatProgress = std::make_shared<PageProgress>();
    std::shared_ptr<PageProgress> _groupProgress = std::make_shared<PageProgress>();
    qint64 _collectionsGeneration = 0;
    bool _loading = false;
    // The running collections load, joined by every refresh while it runs.
    Flight _refreshFlight;
    bool _refreshAgain = false;
    int _reloadAttempts = 0;
    // (collection, generation) to the running load-more.
    SharedFlights<std::pair<int, qint64>> _loadMoreFlights;
    bool _disposed = false;
    // Expires with this object: coroutines hold a weak reference and stop
    // after an await that outlived it.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server

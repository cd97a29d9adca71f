/*
 * Keeps the raw server rows of the chat and group lists and turns them into previews and summaries
 * when asked. Snapshots from the preferences fill the lists first, with their chats marked as
 * awaiting validation until a load confirms them. refresh runs _loadCollections in one shared
 * flight; its answer replaces the lists if nothing moved meanwhile, and otherwise is at most
 * merged and followed by another load. loadMore appends further pages, and _collectionsGeneration
 * makes pages requested before a newer load drop out. Posts are passed through to hooks.
 * Coroutines check _life after an await before they touch members.
 */
#include "core/repository/server/chat_collections.h"

#include <QDebug>
#include <algorithm>
#include <tuple>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/disposed.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/chat/chat_preferences.h"
#include "core/model/identifiers.h"
#include "core/model/message_parts.h"
#include "core/model/record_fields.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

using model::SocialCollection;

namespace {

// A row that is no object, or whose id is missing, not text or empty, has no id. Callers that
// dereference the result directly need rows that were filtered or read beforehand.
std::optional<QString> idOf(const Json& row) {
    if (!row.is_object()) {
        return std::nullopt;
    }
    const auto id = model::textOf(row.contains("id") ? &row.at("id") : nullptr);
    return id && !id->isEmpty() ? id : std::nullopt;
}

// The member chat id of a group row: it has a "myRole" and a non-empty text "chatId".
std::optional<QString> memberChatIdOf(const Json& row) {
    if (!row.is_object() || !row.contains("myRole") || row.at("myRole").is_null()) {
        return std::nullopt;
    }
    const auto chatId = model::textOf(row.contains("chatId") ? &row.at("chatId") : nullptr);
    return chatId && !chatId->isEmpty() ? chatId : std::nullopt;
}

// Compares an optional with the id, so a row without an id matches nothing. The scan is linear in
// the number of rows.
bool containsId(const std::vector<Json>& rows, const QString& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const Json& row) { return idOf(row) == id; });
}

// Chat list order: newest "updatedAt" first (a row without one counts as the
// empty text), then ascending id.
struct SortKey {
    bool hasTime = false;
    qint64 micros = 0;
    QString updatedAt;
    QString id;
};

// The key is computed once per row, so sorting does not parse the time again for each comparison.
SortKey sortKeyOf(const Json& row) {
    SortKey key;
    key.updatedAt =
        model::textOf(row.contains("updatedAt") ? &row.at("updatedAt") : nullptr).value_or(QString());
    if (const auto time = model::tryParseDateTime(key.updatedAt)) {
        key.hasTime = true;
        key.micros = time->utcMicros();
    }
    key.id = idOf(row).value_or(QString());
    return key;
}

// The time part sorts descending as a tuple: rows with micros 5 and 3 come in that order, and a
// row whose time could not be parsed follows both, whatever its text. Only when flag, micros and
// text are all equal does the id decide, ascending.
bool newerFirst(const SortKey& a, const SortKey& b) {
    if (std::tie(a.hasTime, a.micros, a.updatedAt) != std::tie(b.hasTime, b.micros, b.updatedAt)) {
        return std::tie(a.hasTime, a.micros, a.updatedAt) > std::tie(b.hasTime, b.micros, b.updatedAt);
    }
    return a.id < b.id;
}

}  // namespace

ChatCollections::ChatCollections(std::shared_ptr<api::RuvexApiClient> client, ChatRowReader& reader,
                                 PreferencesStore& preferences, chat::ChatPreferences& chatPreferences,
                                 QString cacheNamespace, std::shared_ptr<const Clock> clock,
                                 CollectionHooks hooks)
    : _client(std::move(client)),
      _reader(reader),
      _preferences(preferences),
      _chatPreferences(chatPreferences),
      _namespace(std::move(cacheNamespace)),
      _clock(std::move(clock)),
      _hooks(std::move(hooks)) {}

ChatCollections::~ChatCollections() = default;

// Only sets the flag. Coroutines already running go on to their next check and then leave the
// lists alone; destruction is noticed separately, through _life.
void ChatCollections::dispose() {
    _disposed = true;
}

void ChatCollections::requireActive() const {
    if (_disposed) {
        throwDisposed();
    }
}

// Stays silent after dispose, so coroutines that finish late may call it without checking first.
void ChatCollections::notify() const {
    if (_hooks.notify && !_disposed) {
        _hooks.notify();
    }
}

// The namespace is part of the key, so instances with different namespaces do not read each
// other's rows.
QString ChatCollections::snapshotKey(SocialCollection collection) const {
    return QString::fromUtf8(kSnapshotPrefix) + _namespace +
           (collection == SocialCollection::groups ? QStringLiteral(":groups") : QStringLiteral(":chats"));
}

// Returns the member pointer itself, which a new load exchanges; a coroutine must copy it before
// awaiting. Posts would get the chat progress here, so loadMore handles them before this is
// reached.
std::shared_ptr<PageProgress>& ChatCollections::progressFor(SocialCollection collection) {
    return collection == SocialCollection::groups ? _groupProgress : _chatProgress;
}

// A groupFromJson hook takes over the reading completely; readGroupSummary and its checks then run
// only if the hook calls them.
model::GroupSummary ChatCollections::_groupFromJson(const Json& row) const {
    return _hooks.groupFromJson ? _hooks.groupFromJson(row) : readGroupSummary(row);
}

model::GroupSummary ChatCollections::readGroupSummary(const Json& row) const {
    constexpr const char* kInvalid = "Invalid group summary";
    const model::RecordFields fields(row, "group summary");
    const QString id = fields.text("id");
    const QString name = fields.text("name");
    const std::int64_t memberCount = fields.integer("memberCount");
    const auto myRole = fields.optionalText("myRole");
    const auto handle = fields.optionalText("handle");
    const auto chatId = fields.optionalText("chatId");
    const auto avatarUrl = fields.optionalText("avatarUrl");
    const auto nextHandleChange = fields.optionalText("handleNextChangeAt");
    // A missing limit becomes 2000, while a limit of 0 sent explicitly keeps its value and fails
    // the check below.
    const std::int64_t maxMembers = fields.optionalInteger("maxMembers").value_or(2000);
    model::require(!id.isEmpty() && model::isDisplayName(name) && memberCount >= 0 && maxMembers > 0,
                   kInvalid);
    model::require(!myRole || *myRole == u"owner" || *myRole == u"admin" || *myRole == u"member", kInvalid);
    model::require(!handle || model::isHandle(*handle), kInvalid);
    // The description is clamped instead of being checked with the other fields, so its length
    // does not refuse the group.
    const QString description =
        fields.find("description") ? model::clampGroupDescription(*fields.find("description")) : QString();
    const QString initials = _initials(name);
    const quint32 color = _colorFor(name);

    model::ChatPreview::Fields chat;
    chat.id = chatId.value_or(QString());
    chat.title = name;
    chat.initials = initials;
    chat.preview = description.isEmpty() ? QStringLiteral("群组") : description;
    chat.color = color;
    chat.avatarUrl = avatarUrl;
    chat.kind = QStringLiteral("group");
    // Messages and the unread count come from the reader's state, looked up by chat id. A group
    // without a chat id keeps an empty preview id and gets neither.
    if (chatId) {
        const auto& reading = _reader.state();
        chat.messages = reading._messagesByChat.value(*chatId).items();
        if (const auto read = reading._readStates.find(*chatId); read != reading._readStates.end()) {
            chat.unreadCount = read->unreadCount();
        }
    }
    return model::GroupSummary({
        .name = name,
        .initials = initials,
        .description = description,
        .handle = handle,
        .handleNextChangeAt =
            nextHandleChange ? std::optional(model::parseDateTime(*nextHandleChange)) : std::nullopt,
        .joinRequiresApproval = fields.optionalBoolean("joinRequiresApproval").value_or(false),
        .id = id,
        // A row without a role is still ours when its chat is already known as joined.
        .isMember = myRole.has_value() || (chatId && _state._knownChats.contains(*chatId)),
        .myRole = myRole,
        .visibility = fields.optionalText("visibility").value_or(QStringLiteral("public")),
        .maxMembers = maxMembers,
        .memberCount = memberCount,
        .color = color,
        .chat = model::ChatPreview(std::move(chat)),
    });
}

// ---- snapshots

void ChatCollections::_restoreCollectionSnapshots() {
    // Any snapshot that is missing, unreadable or of another schema yields no rows. The filter
    // below leaves rows with a non-empty id, the first of each id, which the loops further down
    // rely on.
    auto readRows = [this](SocialCollection collection) {
        std::vector<Json> rows;
        const auto text = _preferences.getString(snapshotKey(collection).toStdString());
        if (!text) {
            return rows;
        }
        try {
            const Json snapshot = json::parse(*text, "Invalid collection snapshot");
            // A missing schema reads as JSON null, which differs from 1, so such a snapshot is
            // refused without an exception.
            if (!snapshot.is_object() || snapshot.value("schema", Json()) != Json(1) ||
                !snapshot.contains("items") || !snapshot.at("items").is_array()) {
                return rows;
            }
            QSet<QString> seen;
            for (const auto& row : snapshot.at("items")) {
                const auto id = idOf(row);
                if (id && !seen.contains(*id)) {
                    seen.insert(*id);
                    rows.push_back(row);
                }
            }
        } catch (const FormatException&) {
            // A snapshot that cannot be read is replaced by the next complete load.
        }
        return rows;
    };

    _state._chatRows = readRows(SocialCollection::chats);
    _state._groupRows = readRows(SocialCollection::groups);
    auto& kinds = _reader.state()._chatKinds;
    for (const auto& row : _state._chatRows) {
        // Safe to dereference, as readRows kept only rows that have an id.
        const QString id = *idOf(row);
        _state._knownChats.insert(id);
        // A cached chat is usable at once but stays provisional: replaceLists or mergeLists takes
        // the mark away when the server lists the chat.
        _state._chatsAwaitingValidation.insert(id);
        if (_hooks.hydrateCachedChatMeta) {
            _hooks.hydrateCachedChatMeta(id);
        }
    }
    for (const auto& row : _state._groupRows) {
        if (const auto chatId = memberChatIdOf(row)) {
            // A group chat that is already known, for example from the chat rows above, keeps its
            // present validation state.
            if (!_state._knownChats.contains(*chatId)) {
                _state._knownChats.insert(*chatId);
                _state._chatsAwaitingValidation.insert(*chatId);
            }
            // A kind already recorded wins; the group row only fills a gap.
            if (!kinds.contains(*chatId)) {
                kinds.insert(*chatId, QStringLiteral("group"));
            }
        }
    }
    // Listeners are told only if rows were restored, while the feed snapshot below is restored in
    // either case.
    if (!_state._chatRows.empty() || !_state._groupRows.empty()) {
        notify();
    }
    if (_hooks.restoreFeedSnapshot) {
        _hooks.restoreFeedSnapshot();
    }
}

// Called at the end of replaceLists, so what is stored comes from a load that was accepted
// completely.
void ChatCollections::_saveCollectionSnapshots() {
    const std::string savedAt = IsoTime::fromDateTime(_clock->now()).toIsoUtcMillis();
    for (const auto collection : {SocialCollection::chats, SocialCollection::groups}) {
        const auto& rows = collection == SocialCollection::chats ? _state._chatRows : _state._groupRows;
        Json items = Json::array();
        // Only the first kPageSize rows are stored, in list order and not in the sorted order of
        // chats(). Opened chats that replaceLists keeps stand behind the page's rows and are the
        // first to be cut.
        for (std::size_t i = 0; i < rows.size() && i < std::size_t(kPageSize); ++i) {
            items.push_back(rows[i]);
        }
        const Json snapshot{{"schema", 1}, {"savedAt", savedAt}, {"items", std::move(items)}};
        // The snapshot is stored as one JSON string holding the dumped text, which is what
        // getString and json::parse expect on restore. A failed write is only logged, as the lists
        // in memory do not depend on it.
        if (!_preferences.set(snapshotKey(collection).toStdString(), Json(snapshot.dump()))) {
            qWarning() << "collection snapshot not saved:" << snapshotKey(collection);
        }
    }
}

// ---- the collections load

QCoro::Task<void> ChatCollections::refresh() {
    requireActive();
    // Callers that arrive while a load runs share its flight instead of sending their own
    // requests.
    if (!_refreshFlight) {
        _refreshFlight = std::make_shared<api::AsyncResult<bool>>();
        _runRefresh(_refreshFlight);  // detached: it decides the flight
    }
    // The task starts at once and may already have finished and cleared the member, in which case
    // there is nothing to wait for. The local copy keeps the flight alive while _runRefresh resets
    // the member.
    if (Flight flight = _refreshFlight) {
        auto waiting = api::AsyncResult<bool>::wait(flight);
        co_await waiting;
    }
}

// A load already running may have asked the server before the change, so joining it would not be
// enough. This waits for it to end and then calls refresh, which starts a new load or joins one
// begun since.
QCoro::Task<void> ChatCollections::refreshAfterChange() {
    requireActive();
    const std::weak_ptr<int> life = _life;
    if (Flight running = _refreshFlight) {
        auto waiting = api::AsyncResult<bool>::wait(running);
        co_await waiting;
        if (life.expired()) {
            co_return;
        }
    }
    auto loading = refresh();
    co_await std::move(loading);
}

QCoro::Task<void> ChatCollections::_runRefresh(Flight flight) {
    const std::weak_ptr<int> life = _life;
    // A load whose lists moved while it ran is followed by another before the
    // flight ends: whoever waits for it (a join, an accepted invitation) must
    // see lists that already hold its change.
    do {
        auto loading = _loadCollections();
        co_await std::move(loading);
        // The members are gone here, but the flight is still completed so that its waiters resume.
        if (life.expired()) {
            flight->setValue(true);
            co_return;
        }
    } while (std::exchange(_refreshAgain, false) && !_disposed);
    // The member is cleared before the flight is completed. A waiter resumed by setValue, such as
    // refreshAfterChange, calls refresh next and would otherwise join this finished flight instead
    // of loading again.
    if (_refreshFlight == flight) {
        _refreshFlight.reset();
    }
    flight->setValue(true);
}

QCoro::Task<void> ChatCollections::_loadCollections() {
    const std::weak_ptr<int> life = _life;
    if (_hooks.refreshOwnProfile) {
        _hooks.refreshOwnProfile();
    }
    _loading = true;
    // From here on a load-more of an earlier generation no longer changes the rows, because
    // _loadMoreCollection compares its generation after the answer.
    ++_collectionsGeneration;
    // A load-more still running keeps its own progress object, which no list reads any more.
    _chatProgress = std::make_shared<PageProgress>(
        PageProgress{_chatProgress->cursor, false, _chatProgress->error, _chatProgress->usedCursors});
    _groupProgress = std::make_shared<PageProgress>(
        PageProgress{_groupProgress->cursor, false, _groupProgress->error, _groupProgress->usedCursors});
    // These values are taken before the requests go out. Comparing them with the values after the
    // answer shows whether something changed locally while the server was preparing its pages.
    const qint64 chatListVersion = _hooks.chatListVersion ? _hooks.chatListVersion() : 0;
    const qint64 privacyEpoch = _hooks.privacyEpoch ? _hooks.privacyEpoch() : 0;
    const QHash<QString, qint64> accessRevisions =
        _hooks.chatAccessRevisions ? _hooks.chatAccessRevisions() : QHash<QString, qint64>();
    notify();

    try {
        auto client = _client;
        // Both tasks are created before either is awaited, so the two requests overlap instead of
        // running one after the other.
        auto chatsTask = client->chats();
        auto groupsTask = client->groups();
        const api::ApiPage<Json> chats = co_await std::move(chatsTask);
        const api::ApiPage<Json> groups = co_await std::move(groupsTask);
        // This await comes before the versions are compared, so changes made during the sync are
        // noticed too. The life check must come first, since the hooks are a member.
        if (!life.expired() && _hooks.syncLegacyHiddenChats) {
            auto syncing = _hooks.syncLegacyHiddenChats();
            co_await std::move(syncing);
        }
        if (life.expired()) {
            co_return;
        }
        if (!_disposed) {
            const qint64 nowVersion = _hooks.chatListVersion ? _hooks.chatListVersion() : 0;
            const qint64 nowEpoch = _hooks.privacyEpoch ? _hooks.privacyEpoch() : 0;
            // With version 4 at the start and 4 now, the pages replace the lists. With 5 now they
            // may lack the change, so they can only add to the lists, and a follow-up load is
            // asked for.
            if (nowVersion == chatListVersion) {
                replaceLists(chats, groups);
            } else {
                // A changed privacy epoch rules out even the merge; nothing of these pages is then
                // used.
                if (nowEpoch == privacyEpoch && mergeLists(chats, groups, accessRevisions)) {
                    notify();
                }
                // The limit stops lists that keep moving from causing endless loads. _runRefresh
                // consumes the flag, and replaceLists sets the count back to 0.
                if (_reloadAttempts < kMaxFollowUps) {
                    ++_reloadAttempts;
                    _refreshAgain = true;
                }
            }
        }
    } catch (const std::exception& failure) {
        // The lists keep what they had; hasApiConnectionIssue tells the screens.
        if (!life.expired()) {
            qDebug() << "collections load failed:" << failure.what();
        }
    }
    if (life.expired()) {
        co_return;
    }
    // Reached after a failure as well, so loadMore is not blocked for good by a load that threw.
    _loading = false;
    notify();
}

void ChatCollections::replaceLists(const api::ApiPage<Json>& chats, const api::ApiPage<Json>& groups) {
    _reloadAttempts = 0;
    _validatePage(chats);
    _validatePage(groups);
    std::vector<Json> chatRows;
    // All chat and group rows are read before the lists are touched. If one throws,
    // _loadCollections catches it and the old rows and cursors remain.
    for (const auto& row : chats.items) {
        _reader._chatFromJson(row);
        chatRows.push_back(row);
    }
    for (const auto& row : groups.items) {
        _groupFromJson(row);
    }

    QSet<QString> pageIds;
    for (const auto& row : chatRows) {
        pageIds.insert(*idOf(row));
    }
    // Rows missing from the first page are kept if their chat is known, validated, and open or
    // opened before. If the page holds a and b and the list also had such a chat c, the result is
    // a, b, c.
    for (const auto& row : _state._chatRows) {
        const auto id = idOf(row);
        if (id && !pageIds.contains(*id) && _state._knownChats.contains(*id) &&
            !_state._chatsAwaitingValidation.contains(*id) &&
            (_state._openChatId == id || _state._openedChats.contains(*id))) {
            chatRows.push_back(row);
        }
    }
    _state._chatRows = std::move(chatRows);
    _state._groupRows = groups.items;
    // Fresh progress objects drop old errors and used cursors. Paging starts again behind the
    // first page, matching the lists, which no longer hold the later pages.
    _chatProgress = std::make_shared<PageProgress>();
    _chatProgress->cursor = chats.nextCursor;
    _groupProgress = std::make_shared<PageProgress>();
    _groupProgress->cursor = groups.nextCursor;

    QSet<QString> memberChatIds;
    auto& kinds = _reader.state()._chatKinds;
    for (const auto& row : groups.items) {
        if (const auto chatId = memberChatIdOf(row)) {
            memberChatIds.insert(*chatId);
            if (!kinds.contains(*chatId)) {
                kinds.insert(*chatId, QStringLiteral("group"));
            }
        }
    }
    // Iterates over a copy, because the loop removes ids from the set itself. An id found in
    // either page counts as confirmed.
    for (const QString& id : QSet<QString>(_state._chatsAwaitingValidation)) {
        if (pageIds.contains(id) || memberChatIds.contains(id)) {
            _state._chatsAwaitingValidation.remove(id);
        } else if (_state._openChatId != id && _state._openedChats.contains(id)) {
            _state._knownChats.remove(id);
            _state._chatsAwaitingValidation.remove(id);
        }
    }
    // The ids are added and not substituted: a chat absent from the first page may stand on a
    // later one.
    _state._knownChats.unite(pageIds);
    _state._knownChats.unite(memberChatIds);
    if (_hooks.validateCachedChat) {
        // The copy lets the hook change the set while the loop runs.
        for (const QString& id : QSet<QString>(_state._chatsAwaitingValidation)) {
            _hooks.validateCachedChat(id);
        }
    }
    _saveCollectionSnapshots();
    if (_hooks.afterReplace) {
        _hooks.afterReplace();
    }
    // Reached only when both pages were accepted and stored; a merge leaves the connection issue
    // as it is.
    if (_hooks.clearApiConnectionIssue) {
        _hooks.clearApiConnectionIssue();
    }
}

// Adds what the pages newly show without removing or overwriting rows, because the lists moved
// during the request. The result tells whether a notification is worthwhile.
bool ChatCollections::mergeLists(const api::ApiPage<Json>& chats, const api::ApiPage<Json>& groups,
                                 const QHash<QString, qint64>& accessRevisions) {
    const QHash<QString, qint64> current =
        _hooks.chatAccessRevisions ? _hooks.chatAccessRevisions() : QHash<QString, qint64>();
    // A chat without a revision counts as 0. With no entry at the start and 1 now its access
    // changed meanwhile and its row is skipped; with 3 both times the row may be used.
    auto unmoved = [&](const QString& id) { return current.value(id, 0) == accessRevisions.value(id, 0); };
    bool changed = false;
    for (const auto& row : chats.items) {
        const auto id = idOf(row);
        if (!id || !unmoved(*id)) {
            continue;
        }
        if (_hooks.hydrateCachedChatMeta) {
            _hooks.hydrateCachedChatMeta(*id);
        }
        const Json* peer = row.contains("peer") ? &row.at("peer") : nullptr;
        if (model::textOf(row.contains("kind") ? &row.at("kind") : nullptr) == u"direct" && peer != nullptr &&
            peer->is_object()) {
            const auto peerId = idOf(*peer);
            if (peerId) {
                if (_hooks.rememberUserAvatar) {
                    _hooks.rememberUserAvatar(
                        *peerId,
                        model::textOf(peer->contains("avatarUrl") ? &peer->at("avatarUrl") : nullptr));
                }
                const auto name =
                    model::textOf(peer->contains("displayName") ? &peer->at("displayName") : nullptr);
                if (name && _hooks.rememberUserDisplayName) {
                    _hooks.rememberUserDisplayName(*peerId, *name);
                }
            }
        }
        // Must be evaluated before the two lines below, which make the chat known and validated
        // and would hide the change.
        changed |= !_state._knownChats.contains(*id) || _state._chatsAwaitingValidation.contains(*id);
        _state._knownChats.insert(*id);
        _state._chatsAwaitingValidation.remove(*id);
        // An existing row stays as it is, since the answer may be older than the local one; the
        // follow-up load brings the current row.
        if (!containsId(_state._chatRows, *id)) {
            _state._chatRows.push_back(row);
            changed = true;
        }
    }
    auto& kinds = _reader.state()._chatKinds;
    // Only the membership and kind of the group's chat are taken over. _groupRows stays unchanged
    // until a load replaces it.
    for (const auto& row : groups.items) {
        const auto chatId = memberChatIdOf(row);
        if (!chatId || !unmoved(*chatId)) {
            continue;
        }
        if (!kinds.contains(*chatId)) {
            kinds.insert(*chatId, QStringLiteral("group"));
            changed = true;
        }
        changed |= !_state._knownChats.contains(*chatId) || _state._chatsAwaitingValidation.contains(*chatId);
        _state._knownChats.insert(*chatId);
        _state._chatsAwaitingValidation.remove(*chatId);
    }
    return changed;
}

// ---- further pages

QCoro::Task<void> ChatCollections::loadMore(SocialCollection collection) {
    requireActive();
    if (collection == SocialCollection::posts) {
        if (_hooks.loadMoreFeed) {
            auto feed = _hooks.loadMoreFeed();
            co_await std::move(feed);
        }
        co_return;
    }
    // The cursor is about to be replaced by the running first-page load, so no page is requested
    // with the old one.
    if (_loading) {
        co_return;
    }
    // The generation is part of the key: a request still running under generation 7 does not keep
    // generation 8 from starting its own, which matters because the older page will be dropped.
    const std::pair<int, qint64> key{int(collection), _collectionsGeneration};
    auto loading = _loadMoreFlights.join(key, [this, collection] { return _loadMoreCollection(collection); });
    co_await std::move(loading);
}

QCoro::Task<void> ChatCollections::_loadMoreCollection(SocialCollection collection) {
    const std::weak_ptr<int> life = _life;
    // Holds this load's own progress object. If a refresh installs a new one meanwhile, the writes
    // below reach only the old object and cannot disturb the new paging.
    const std::shared_ptr<PageProgress> progress = progressFor(collection);
    if (!progress->cursor) {
        co_return;
    }
    const QString cursor = *progress->cursor;
    const qint64 generation = _collectionsGeneration;
    progress->loading = true;
    progress->error.reset();
    notify();

    std::exception_ptr failure;
    try {
        auto client = _client;
        auto fetching =
            collection == SocialCollection::chats ? client->chats(cursor) : client->groups(cursor);
        const api::ApiPage<Json> page = co_await std::move(fetching);
        if (life.expired()) {
            co_return;
        }
        if (!_disposed && generation == _collectionsGeneration) {
            _validatePage(page, progress.get());
            if (collection == SocialCollection::chats) {
                // The first pass only reads, so one bad row refuses the whole page before any row
                // is added. The cursor has not moved then, and the next loadMore asks for the same
                // page again.
                for (const auto& row : page.items) {
                    _reader._chatFromJson(row);
                }
                for (const auto& row : page.items) {
                    const QString id = *idOf(row);
                    // Pages can overlap when the server's order shifts between requests, so a row
                    // already listed is not added twice.
                    if (!containsId(_state._chatRows, id)) {
                        _state._chatRows.push_back(row);
                    }
                    _state._knownChats.insert(id);
                }
            } else {
                for (const auto& row : page.items) {
                    _groupFromJson(row);
                }
                for (const auto& row : page.items) {
                    if (!containsId(_state._groupRows, *idOf(row))) {
                        _state._groupRows.push_back(row);
                    }
                }
            }
            // The cursor moves last, after the rows are stored, so a page that failed is not
            // skipped.
            progress->advance(page.nextCursor, cursor);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    // An error from an earlier generation is dropped, since the paging it concerned has been
    // replaced.
    if (failure && !_disposed && generation == _collectionsGeneration) {
        QString text;
        if (_hooks.userFacingError) {
            text = _hooks.userFacingError(failure);
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                text = QString::fromUtf8(error.what());
            }
        }
        progress->error = text;
    }
    progress->loading = false;
    notify();
}

PaginationStatus ChatCollections::paginationFor(SocialCollection collection) const {
    if (collection == SocialCollection::posts) {
        return _hooks.feedPagination ? _hooks.feedPagination() : PaginationStatus{};
    }
    const auto& progress = collection == SocialCollection::groups ? *_groupProgress : *_chatProgress;
    // A running collections load counts as loading for both lists, although their copied progress
    // objects say false.
    return PaginationStatus{progress.cursor.has_value(), progress.loading || _loading, progress.error};
}

// ---- the lists

QList<model::ChatPreview> ChatCollections::chats() const {
    // Sorts keys with pointers to the rows, which avoids copying the JSON. The pointers hold as
    // long as _chatRows does not change within this call.
    std::vector<std::pair<SortKey, const Json*>> rows;
    rows.reserve(_state._chatRows.size());
    for (const auto& row : _state._chatRows) {
        rows.emplace_back(sortKeyOf(row), &row);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return newerFirst(a.first, b.first); });

    QList<model::ChatPreview> previews;
    for (const auto& [key, row] : rows) {
        try {
            // A hidden chat reappears once its tail passes the cutoff: with a cutoff of 40 it
            // stays out at tail 40 and is listed at 41.
            if (_chatPreferences.flag(key.id, chat::ChatFlag::hidden) &&
                _tail(*row) <= _chatPreferences.cutoff(key.id)) {
                continue;
            }
            previews.push_back(_reader._chatFromJson(*row, false));
        } catch (const std::exception&) {
            // One unreadable row never hides the rest of the list.
        }
    }
    return previews;
}

// Summaries are built anew on each call, so messages and unread counts reflect the reader's
// current state. The order is that of the stored rows.
QList<model::GroupSummary> ChatCollections::groups() const {
    QList<model::GroupSummary> groups;
    for (const auto& row : _state._groupRows) {
        try {
            groups.push_back(_groupFromJson(row));
        } catch (const std::exception&) {
            // A restored row the reader no longer accepts is replaced by the next load.
        }
    }
    return groups;
}

// The feed lives behind the hook; without one the list is empty.
QList<model::FeedPost> ChatCollections::posts() const {
    return _hooks.feedPosts ? _hooks.feedPosts() : QList<model::FeedPost>();
}

}  // namespace corvena::repository::server

/*
 * Brings a chat's held messages up to date with the server and pages back through its history.
 * loadMessages shares one running load per chat, and runLatest chooses between a full latest-page
 * load and an incremental sync; loadOlderMessages shares its loads in the same way. Results are
 * merged with the held rows in the reader's state, and the first two also with the buffered
 * realtime rows. A generation number per chat marks overtaken answers, and a weak life token tells
 * a resumed coroutine whether the object still exists. Both must be checked after a wait, before
 * members are used or an answer is stored.
 */
#include "core/repository/server/message_sync.h"

#include <QByteArray>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

using model::Message;

namespace {

api::ApiException invalidPage() {
    return api::ApiException(502, QString::fromUtf8(kInvalidPageMessage));
}

// A batch reaches the anchor when it holds the anchor message or, when its
// sequence is known, anything at or below it.
bool reachesAnchor(const QList<Message>& batch, const QString& anchorId,
                   const std::optional<BigInt>& anchorSequence) {
    // The sequence test ends the search even if the anchor row itself is not in the batch: with an
    // anchor at 40, a row at 38 is enough.
    for (const auto& message : batch) {
        if (message.id() == anchorId) {
            return true;
        }
        if (anchorSequence && message.sequence() && *message.sequence() <= *anchorSequence) {
            return true;
        }
    }
    return false;
}

// Text that is no number counts as 0, so as a next cursor it can never pass the sync's test for
// growth.
BigInt cursorValue(const QString& text) {
    return parseBigInt(text.toStdString()).value_or(BigInt(0));
}

// The last copy of an id wins, but the id keeps the place where it was first met. The map and the
// order list gain ids together, which mergeBuffered relies on when it looks up each one.
void putById(QHash<QString, Message>& merged, QList<QString>& order, const Message& message) {
    if (!merged.contains(message.id())) {
        order.append(message.id());
    }
    merged.insert(message.id(), message);
}

}  // namespace

MessageSync::MessageSync(std::shared_ptr<api::RuvexApiClient> client, ChatRowReader& reader,
                         CollectionState& collections, PreferencesStore& preferences, QString historyPrefix,
                         std::shared_ptr<const Clock> clock, MessageSyncHooks hooks)
    : _client(std::move(client)),
      _reader(reader),
      _collections(collections),
      _preferences(preferences),
      _historyPrefix(std::move(historyPrefix)),
      _clock(std::move(clock)),
      _hooks(std::move(hooks)) {}

MessageSync::~MessageSync() = default;

// Only raises a flag. Running loads notice it at their next check after a wait and drop their
// answers.
void MessageSync::dispose() {
    _disposed = true;
}

bool MessageSync::disposed() const {
    return _disposed || (_hooks.isDisposed && _hooks.isDisposed());
}

// If the generation is still this load's own, the stale state comes from disposal and the loading
// flag is this load's to clear. If it has moved on, the flag belongs to a newer load and is left
// alone.
bool MessageSync::overtaken(const QString& chatId, qint64 generation) {
    if (!stale(chatId, generation)) {
        return false;
    }
    if (loadGeneration(chatId) == generation && _messagePaging.contains(chatId)) {
        _messagePaging[chatId].loading = false;
    }
    notify();
    return true;
}

bool MessageSync::stale(const QString& chatId, qint64 generation) const {
    return disposed() || loadGeneration(chatId) != generation;
}

void MessageSync::notify() const {
    if (_hooks.notify && !disposed()) {
        _hooks.notify();
    }
}

// Creates the entry when there is none, so plain queries look the chat up with constFind instead.
// Do not keep the reference across a co_await, since forgetChat may remove the entry meanwhile.
PageProgress& MessageSync::progressFor(const QString& chatId) {
    return _messagePaging[chatId];
}

// Belongs after every change to a chat's held rows: _loadMessages compares the revision with the
// one it started from to learn whether rows changed during its request.
void MessageSync::bumpRevision(const QString& chatId) {
    auto& reading = _reader.state();
    reading._messageRevisions[chatId] += 1;
    if (_hooks.dropVisible) {
        _hooks.dropVisible(chatId);
    }
    if (_hooks.markHistoryDirty) {
        _hooks.markHistoryDirty(chatId);
    }
}

std::optional<QDateTime> MessageSync::lastMessageLoad(const QString& chatId) const {
    const auto found = _lastMessageLoad.constFind(chatId);
    return found == _lastMessageLoad.cend() ? std::nullopt : std::optional<QDateTime>(*found);
}

std::optional<QString> MessageSync::syncAfter(const QString& chatId) const {
    const auto found = _syncAfter.constFind(chatId);
    return found == _syncAfter.cend() ? std::nullopt : std::optional<QString>(*found);
}

// While an anchor is recorded, runLatest does a full load instead of a sync. An empty chat records
// none, and a successful load or sync removes it.
void MessageSync::recordReconnectAnchor(const QString& chatId) {
    const auto& messages = _reader.state()._messagesByChat.value(chatId);
    if (!messages.isEmpty()) {
        _reconnectAnchors.insert(chatId, messages.last().id());
    }
}

// The generation is raised, not removed: a counter starting over at 0 could match the number of a
// load still running. That load then finds itself overtaken, and its waiters still get their
// result because the flight is shared. The held rows in the reader's state are not touched here.
void MessageSync::forgetChat(const QString& chatId) {
    _messageLoadGenerations[chatId] += 1;
    _messagePaging.remove(chatId);
    _latestLoads.remove(chatId);
    _pagedChats.remove(chatId);
    _syncAfter.remove(chatId);
    _syncSince.remove(chatId);
    _lastMessageLoad.remove(chatId);
    _reconnectAnchors.remove(chatId);
    for (const auto& key : {afterKey(chatId), syncKey(chatId), pagingKey(chatId)}) {
        (void)_preferences.remove(key.toStdString());
    }
}

// Fills memory only and writes nothing to the preferences.
void MessageSync::restoreSyncCursors(const QString& chatId, const QString& after, const QString& since) {
    _syncAfter.insert(chatId, after);
    _syncSince.insert(chatId, since);
}

// Without the pair the next loadMessages does a full load. The cursor for older pages stays.
void MessageSync::forgetSyncCursors(const QString& chatId) {
    _syncAfter.remove(chatId);
    _syncSince.remove(chatId);
    for (const auto& key : {syncKey(chatId), afterKey(chatId)}) {
        (void)_preferences.remove(key.toStdString());
    }
}

// An empty answer has two meanings: the chat has no paging entry yet, or there is nothing older to
// fetch.
std::optional<QString> MessageSync::olderCursor(const QString& chatId) const {
    const auto found = _messagePaging.constFind(chatId);
    return found == _messagePaging.cend() ? std::nullopt : found->cursor;
}

// Marking the chat as paged, even with an empty cursor, makes a later full load keep this cursor
// instead of taking the one from the latest page.
void MessageSync::restoreOlderCursor(const QString& chatId, std::optional<QString> cursor) {
    progressFor(chatId).cursor = std::move(cursor);
    _pagedChats.insert(chatId);
}

repository::PaginationStatus MessageSync::messagePaginationFor(const QString& chatId) const {
    repository::PaginationStatus status;
    const auto found = _messagePaging.constFind(chatId);
    if (found != _messagePaging.cend()) {
        status.hasMore = found->cursor.has_value();
        status.loading = found->loading;
        status.error = found->error;
    }
    return status;
}

QList<Message> MessageSync::_parseMessages(const QString& chatId, const api::ApiPage<api::Json>& page) const {
    // One row of another chat rejects the whole page before anything is parsed, whereas
    // _parseMessageRows would skip bad rows one by one.
    for (const auto& item : page.items) {
        if (item.is_object() && item.contains("chatId") && item["chatId"].is_string() &&
            QString::fromStdString(item["chatId"].get<std::string>()) != chatId) {
            throw api::ApiException(502, QString::fromUtf8(kChatMismatchMessage));
        }
    }
    // The rows are taken back to front, because the callers treat the first parsed row of a page
    // as its oldest and put older pages in front.
    const std::vector<api::Json> rows(page.items.rbegin(), page.items.rend());
    QList<Message> parsed = _reader._parseMessageRows(chatId, rows, QStringLiteral("parse"));
    return _hooks.decryptPage ? _hooks.decryptPage(chatId, std::move(parsed)) : parsed;
}

QCoro::Task<void> MessageSync::loadMessages(QString chatId) {
    if (_hooks.requireMember) {
        _hooks.requireMember(chatId);
    }
    _collections._openedChats.insert(chatId);
    if (!_latestLoads.contains(chatId)) {
        auto flight = std::make_shared<api::AsyncResult<bool>>();
        // Registered before runLatest starts, because runLatest removes the entry when it ends. A
        // second call in the meantime finds the entry and waits for the same load.
        _latestLoads.insert(chatId, flight);
        runLatest(chatId, flight);  // detached: it decides the flight
    }
    // runLatest may finish before it ever suspends and has then removed the entry already, so the
    // flight is looked up again and there may be nothing to wait for.
    if (Flight flight = _latestLoads.value(chatId)) {
        auto waiting = api::AsyncResult<bool>::wait(flight);
        co_await waiting;
    }
}

QCoro::Task<void> MessageSync::runLatest(QString chatId, Flight flight) {
    // The token expires with this object. After each co_await it has to be tested before any
    // member is used.
    const std::weak_ptr<int> life = _life;
    std::exception_ptr failure;
    try {
        if (!disposed() && _collections._knownChats.contains(chatId)) {
            // A sync only asks for what changed after the two cursors, so it needs both of them, a
            // known paging position and no recorded reconnect anchor. If one condition fails, the
            // whole latest page is loaded.
            const bool sync = _syncAfter.contains(chatId) && _syncSince.contains(chatId) &&
                              _pagedChats.contains(chatId) && !_reconnectAnchors.contains(chatId);
            auto running = sync ? _syncMessages(chatId) : _loadMessages(chatId);
            co_await std::move(running);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // forgetChat may have removed this flight and a later call may have registered another, so the
    // entry goes only if it is still this one.
    if (!life.expired() && _latestLoads.value(chatId) == flight) {
        _latestLoads.remove(chatId);
    }
    // Runs even when the object is gone, since the flight is shared and its waiters would
    // otherwise never resume. The entry is removed first, so a caller that asks again now starts a
    // new load.
    if (failure) {
        flight->setError(failure);
    } else {
        flight->setValue(true);
    }
}

// Turns a failed load into the error text of the chat's paging state. Unless producing that text
// throws, the coroutine ends normally, so callers waiting on loadMessages see no exception and
// find the failure in messagePaginationFor.
QCoro::Task<void> MessageSync::recordFailure(QString chatId, qint64 generation, std::exception_ptr failure,
                                             QString phase, bool clearLoading) {
    const std::weak_ptr<int> life = _life;
    auto finish = [&] {
        if (clearLoading && loadGeneration(chatId) == generation && _messagePaging.contains(chatId)) {
            _messagePaging[chatId].loading = false;
        }
    };
    if (disposed()) {
        finish();
        co_return;
    }
    // A newer load owns the paging state now, so the old failure is neither logged nor shown.
    if (loadGeneration(chatId) != generation) {
        finish();
        notify();
        co_return;
    }
    if (_hooks.logMessageFailure && !phase.isEmpty()) {
        _hooks.logMessageFailure(chatId, phase, failure);
    }
    QString text;
    try {
        auto producing = _reader._messageResourceError(chatId, failure);
        text = co_await std::move(producing);
    } catch (...) {
        if (!life.expired()) {
            finish();
            notify();
        }
        // Goes on through the load to runLatest or runOlder, which hands it to the waiters of the
        // flight.
        throw;
    }
    if (life.expired()) {
        co_return;
    }
    // Checked again because the chat may have been forgotten or reloaded while the text was
    // produced. Writing then would recreate a removed entry or put an old error on a newer load.
    if (!stale(chatId, generation)) {
        progressFor(chatId).error = text;
    }
    finish();
    notify();
}

QCoro::Task<void> MessageSync::_loadMessages(QString chatId) {
    const std::weak_ptr<int> life = _life;
    auto& reading = _reader.state();
    // Compared after the requests, to see whether held rows changed while they ran.
    const qint64 revisionBefore = reading._messageRevisions.value(chatId, 0);
    const bool wasPaged = _pagedChats.contains(chatId);
    const auto previousCursor = _messagePaging.value(chatId).cursor;
    // Makes every earlier load of this chat stale, including older-page loads still waiting for
    // their answer.
    const qint64 generation = ++_messageLoadGenerations[chatId];
    // Starting from a new record drops the previous error, while the older cursor is carried over
    // so that paging can continue if this load fails.
    PageProgress fresh;
    fresh.cursor = previousCursor;
    fresh.loading = true;
    _messagePaging.insert(chatId, fresh);
    notify();

    const QList<Message> snapshot = reading._messagesByChat.value(chatId).items();
    // Remembers the realtime rows as they are now. Once the load succeeds, only rows still equal
    // to this copy leave the buffer.
    const QHash<QString, api::Json> bufferedCopy = reading._realtimeRows.value(chatId);
    // Drops the answer of a load that a newer load or a revocation overtook.
    auto dropped = [&] { return life.expired() || overtaken(chatId, generation); };

    std::exception_ptr failure;
    try {
        auto requesting = _client->messages(chatId, kPageSize);
        const api::ApiPage<api::Json> page = co_await std::move(requesting);
        if (dropped()) {
            co_return;
        }
        _validatePage(page, nullptr, true);
        // The chat left the known list during the request, so its answer is not stored.
        if (!_collections._knownChats.contains(chatId)) {
            _messagePaging[chatId].loading = false;
            notify();
            co_return;
        }
        QList<Message> fetched = _parseMessages(chatId, page);
        std::optional<QString> cursor = page.nextCursor;

        // Read again after the wait, as rows may have come in since the snapshot was taken.
        const QList<Message> current = reading._messagesByChat.value(chatId).items();
        std::optional<QString> anchorId =
            _reconnectAnchors.contains(chatId)
                ? std::optional<QString>(_reconnectAnchors.value(chatId))
                : (current.isEmpty() ? std::nullopt : std::optional<QString>(current.last().id()));
        const std::optional<BigInt> anchorSequence =
            current.isEmpty() ? std::nullopt : current.last().sequence();
        // Taken from the latest page alone, before any gap pages are joined to it. The
        // latestPageLoaded hook gets this value and whether that page by itself reached the held
        // rows.
        std::optional<BigInt> pageOldest;
        for (const auto& message : fetched) {
            if (message.sequence() && (!pageOldest || *message.sequence() < *pageOldest)) {
                pageOldest = message.sequence();
            }
        }
        const bool reachedHeld = !anchorId || reachesAnchor(fetched, *anchorId, anchorSequence);

        if (anchorId && !reachesAnchor(fetched, *anchorId, anchorSequence)) {
            // Fill the gap back to the anchor, refusing a cursor already used.
            QList<QList<Message>> olderPages;
            // The walk has its own progress record, so the chat's position for older pages does
            // not move with it.
            PageProgress gap;
            int pages = 0;
            bool reached = false;
            while (cursor && !reached && pages < kMaxGapPages) {
                const QString used = *cursor;
                gap.cursor = used;
                auto requestingOlder = _client->messages(chatId, kPageSize, used);
                const api::ApiPage<api::Json> older = co_await std::move(requestingOlder);
                if (dropped()) {
                    co_return;
                }
                _validatePage(older, &gap, true);
                gap.advance(older.nextCursor, used);
                ++pages;
                const QList<Message> batch = _parseMessages(chatId, older);
                // Each page is older than the one before, so it goes in front. Nothing is merged
                // until the walk ends; a failure on the way leaves the held rows as they were.
                olderPages.prepend(batch);
                cursor = older.nextCursor;
                reached = reachesAnchor(batch, *anchorId, anchorSequence);
                // A page can parse to nothing, for example when all its rows are at or below the
                // history cutoff. Going further back would bring nothing more.
                if (batch.isEmpty()) {
                    break;
                }
            }
            QList<Message> joined;
            for (const auto& batch : olderPages) {
                joined.append(batch);
            }
            joined.append(fetched);
            fetched = joined;
        }

        // Merge: held rows, then fetched rows by id; local changes made while
        // the request ran win.
        QHash<QString, Message> merged;
        QList<QString> order;
        QHash<QString, Message> snapshotById;
        for (const auto& message : snapshot) {
            putById(merged, order, message);
            snapshotById.insert(message.id(), message);
        }
        for (const auto& message : fetched) {
            putById(merged, order, message);
        }
        if (reading._messageRevisions.value(chatId, 0) != revisionBefore) {
            for (const auto& message : reading._messagesByChat.value(chatId)) {
                const auto held = snapshotById.constFind(message.id());
                // A recall is final: a copy that came in meanwhile (one restored
                // from disk, say) does not bring the recalled text back.
                const auto answered = merged.constFind(message.id());
                if (answered != merged.cend() && answered->redacted() && !message.redacted()) {
                    continue;
                }
                // Only rows that are new or differ from the snapshot are put back. An unchanged
                // held row must not cover a fresher fetched copy: if the server edited message 12
                // and nothing touched it here, the fetched one stays.
                if (held == snapshotById.cend() || !(*held == message)) {
                    putById(merged, order, message);
                }
            }
        }
        const QList<Message> list = mergeBuffered(chatId, merged, order, {}, QStringLiteral("load.merge"));
        reading._messagesByChat.insert(chatId, HeldMessages(list));
        if (_hooks.latestPageLoaded) {
            _hooks.latestPageLoaded(chatId, pageOldest, reachedHeld);
        }
        bumpRevision(chatId);
        notify();

        // While saving the history reports an error the cursors stay where they are, so that a
        // later sync still covers rows that may not have been saved.
        const bool persistenceFailed = _hooks.historyPersistenceError && _hooks.historyPersistenceError();
        if (page.observedAt && !persistenceFailed) {
            // The newest fetched row, whatever order the server listed them in.
            std::optional<BigInt> newest;
            for (const auto& message : fetched) {
                if (message.sequence() && (!newest || *message.sequence() > *newest)) {
                    newest = message.sequence();
                }
            }
            // With fetched sequences 41, 57 and 50 the cursor becomes 57; with none it is the
            // cutoff. The time stored beside it comes from the latest page, the first request, so
            // later changes are not skipped.
            const BigInt after = newest.value_or(_reader._cutoff(chatId));
            storeCursors(chatId, QString::fromStdString(toDecimal(after)), *page.observedAt);
        }
        _lastMessageLoad.insert(chatId, _clock->now());
        auto& buffer = reading._realtimeRows[chatId];
        for (auto it = bufferedCopy.cbegin(); it != bufferedCopy.cend(); ++it) {
            const auto now = buffer.constFind(it.key());
            // A row that arrived or changed during the request differs from the copy and waits for
            // the next load.
            if (now != buffer.cend() && *now == it.value()) {
                buffer.remove(it.key());
            }
        }
        if (buffer.isEmpty()) {
            reading._realtimeRows.remove(chatId);
        }
        _reconnectAnchors.remove(chatId);

        // Older rows already held locally: ask whether the server has any
        // older than the oldest one we hold.
        if (!wasPaged && cursor && !list.isEmpty() && !fetched.isEmpty() &&
            fetched.first().id() != list.first().id()) {
            // If the held rows go back to 20 and the page only to 61, the server's cursor would
            // fetch 21 to 60 again. Asking for one row before 20 shows whether paging has to
            // continue from there or is finished.
            const QString probe = probeCursor(chatId, list.first().id());
            auto probing = _client->messages(chatId, 1, probe);
            const api::ApiPage<api::Json> probed = co_await std::move(probing);
            if (dropped()) {
                co_return;
            }
            _validatePage(probed, nullptr, true);
            cursor = _parseMessages(chatId, probed).isEmpty() ? std::nullopt : std::optional<QString>(probe);
        }
        auto& progress = progressFor(chatId);
        // A chat paged before keeps its position; taking the latest page's cursor would send the
        // user back through pages already loaded.
        progress.reset(wasPaged ? previousCursor : cursor);
        // Set only now: if the probe above fails, the chat is not marked as paged and the next
        // call does a full load again.
        _pagedChats.insert(chatId);
        if (_hooks.markHistoryDirty) {
            _hooks.markHistoryDirty(chatId);
        }
        progress.loading = false;
        notify();
        co_return;
    } catch (...) {
        // C++ allows no co_await inside a handler, so the exception is kept and dealt with after
        // the block.
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    auto recording = recordFailure(chatId, generation, failure, QStringLiteral("load"), true);
    co_await std::move(recording);
}

// Lays the buffered realtime rows over the merged ones, drops what the cutoff covers and sorts the
// rest. Takes its maps by value and changes no shared state; storing the result is the caller's
// part.
QList<Message> MessageSync::mergeBuffered(const QString& chatId, QHash<QString, Message> merged,
                                          QList<QString> order, const QHash<QString, api::Json>& skip,
                                          const QString& phase) const {
    const auto& buffer = _reader.state()._realtimeRows.value(chatId);
    for (auto it = buffer.cbegin(); it != buffer.cend(); ++it) {
        // The full load passes an empty skip map and merges every buffered row. The sync passes
        // its starting copy, so only rows that came or changed while it ran are merged here.
        const auto copied = skip.constFind(it.key());
        if (copied != skip.cend() && *copied == it.value()) {
            continue;
        }
        const auto parsed = _reader._parseMessageRows(chatId, {it.value()}, phase);
        if (parsed.size() != 1) {
            continue;
        }
        Message message = parsed.first();
        const auto held = merged.constFind(message.id());
        // Keeps the known sequence when the realtime row has none; a single row without one would
        // stop the whole list from being sorted.
        if (held != merged.cend() && held->sequence() && !message.sequence()) {
            message = message.copyWith({.sequence = held->sequence()});
        }
        putById(merged, order, message);
    }
    const BigInt cutoff = _reader._cutoff(chatId);
    QList<Message> list;
    list.reserve(order.size());
    for (const auto& id : order) {
        const Message& message = *merged.constFind(id);
        // Applies to held rows too, since the cutoff may have moved during the request. With a
        // cutoff of 30, row 30 goes and 31 stays; a row without a sequence cannot be compared and
        // stays.
        if (!message.sequence() || *message.sequence() > cutoff) {
            list.append(message);
        }
    }
    _sortMessages(list);
    return list;
}

// Builds a cursor locally in the form the server has to accept: a JSON object with scope and id,
// as unpadded base64url. For user u1 and chat c1 the scope is "messages:u1:c1".
QString MessageSync::probeCursor(const QString& chatId, const QString& oldestId) const {
    api::Json probe = api::Json::object();
    probe["scope"] = (QStringLiteral("messages:") + _reader.signedInUserId() + u':' + chatId).toStdString();
    probe["id"] = oldestId.toStdString();
    const QByteArray text = QByteArray::fromStdString(probe.dump());
    return QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void MessageSync::storeCursors(const QString& chatId, const QString& after, const QString& since) {
    if (!_preferences.set(afterKey(chatId).toStdString(), after.toStdString()) ||
        !_preferences.set(syncKey(chatId).toStdString(), since.toStdString())) {
        // Kept in memory only: the next start syncs a wider range.
    }
    // Memory takes the new pair even when storing failed, so later syncs of this run start from
    // it.
    _syncAfter.insert(chatId, after);
    _syncSince.insert(chatId, since);
}

QCoro::Task<void> MessageSync::_syncMessages(QString chatId) {
    const std::weak_ptr<int> life = _life;
    auto& reading = _reader.state();
    // Read but not raised: a sync does not overtake a running older-page load, while a full load
    // or forgetChat overtakes the sync.
    const qint64 generation = loadGeneration(chatId);
    const QString since = _syncSince.value(chatId, QString::fromLatin1(kEpoch));
    // runLatest chooses the sync only when both cursors exist. For any other caller the highest
    // held sequence stands in, or 0 for an empty chat.
    QString after;
    if (_syncAfter.contains(chatId)) {
        after = _syncAfter.value(chatId);
    } else {
        BigInt highest = 0;
        for (const auto& message : reading._messagesByChat.value(chatId)) {
            if (message.sequence() && *message.sequence() > highest) {
                highest = *message.sequence();
            }
        }
        after = QString::fromStdString(toDecimal(highest));
    }
    // Moves from page to page while after and since stay fixed, so all pages answer the same
    // question.
    QString cursor = QStringLiteral("0");
    std::optional<QString> observed;
    const QHash<QString, api::Json> bufferedCopy = reading._realtimeRows.value(chatId);
    auto dropped = [&] {
        if (life.expired()) {
            return true;
        }
        if (stale(chatId, generation) || !_collections._knownChats.contains(chatId)) {
            notify();
            return true;
        }
        return false;
    };

    std::exception_ptr failure;
    try {
        QList<Message> collected;
        bool first = true;
        // Bounded like every paged read: a server that keeps answering with
        // growing cursors must not keep one run going for ever.
        for (int pages = 1;; ++pages) {
            auto requesting = _client->syncMessages(chatId, after, cursor, since);
            const api::Json answer = co_await std::move(requesting);
            if (dropped()) {
                co_return;
            }
            if (!answer.is_object() || !answer.contains("items") || !answer["items"].is_array()) {
                throw invalidPage();
            }
            // Only the first page's time counts. Changes made while later pages load are then
            // newer than the stored time and fall to the next sync.
            if (first && answer.contains("observedAt") && answer["observedAt"].is_string()) {
                observed = QString::fromStdString(answer["observedAt"].get<std::string>());
            }
            first = false;
            const std::vector<api::Json> rows(answer["items"].begin(), answer["items"].end());
            collected.append(_reader._parseMessageRows(chatId, rows, QStringLiteral("sync.parse")));
            const auto next = answer.find("nextCursor");
            if (next == answer.end() || !next->is_string() || pages >= kMaxSyncPages) {
                break;
            }
            const QString nextCursor = QString::fromStdString(next->get<std::string>());
            // Compared as numbers, since as text "10" would sort before "9". An equal or smaller
            // cursor would fetch the same pages again.
            if (cursorValue(nextCursor) <= cursorValue(cursor)) {
                throw api::ApiException(502, QString::fromUtf8(kSyncCursorStuckMessage));
            }
            cursor = nextCursor;
        }
        // An empty answer leaves the list and its revision alone, so nothing is redrawn or saved
        // for it.
        if (!collected.isEmpty()) {
            QHash<QString, Message> merged;
            QList<QString> order;
            // The held rows are read after the last wait, so changes made during the requests are
            // part of the merge. Collected rows then replace held ones with the same id.
            for (const auto& message : reading._messagesByChat.value(chatId)) {
                putById(merged, order, message);
            }
            for (const auto& message : collected) {
                putById(merged, order, message);
            }
            reading._messagesByChat.insert(chatId,
                                           HeldMessages(mergeBuffered(chatId, merged, order, bufferedCopy,
                                                                      QStringLiteral("sync.merge"))));
            bumpRevision(chatId);
            notify();
        }
        // Starting from the old cursor keeps it from moving back: after 40, an answer with only
        // row 38 stores 40 and one with 38 and 43 stores 43.
        BigInt maxSequence = cursorValue(after);
        for (const auto& message : collected) {
            if (message.sequence() && *message.sequence() > maxSequence) {
                maxSequence = *message.sequence();
            }
        }
        const bool persistenceFailed = _hooks.historyPersistenceError && _hooks.historyPersistenceError();
        if (observed && !persistenceFailed) {
            storeCursors(chatId, QString::fromStdString(toDecimal(maxSequence)), *observed);
        }
        auto& buffer = reading._realtimeRows[chatId];
        for (auto it = bufferedCopy.cbegin(); it != bufferedCopy.cend(); ++it) {
            const auto now = buffer.constFind(it.key());
            if (now != buffer.cend() && *now == it.value()) {
                buffer.remove(it.key());
            }
        }
        if (buffer.isEmpty()) {
            reading._realtimeRows.remove(chatId);
        }
        _lastMessageLoad.insert(chatId, _clock->now());
        _reconnectAnchors.remove(chatId);
        // Looked up first so that a sync does not create a paging entry just to clear its error.
        if (_messagePaging.contains(chatId)) {
            _messagePaging[chatId].error.reset();
        }
        notify();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    // False because the sync never sets the loading flag; an older-page load of the same
    // generation may be running and still need it.
    auto recording = recordFailure(chatId, generation, failure, QStringLiteral("sync"), false);
    co_await std::move(recording);
}

QCoro::Task<void> MessageSync::loadOlderMessages(QString chatId) {
    if (_hooks.requireMember) {
        _hooks.requireMember(chatId);
    }
    // A latest load may replace the paging state, so no older page is requested beside it. The
    // call simply returns and the caller has to ask again.
    if (_latestLoads.contains(chatId)) {
        co_return;
    }
    // With the generation in the key, a load that was overtaken does not keep a new one from
    // starting.
    const std::pair<QString, qint64> key{chatId, loadGeneration(chatId)};
    if (!_olderLoads.contains(key)) {
        auto flight = std::make_shared<api::AsyncResult<bool>>();
        _olderLoads.emplace(key, flight);
        runOlder(chatId, key, flight);  // detached: it decides the flight
    }
    const auto found = _olderLoads.find(key);
    if (found != _olderLoads.end()) {
        Flight flight = found->second;
        auto waiting = api::AsyncResult<bool>::wait(flight);
        co_await waiting;
    }
}

QCoro::Task<void> MessageSync::runOlder(QString chatId, std::pair<QString, qint64> key, Flight flight) {
    const std::weak_ptr<int> life = _life;
    std::exception_ptr failure;
    try {
        auto loading = _loadOlder(chatId);
        co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.expired()) {
        const auto found = _olderLoads.find(key);
        // Same rule as in runLatest: remove only this flight, then decide it whether or not the
        // object still exists.
        if (found != _olderLoads.end() && found->second == flight) {
            _olderLoads.erase(found);
        }
    }
    if (failure) {
        flight->setError(failure);
    } else {
        flight->setValue(true);
    }
}

QCoro::Task<void> MessageSync::_loadOlder(QString chatId) {
    const std::weak_ptr<int> life = _life;
    if (disposed() || !_collections._knownChats.contains(chatId)) {
        co_return;
    }
    const std::optional<QString> cursor = progressFor(chatId).cursor;
    // No cursor means there is nothing older to fetch, or no page has been loaded yet.
    if (!cursor) {
        co_return;
    }
    const qint64 generation = loadGeneration(chatId);
    progressFor(chatId).loading = true;
    progressFor(chatId).error.reset();
    notify();
    auto dropped = [&] { return life.expired() || overtaken(chatId, generation); };

    std::exception_ptr failure;
    try {
        auto requesting = _client->messages(chatId, kPageSize, *cursor);
        const api::ApiPage<api::Json> page = co_await std::move(requesting);
        if (dropped()) {
            co_return;
        }
        _validatePage(page, &progressFor(chatId), true);
        const QList<Message> fetched = _parseMessages(chatId, page);
        auto& reading = _reader.state();
        const HeldMessages current = reading._messagesByChat.value(chatId);
        QSet<QString> added;
        QList<Message> list;
        for (const auto& message : fetched) {
            // Held rows win here, unlike in the latest load, as they may carry newer local
            // changes. The added set drops repeats within the page.
            if (!current.contains(message.id()) && !added.contains(message.id())) {
                added.insert(message.id());
                list.append(message);
            }
        }
        // The older rows go in front, so they stay above the held ones even when a row without a
        // sequence prevents sorting.
        list.append(current.items());
        // Held messages keep themselves in sequence order.
        reading._messagesByChat.insert(chatId, HeldMessages(std::move(list)));
        bumpRevision(chatId);
        auto& progress = progressFor(chatId);
        // The cursor moves only after the rows are stored. After a failed request it is unchanged,
        // and the next try asks for the same page.
        progress.advance(page.nextCursor, *cursor);
        _pagedChats.insert(chatId);
        progress.loading = false;
        notify();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    // The empty phase keeps recordFailure from writing a diagnostic line; the error text is still
    // shown and the loading flag cleared.
    auto recording = recordFailure(chatId, generation, failure, QString(), true);
    co_await std::move(recording);
}

}  // namespace corvena::repository::server

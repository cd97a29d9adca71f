/*
 * Keeps a list of notifications, its paging cursor and the inbox state in step with the server
 * while loads and read marks overlap. Construction restores a stored copy; after that, first page
 * and state are each fetched by one shared load, which makes another pass when it is asked again
 * during its run. An answer counts only if the generation (for read marks, the privacy generation)
 * it started under still holds and _accept finds its state no older than the one held. Accepted
 * first pages, states and read marks are written back to the preferences. Failures of loads end in
 * the error text, while read also throws them to its caller.
 */
#include "core/social/notification_repository.h"

#include <algorithm>
#include <map>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/storage/preferences_store.h"

namespace corvena::social {

namespace {

using model::SocialNotification;
using model::SocialNotificationPage;
using model::SocialNotificationState;

// Keys of the shared loads: a first page and a state load can run side by side, but not two of the
// same kind.
constexpr int kFirstPage = 0;
constexpr int kStateLoad = 1;
const char* const kDisposed = "Notification repository disposed";

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        if (refused.statusCode() == 404) {
            return QStringLiteral("通知已撤回或访问受限，请刷新。");
        }
    } catch (...) {
    }
    return QStringLiteral("通知同步失败，请重试。");
}

// Decides for loadMore whether a refused page ends the current paging: after a 400 or 404 it
// starts again from the first page, and any other failure keeps the list and shows an error.
bool reloadsFromFirstPage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.statusCode() == 400 || refused.statusCode() == 404;
    } catch (...) {
        return false;
    }
}

// Higher sequence first, so 7, 9, 8 becomes 9, 8, 7. _persist relies on this order to store the
// newest entries.
void sortNewestFirst(std::vector<SocialNotification>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.sequence() > b.sequence(); });
}

// The field names and number format have to stay readable for SocialNotificationState::fromJson,
// through which _restore takes them back.
json::Json encodeState(const SocialNotificationState& state) {
    json::Json json = json::Json::object();
    json["latestSequence"] = toDecimal(state.latestSequence());
    json["revision"] = toDecimal(state.revision());
    json["unreadCount"] = state.unreadCount();
    return json;
}

}  // namespace

ApiNotificationRepository::ApiNotificationRepository(std::weak_ptr<api::RuvexApiClient> client,
                                                     PreferencesStore& preferences, QString storageKey,
                                                     QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _preferences(preferences),
      _storageKey(std::move(storageKey)) {
    // Nobody can be connected to `changed` yet, so the restored inbox is simply there to be read
    // and no signal is sent.
    _restore();
}

ApiNotificationRepository::~ApiNotificationRepository() = default;

repository::PaginationStatus ApiNotificationRepository::pagination() const {
    return {.hasMore = _nextCursor.has_value(), .loading = _loading || _loadingMore, .error = _error};
}

std::shared_ptr<api::RuvexApiClient> ApiNotificationRepository::_api() const {
    // The client is held weakly; once it is gone, a request fails just as after dispose.
    auto client = _client.lock();
    if (!client) {
        throw StateException(kDisposed);
    }
    return client;
}

void ApiNotificationRepository::_active() const {
    if (_disposed) {
        throw StateException(kDisposed);
    }
}

void ApiNotificationRepository::_notify() {
    if (!_disposed) {
        emit changed();
    }
}

void ApiNotificationRepository::_resetList() {
    // Moving the generation drops answers still under way. The state and the loaded revision stay,
    // and notifying is left to the caller.
    ++_generation;
    _items.clear();
    _nextCursor.reset();
    _usedCursors.clear();
}

bool ApiNotificationRepository::_accept(const SocialNotificationState& state) {
    // Neither number may go back, while equal ones pass. With revision 8 and sequence 40 held,
    // 8/40 is accepted and 9/39 is refused. With no state held, whatever comes is accepted.
    if (_state &&
        (state.revision() < _state->revision() || state.latestSequence() < _state->latestSequence())) {
        return false;
    }
    _state = state;
    return true;
}

// --- The stored copy -------------------------------------------------------------------

void ApiNotificationRepository::_restore() {
    if (_storageKey.isEmpty()) {
        return;
    }
    const auto stored = _preferences.getString(_storageKey.toStdString());
    if (!stored || stored->empty()) {
        return;
    }
    // Everything is read into locals and assigned at the very end, so a return or an exception on
    // the way leaves no half-restored inbox.
    try {
        const json::Json copy = json::Json::parse(*stored);
        if (!copy.is_object() || copy.value("schema", json::Json()) != json::Json(kStoredSchema) ||
            !copy.contains("state") || !copy["state"].is_object() || !copy.contains("items") ||
            !copy["items"].is_array()) {
            return;
        }
        SocialNotificationState state = SocialNotificationState::fromJson(copy["state"]);
        std::vector<SocialNotification> items;
        QSet<QString> ids;
        for (const json::Json& item : copy["items"]) {
            // An entry that is no object is merely skipped, whereas a repeated id below discards
            // the whole copy.
            if (!item.is_object()) {
                continue;
            }
            SocialNotification notification = SocialNotification::fromJson(item);
            if (ids.contains(notification.id())) {
                return;
            }
            ids.insert(notification.id());
            items.push_back(std::move(notification));
        }
        // _persist writes no more than this many, so a longer list is not a copy it made.
        if (items.size() > static_cast<std::size_t>(kStoredItems)) {
            return;
        }
        sortNewestFirst(items);
        // The state must cover the newest entry: an item with sequence 12 beside a latest sequence
        // of 10 discards the copy.
        if (!items.empty() && items.front().sequence() > state.latestSequence()) {
            return;
        }
        // Taken before the state is moved from. It lets _fetchState notice that the restored list
        // is older than the server's.
        _loadedRevision = state.revision();
        _state = std::move(state);
        _items = std::move(items);
    } catch (const std::exception&) {
        // An unreadable copy leaves the inbox empty.
    }
}

void ApiNotificationRepository::_persist() {
    if (!_state || _storageKey.isEmpty()) {
        return;
    }
    json::Json items = json::Json::array();
    // The list is sorted newest first, so the cut drops the oldest entries. The cursor is not
    // stored, and a restored list can page on only after a first page has loaded.
    for (std::size_t index = 0; index < _items.size() && index < static_cast<std::size_t>(kStoredItems);
         ++index) {
        items.push_back(_items[index].toJson());
    }
    json::Json copy = json::Json::object();
    copy["schema"] = kStoredSchema;
    copy["state"] = encodeState(*_state);
    copy["items"] = std::move(items);
    // The store writes synchronously, so writes stay in order; a failed one is ignored.
    (void)_preferences.set(_storageKey.toStdString(), json::Json(copy.dump()));
}

// --- Loading ---------------------------------------------------------------------------

void ApiNotificationRepository::_validatePage(const SocialNotificationPage& page,
                                              const std::optional<QString>& previous) const {
    // A cursor that was already used would send loadMore round in circles. First pages pass no
    // previous cursor and skip this test.
    if (previous && page.nextCursor() &&
        (*page.nextCursor() == *previous || _usedCursors.contains(*page.nextCursor()))) {
        throw api::ApiException(502, QStringLiteral("通知分页游标重复"));
    }
    const auto& items = page.items();
    // Sequences must fall strictly: 9, 8, 7 passes and 9, 8, 8 does not. Empty pages and pages of
    // one item pass.
    for (std::size_t index = 1; index < items.size(); ++index) {
        if (!(items[index - 1].sequence() > items[index].sequence())) {
            throw api::ApiException(502, QStringLiteral("通知顺序无效"));
        }
    }
    if (_unreadOnly &&
        std::any_of(items.begin(), items.end(), [](const auto& item) { return item.readAt().has_value(); })) {
        throw api::ApiException(502, QStringLiteral("未读过滤响应无效"));
    }
}

QCoro::Task<void> ApiNotificationRepository::refresh(std::optional<bool> unreadOnly) {
    _active();
    // From now on invalidate and a newer state reload the list too, not just the state.
    _listRequested = true;
    // No value keeps the current filter. A real change empties the list at once, so items of the
    // old filter are not shown under the new one.
    if (unreadOnly && *unreadOnly != _unreadOnly) {
        _unreadOnly = *unreadOnly;
        _resetList();
        _notify();
    }
    auto joined = _startFirst();
    co_await std::move(joined);
}

QCoro::Task<void> ApiNotificationRepository::_startFirst() {
    // The running request may have left before the change this caller wants to see, so the load is
    // asked for one more pass.
    if (_loads.contains(kFirstPage)) {
        _listAgain = true;
    }
    return _loads.join(kFirstPage, [this] { return _fetchFirst(); });
}

QCoro::Task<void> ApiNotificationRepository::_fetchFirst() {
    const std::weak_ptr<int> life = _life;
    _loading = true;
    _notify();
    int passes = 0;
    do {
        ++passes;
        _listAgain = false;
        // Each pass takes a number of its own, which also drops a loadMore that started from the
        // previous list.
        const qint64 generation = ++_generation;
        bool dropped = false;
        try {
            auto loading = _api()->notifications(_unreadOnly, std::nullopt);
            SocialNotificationPage page = co_await std::move(loading);
            if (life.expired()) {
                co_return;
            }
            // A reset during the wait also sets _listAgain, so the loop asks again; this pass
            // changes nothing and stays silent.
            if (_disposed || _generation != generation) {
                dropped = true;
            } else {
                _validatePage(page, std::nullopt);
                // The answer is older than the state already held, so its items are not taken and
                // the page is requested again.
                if (!_accept(page.state())) {
                    _listAgain = true;
                } else {
                    _items = page.items();
                    // Remembers which revision the list shows; loadMore and _fetchState compare
                    // against it.
                    _loadedRevision = page.state().revision();
                    _nextCursor = page.nextCursor();
                    _usedCursors.clear();
                    _error.reset();
                    _persist();
                }
            }
        } catch (...) {
            if (life.expired()) {
                co_return;
            }
            if (!_disposed && _generation == generation) {
                // _listAgain is left as it is, so a failure by itself causes no further pass.
                _error = failureText(std::current_exception());
            }
        }
        if (!dropped) {
            _notify();
        }
    } while (_listAgain && !_disposed && passes < kMaxPasses);
    // True only when kMaxPasses is used up and yet another pass is wanted; the limit stops an
    // inbox that keeps changing from holding the load forever.
    if (_listAgain && !_disposed) {
        _error = QStringLiteral("通知持续变化，请重新刷新。");
    }
    _loading = false;
    _notify();
}

QCoro::Task<void> ApiNotificationRepository::refreshState() {
    _active();
    // As for the first page, a call during a running load asks for a further pass, since that
    // request may already be out of date.
    if (_loads.contains(kStateLoad)) {
        _stateAgain = true;
    }
    auto joined = _loads.join(kStateLoad, [this] { return _fetchState(); });
    co_await std::move(joined);
}

QCoro::Task<void> ApiNotificationRepository::_fetchState() {
    const std::weak_ptr<int> life = _life;
    int passes = 0;
    do {
        ++passes;
        _stateAgain = false;
        // Only read, not moved: a state load must not invalidate a list load running beside it.
        const qint64 generation = _generation;
        try {
            auto loading = _api()->notificationState();
            SocialNotificationState state = co_await std::move(loading);
            if (life.expired()) {
                co_return;
            }
            // The list was reset or reloaded during the wait, so this state may predate it; it is
            // dropped and requested afresh.
            if (!_disposed && _generation != generation) {
                _stateAgain = true;
            } else if (!_disposed && _accept(state)) {
                _error.reset();
                _persist();
                // With the list at revision 5 and a state at 7, the items are outdated and the
                // first page is loaded again. While no list has been requested, the state alone is
                // enough.
                if (_listRequested && _loadedRevision && state.revision() > *_loadedRevision) {
                    _resetList();
                    // Run detached so that callers waiting for the state do not wait for the list
                    // as well.
                    _detached.run(_startFirst(), QStringLiteral("notification first page"));
                }
            }
        } catch (...) {
            if (life.expired()) {
                co_return;
            }
            if (!_disposed && _generation == generation) {
                _error = failureText(std::current_exception());
            }
        }
        _notify();
    } while (_stateAgain && !_disposed && passes < kMaxPasses);
}

QCoro::Task<void> ApiNotificationRepository::loadMore() {
    _active();
    if (_loading || _loadingMore || !_nextCursor) {
        co_return;
    }
    const std::weak_ptr<int> life = _life;
    const qint64 generation = _generation;
    // Copied because a reset during the wait clears _nextCursor, and the value is needed again for
    // the checks and the record of used cursors.
    const QString cursor = *_nextCursor;
    _loadingMore = true;
    _error.reset();
    _notify();
    bool reload = false;
    try {
        auto loading = _api()->notifications(_unreadOnly, cursor);
        SocialNotificationPage page = co_await std::move(loading);
        if (life.expired()) {
            co_return;
        }
        if (!_disposed && _generation == generation) {
            _validatePage(page, cursor);
            // A page fits only a list of the same revision. If the list shows revision 5 and the
            // page answers with 6, entries may have shifted between pages, so the list is reloaded
            // instead of extended.
            if ((!_loadedRevision || *_loadedRevision == page.state().revision()) && _accept(page.state())) {
                QSet<QString> held;
                for (const auto& item : _items) {
                    held.insert(item.id());
                }
                for (const auto& item : page.items()) {
                    if (!held.contains(item.id())) {
                        held.insert(item.id());
                        _items.push_back(item);
                    }
                }
                sortNewestFirst(_items);
                // Recorded only once the page is merged, so a failed page can be asked for again
                // with the same cursor.
                _usedCursors.insert(cursor);
                _nextCursor = page.nextCursor();
            } else {
                reload = true;
            }
        }
    } catch (...) {
        if (life.expired()) {
            co_return;
        }
        if (!_disposed && _generation == generation) {
            if (reloadsFromFirstPage(std::current_exception())) {
                // Only noted here, because co_await is not allowed inside a catch handler; the
                // reload follows below.
                reload = true;
            } else {
                _error = failureText(std::current_exception());
            }
        }
    }
    if (reload) {
        // The inbox changed underneath the list: start again from the top.
        _resetList();
        // _loadingMore stays set until the reload is done, so no second loadMore can slip in
        // between.
        try {
            co_await refresh();
        } catch (...) {
        }
        if (life.expired()) {
            co_return;
        }
    }
    // Reached after a dropped answer too; a flag left set would make later calls return at once.
    _loadingMore = false;
    _notify();
}

// --- Read marks -----------------------------------------------------------------------

QCoro::Task<void> ApiNotificationRepository::read(QStringList ids) {
    _active();
    const QSet<QString> distinct(ids.begin(), ids.end());
    // Marks can only be set on items in the current list, because _read compares the answer with
    // them. The check runs before a request is sent.
    const bool allLoaded = std::all_of(ids.begin(), ids.end(), [this](const QString& id) {
        return std::any_of(_items.begin(), _items.end(), [&id](const auto& item) { return item.id() == id; });
    });
    if (ids.isEmpty() || ids.size() > kMaxReadIds || distinct.size() != ids.size() || !allLoaded) {
        throw api::ApiException(400, QStringLiteral("只能标记已加载且实际选择的通知"));
    }
    // Sorting lets the same selection in another order share one request: b, a and a, b under
    // privacy generation 2 both give "2:a:b". The generation in the key keeps a call made after a
    // privacy change from joining an older one.
    QStringList sorted = ids;
    sorted.sort();
    const QString key = QString::number(_privacyGeneration) + u':' + sorted.join(u':');
    // Named first: a capturing lambda inside a co_await expression is destroyed twice by GCC 12.
    std::function<QCoro::Task<void>()> operation = [this, ids] { return _read(ids); };
    auto joined = _reads.join(key, std::move(operation));
    co_await std::move(joined);
}

QCoro::Task<void> ApiNotificationRepository::_read(QStringList ids) {
    const std::weak_ptr<int> life = _life;
    const qint64 privacy = _privacyGeneration;
    // The items as they were when asked; a reload during the wait may take them out of _items.
    std::map<QString, SocialNotification> snapshot;
    for (const auto& item : _items) {
        if (ids.contains(item.id())) {
            snapshot.emplace(item.id(), item);
        }
    }
    // Collected here and handled after the catch block, so every failure takes the same way out
    // below.
    std::exception_ptr failure;
    try {
        auto reading = _api()->readNotifications(std::vector<QString>(ids.begin(), ids.end()));
        SocialNotificationPage page = co_await std::move(reading);
        if (life.expired()) {
            throw StateException(kDisposed);
        }
        _active();
        // A change of access rights makes the confirmation void even if its content matches.
        if (_privacyGeneration != privacy) {
            throw api::ApiException(409, QStringLiteral("通知访问权限已变化，请刷新后重试"));
        }
        const auto& answered = page.items();
        QSet<QString> seen;
        // Equal size, known ids and no repeats together mean exactly the requested items were
        // answered. For a and b, an answer of a and a has the right size but fails on the repeat.
        bool matches = answered.size() == static_cast<std::size_t>(ids.size());
        for (const auto& item : answered) {
            const auto asked = snapshot.find(item.id());
            // Apart from the read mark, the compared fields must equal those of the item asked
            // for, so a confirmation cannot swap in another notification.
            matches = matches && asked != snapshot.end() && !seen.contains(item.id()) &&
                      item.readAt().has_value() && item.actor().id() == asked->second.actor().id() &&
                      item.kind() == asked->second.kind() && item.postId() == asked->second.postId() &&
                      item.commentId() == asked->second.commentId() &&
                      item.sequence() == asked->second.sequence();
            seen.insert(item.id());
        }
        if (!matches) {
            throw api::ApiException(502, QStringLiteral("通知已读确认无效"));
        }
        // A newer state is already held, so this older answer is not merged; the call still
        // completes normally.
        if (!_accept(page.state())) {
            co_return;
        }
        for (auto& item : _items) {
            const auto replacement =
                std::find_if(answered.begin(), answered.end(),
                             [&item](const auto& read) { return read.id() == item.id(); });
            if (replacement != answered.end()) {
                item = *replacement;
            }
        }
        // Read items no longer belong in the unread list. The cursor goes with them, which keeps
        // loadMore idle until the refresh below brings a new one.
        if (_unreadOnly) {
            std::erase_if(_items, [](const auto& item) { return item.readAt().has_value(); });
            _nextCursor.reset();
            _usedCursors.clear();
        }
        _error.reset();
        _notify();
        _persist();
        if (_unreadOnly) {
            co_await refresh();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Life is tested first because the other two are members. The error is shown only while
        // the access rights are those of the request, but the caller gets the exception in any
        // case.
        if (!life.expired() && !_disposed && _privacyGeneration == privacy) {
            _error = failureText(failure);
            _notify();
        }
        std::rethrow_exception(failure);
    }
}

// --- Invalidation and disposal --------------------------------------------------------

void ApiNotificationRepository::invalidate(bool privacyChanged) {
    if (_disposed) {
        return;
    }
    _resetList();
    // Without a state, _accept takes the next answer even if its numbers are lower, and a read
    // mark under way ends with the 409 above.
    if (privacyChanged) {
        ++_privacyGeneration;
        _state.reset();
    }
    _error.reset();
    // Loads already running make another pass because of these flags; a load that starts now
    // clears its own flag at the beginning of its first pass.
    _listAgain = true;
    _stateAgain = true;
    _notify();
    // Before the list was ever requested, only the state is fetched.
    if (_listRequested) {
        _detached.run(refresh(), QStringLiteral("notification inbox"));
    } else {
        _detached.run(refreshState(), QStringLiteral("notification state"));
    }
}

void ApiNotificationRepository::dispose() {
    // Saves the latest content, including pages that loadMore added without storing them. After
    // that the flag silences `changed` and stops the loops, and public loads throw.
    _persist();
    _disposed = true;
    ++_generation;
}

}  // namespace corvena::social

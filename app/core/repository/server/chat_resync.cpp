/*
 * Brings the local chats back in line with the server and tracks whether the connection is in
 * trouble. A resync run refreshes the collections, then fetches the open chat's row, then the
 * other rows through a few parallel workers, reloads the messages of opened chats and drops chats
 * the server answers with 403 or 404. One run exists at a time, and a request made meanwhile
 * raises a flag that leads to another pass. Apart from that, transport successes and failures feed
 * a delayed timer that decides when the connection issue is shown. Coroutines test a weak life
 * token after each wait on the server before they use the object.
 */
#include "core/repository/server/chat_resync.h"

#include <QDebug>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/api/guards/repository_guards.h"
#include "core/model/record_fields.h"
#include "core/repository/server/chat_collections.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

namespace {

std::optional<QString> idOf(const Json& row) {
    return model::textOf(row, "id");
}

// A row without a text "updatedAt" sorts as the empty text, as in the chat list.
std::string updatedAtOf(const Json& row) {
    const auto found = row.is_object() ? row.find("updatedAt") : row.end();
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

ChatResync::ChatResync(ChatRowReader& reader, CollectionState& collections, PreferencesStore& preferences,
                       QString historyKeyPrefix, bool& connectionIssue, std::shared_ptr<const Clock> clock,
                       std::shared_ptr<api::TimerSource> timers, ChatResyncHooks hooks)
    : _reader(reader),
      _collections(collections),
      _preferences(preferences),
      _historyKeyPrefix(std::move(historyKeyPrefix)),
      _clock(std::move(clock)),
      _timers(std::move(timers)),
      _hooks(std::move(hooks)),
      _connectionIssue(connectionIssue) {}

ChatResync::~ChatResync() {
    dispose();
}

// May run more than once, since the destructor calls it too. The timer callback captures this
// object, so the handle must not be kept beyond this point.
void ChatResync::dispose() {
    _disposed = true;
    _connectionIssueTimer.reset();
}

bool ChatResync::disposed() const {
    return _disposed || (_hooks.isDisposed && _hooks.isDisposed());
}

void ChatResync::notify() const {
    if (_hooks.notify && !disposed()) {
        _hooks.notify();
    }
}

// --- Resynchronisation -----------------------------------------------------------------

void ChatResync::requestResync(std::optional<QStringList> chatsToValidate) {
    // The flag is raised first because pass() loops on it and a run under way picks it up. The
    // given list counts only when this call starts a run; otherwise the next pass covers the known
    // chats.
    _resyncRequested = true;
    _startResync(std::move(chatsToValidate));
}

void ChatResync::_startResync(std::optional<QStringList> chatsToValidate) {
    if (_resync || disposed()) {
        return;
    }
    const Flight flight = std::make_shared<api::AsyncResult<bool>>();
    // Set before the run starts: the coroutine may finish without ever suspending, and setting
    // this afterwards would leave a finished run marked as running and block later ones.
    _resync = flight;
    ++_runsStarted;
    runDetached(_resyncAfterConnect(std::move(chatsToValidate), flight), QStringLiteral("resync"));
}

QCoro::Task<void> ChatResync::idle() {
    // Loops because a run that ends may already have started its successor.
    while (_resync) {
        const Flight running = _resync;
        auto waiting = api::AsyncResult<bool>::wait(running);
        co_await waiting;
    }
}

QCoro::Task<void> ChatResync::_resyncAfterConnect(std::optional<QStringList> chatsToValidate, Flight flight) {
    const std::weak_ptr<int> life = _life;
    try {
        auto passes = pass(std::move(chatsToValidate));
        co_await std::move(passes);
    } catch (const std::exception& failure) {
        qWarning().noquote() << "Corvena resync ended:" << failure.what();
    }
    // The object is gone, so only the flight, which the coroutine shares, may be used; it is still
    // resolved so that its waiters wake.
    if (life.expired()) {
        flight->setValue(true);
        co_return;
    }
    if (_resync == flight) {
        _resync.reset();
    }
    // A request can be left over when a pass ended early or threw. The successor starts before the
    // flight resolves, so a waiter in idle() wakes to find the new run and waits on. It gets no
    // list and so covers the known chats.
    if (_resyncRequested && !disposed()) {
        _startResync();
    }
    flight->setValue(true);
}

QCoro::Task<void> ChatResync::pass(std::optional<QStringList> chatsToValidate) {
    const std::weak_ptr<int> life = _life;
    const auto gone = [&] { return life.expired() || disposed(); };
    while (_resyncRequested && !gone()) {
        // Lowered before the work, so a request that arrives during one of the waits raises it
        // again and gets its own pass. It also means that a failed pass is not repeated on its
        // own.
        _resyncRequested = false;
        // A refresh already under way may have begun before this request and carry older data. It
        // is therefore awaited first, and the refresh below is asked for only after that.
        if (_hooks.collectionsRefreshing && _hooks.refreshCollections && _hooks.collectionsRefreshing()) {
            auto running = _hooks.refreshCollections();
            co_await std::move(running);
            if (gone()) {
                co_return;
            }
        }
        if (_hooks.refreshCollections) {
            auto refreshing = _hooks.refreshCollections();
            co_await std::move(refreshing);
            if (gone()) {
                co_return;
            }
        }
        if (_hooks.reloadArticlesIfAsked) {
            auto articles = _hooks.reloadArticlesIfAsked();
            co_await std::move(articles);
            if (gone()) {
                co_return;
            }
        }

        QStringList order;
        // The open chat leads even when it is not in the given list. With B open and A, B, C
        // given, the order becomes B, A, C.
        const std::optional<QString> open = _collections._openChatId;
        if (open) {
            order << *open;
        }
        // A copy of the known chats, since the checks add to and remove from that set while the
        // order is worked through.
        const QStringList given =
            chatsToValidate ? *chatsToValidate : QStringList(_collections._knownChats.values());
        // The given list serves the first pass only.
        chatsToValidate.reset();
        for (const QString& chatId : given) {
            if (chatId != open && !order.contains(chatId)) {
                order << chatId;
            }
        }
        auto checking = checkChats(std::move(order));
        const bool goOn = co_await std::move(checking);
        // False means that the object is going away, so sorting and notifying are skipped.
        if (!goOn || gone()) {
            co_return;
        }
        auto& rows = _collections._chatRows;
        // Needed because each check moves its row to the end of the list. Newest comes first by
        // comparing the texts, rows without a time come last, and equal ones keep their order.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Json& a, const Json& b) { return updatedAtOf(a) > updatedAtOf(b); });
        notify();
    }
}

// The open chat first and alone, then the others by up to kConcurrentChecks
// at a time: a large account is not checked one round trip after another.
QCoro::Task<bool> ChatResync::checkChats(QStringList order) {
    // Returns false only when the object is disposed or gone, or when a worker stopped on an
    // exception.
    const std::weak_ptr<int> life = _life;
    const std::optional<QString> open = _collections._openChatId;
    if (!order.isEmpty() && open && order.front() == *open) {
        auto checking = checkChat(order.takeFirst());
        const bool goOn = co_await std::move(checking);
        if (!goOn || life.expired() || disposed()) {
            co_return false;
        }
    }
    if (order.isEmpty()) {
        co_return true;
    }
    // Shared by the workers and this coroutine, so it outlives whichever of them ends first.
    const auto batch = std::make_shared<CheckBatch>();
    batch->order = std::move(order);
    const int workers = std::min<int>(kConcurrentChecks, static_cast<int>(batch->order.size()));
    // The full count is set before the first worker starts. Counting up in the loop would let a
    // worker that finishes at once reach zero and resolve the batch too early.
    batch->running = workers;
    for (int n = 0; n < workers; ++n) {
        runDetached(checkWorker(batch), QStringLiteral("resync check"));
    }
    auto waiting = api::AsyncResult<bool>::wait(batch->done);
    const bool goOn = co_await waiting;
    co_return goOn && !life.expired() && !disposed();
}

QCoro::Task<void> ChatResync::checkWorker(std::shared_ptr<CheckBatch> batch) {
    const std::weak_ptr<int> life = _life;
    while (!batch->stopped && batch->next < batch->order.size()) {
        // The index advances before the wait, so the next worker takes the following chat. With
        // two workers and A, B, C, one takes A, the other B, and whichever is done first takes C.
        const QString chatId = batch->order.at(batch->next++);
        // Starts as false so that an exception stops the batch.
        bool goOn = false;
        try {
            auto checking = checkChat(chatId);
            goOn = co_await std::move(checking);
        } catch (const std::exception& failure) {
            qWarning().noquote() << "Corvena resync check ended:" << failure.what();
        }
        if (!goOn || life.expired() || disposed()) {
            // Keeps the workers from taking further chats; checks already waiting on the server
            // run to their end.
            batch->stopped = true;
        }
    }
    // The last worker reports for all of them. This touches only the batch, so it also works after
    // the object is destroyed, and without it checkChats would wait forever.
    if (--batch->running == 0) {
        batch->done->setValue(!batch->stopped);
    }
}

// False means only that the object is disposed or gone. A refused or failed request gives true, so
// one bad chat does not hold up the rest.
QCoro::Task<bool> ChatResync::checkChat(QString chatId) {
    const std::weak_ptr<int> life = _life;
    if (disposed()) {
        co_return false;
    }
    // The chat may have been dropped since the order was built. The open chat is checked even when
    // it is not among the known ones.
    if (!_collections._knownChats.contains(chatId) && _collections._openChatId != chatId) {
        co_return true;
    }
    const auto generation = [&] { return _hooks.loadGeneration ? _hooks.loadGeneration(chatId) : 0; };
    const auto epoch = [&] { return _hooks.privacyEpoch ? _hooks.privacyEpoch() : 0; };
    const auto group = [&] { return _hooks.groupRevision ? _hooks.groupRevision() : 0; };
    const qint64 generationBefore = generation();
    const qint64 epochBefore = epoch();
    const qint64 groupBefore = group();
    // If one of the three counters moved during the wait, the result describes an older state.
    // With the load generation at 5 before and 6 after, a fetched row is ignored and a 403 does
    // not revoke the chat.
    const auto unchanged = [&] {
        return generation() == generationBefore && epoch() == epochBefore && group() == groupBefore;
    };
    try {
        if (!_hooks.fetchChat) {
            co_return true;
        }
        auto fetching = _hooks.fetchChat(chatId);
        const Json answer = co_await std::move(fetching);
        if (life.expired() || disposed()) {
            co_return false;
        }
        if (!unchanged()) {
            co_return true;
        }
        // Caught below; as 502 is neither 403 nor 404, the chat stays as it was.
        if (idOf(answer) != chatId) {
            throw api::ApiException(502, QStringLiteral("会话响应不匹配"));
        }
        // Runs before the stored row is replaced, so a row it throws on leaves the old one in
        // place.
        _reader._chatFromJson(answer);
        _collections._knownChats.insert(chatId);
        auto& rows = _collections._chatRows;
        // Old rows of this chat go before the new one is added, which keeps it to a single row;
        // pass() restores the order later.
        std::erase_if(rows, [&chatId](const Json& row) { return idOf(row) == chatId; });
        rows.push_back(answer);
        if (_hooks.saveHistory) {
            _hooks.saveHistory();
        }
        if (!_collections._openedChats.contains(chatId) || !_hooks.loadMessages ||
            (_hooks.lazyAndHidden && _hooks.lazyAndHidden(chatId))) {
            co_return true;
        }
        // Joins a running latest load first; a fresh one follows when the chat is still ours.
        auto loading = _hooks.loadMessages(chatId);
        co_await std::move(loading);
        if (life.expired() || disposed()) {
            co_return false;
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (life.expired() || disposed()) {
            co_return false;
        }
        const auto status = api::failureStatus(failure);
        // Only these two statuses mean that the chat is lost to this account. A timeout or a 500
        // leaves it for a later resync.
        if (unchanged() && (status == 403 || status == 404)) {
            _revokeChat(chatId);
        }
    }
    co_return true;
}

// --- Revocation ----------------------------------------------------------------------------

void ChatResync::_revokeChat(const QString& chatId) {
    auto& reading = _reader.state();
    // A failing clean-up is logged and swallowed, because the rest of the revocation has to happen
    // regardless.
    if (_hooks.forgetChatServices) {
        try {
            _hooks.forgetChatServices(chatId);
        } catch (const std::exception& failure) {
            qWarning().noquote() << "Corvena revoke clean-up:" << failure.what();
        }
    }
    if (_hooks.raiseAccessRevision) {
        // ChatPresence shows a policy only under the revision it was requested at, so raising it
        // hides policies fetched earlier and those still on their way.
        _hooks.raiseAccessRevision(chatId);
    }
    reading._visibleMessages.remove(chatId);
    // The paging, sync and after entries go with the message part's state below.
    const std::string historyKey = (_historyKeyPrefix + chatId).toStdString();
    // A failed removal is only logged, and the state in memory is still cleared.
    if (_preferences.contains(historyKey) && !_preferences.remove(historyKey)) {
        qWarning().noquote() << "Corvena revoke: could not remove the stored history of" << chatId;
    }
    reading._othersReadSequences.remove(chatId);
    _collections._openedChats.remove(chatId);
    reading._directPeers.remove(chatId);
    reading._volatileDrafts.remove(chatId);
    if (_hooks.raiseChatListVersion) {
        _hooks.raiseChatListVersion();
    }
    _collections._knownChats.remove(chatId);
    _collections._chatsAwaitingValidation.remove(chatId);
    reading._readStates.remove(chatId);
    if (_hooks.forgetReadPosition) {
        _hooks.forgetReadPosition(chatId);
    }
    reading._chatWritable.remove(chatId);
    if (_hooks.saveHistory) {
        _hooks.saveHistory();
    }
    reading._messagesByChat.remove(chatId);
    reading._realtimeRows.remove(chatId);
    std::erase_if(_collections._chatRows, [&chatId](const Json& row) { return idOf(row) == chatId; });
    // Last: running loads, syncs and older-page loads of the chat drop their answers.
    if (_hooks.forgetMessageState) {
        _hooks.forgetMessageState(chatId);
    }
}

// --- Link status ---------------------------------------------------------------------------

void ChatResync::_onRealtimeStatus(api::RealtimeStatus status) {
    if (disposed()) {
        return;
    }
    if (status == api::RealtimeStatus::unauthorized) {
        if (_hooks.onUnauthorized) {
            _hooks.onUnauthorized();
        }
        return;
    }
    // Chats with an empty list, or whose last message has no id yet, offer no point to resume from
    // and are skipped. The hook runs while the lists are being walked, so it must not add or
    // remove chats in them.
    if (status == api::RealtimeStatus::reconnecting && _hooks.recordReconnectAnchor) {
        const auto& lists = _reader.state()._messagesByChat;
        for (auto it = lists.begin(); it != lists.end(); ++it) {
            if (!it.value().isEmpty() && !it.value().last().id().isEmpty()) {
                _hooks.recordReconnectAnchor(it.key());
            }
        }
    }
    notify();
}

void ChatResync::_onTransportOutcome(bool success) {
    if (disposed()) {
        return;
    }
    if (!success) {
        ++_transportFailures;
        if (!_firstTransportFailureAt) {
            _firstTransportFailureAt = _clock->now();
        }
        // A pending timer is not restarted, so a stream of failures cannot keep putting off the
        // check.
        if (!_connectionIssueTimer) {
            _connectionIssueTimer =
                _timers->start(kConnectionIssueDelay, false, [this] { onConnectionIssueTimer(); });
        }
        return;
    }
    // Read before the state is reset below. After a single failure and then a success,
    // refreshRemarks runs, but networkRecovered and notify do not, as no issue was shown.
    const bool wasIssue = _connectionIssue;
    if ((_transportFailures > 0 || wasIssue) && _hooks.refreshRemarks) {
        _hooks.refreshRemarks();
    }
    if (wasIssue && _hooks.networkRecovered) {
        _hooks.networkRecovered();
    }
    _lastTransportSuccessAt = _clock->now();
    _firstTransportFailureAt.reset();
    _transportFailures = 0;
    _connectionIssueTimer.reset();
    if (wasIssue) {
        _connectionIssue = false;
        notify();
    }
}

void ChatResync::onConnectionIssueTimer() {
    // The handle may be destroyed here: nothing of the callback is used after.
    auto self = std::move(_connectionIssueTimer);
    // One failure is not enough: the issue needs at least two with no success between them,
    // because a success sets the count back to 0.
    if (disposed() || !_firstTransportFailureAt || _transportFailures < 2) {
        return;
    }
    // A success shortly before the failures began also holds the issue back, which spares the user
    // a warning over a brief drop.
    if (_lastTransportSuccessAt &&
        _lastTransportSuccessAt->msecsTo(_clock->now()) <
            std::chrono::duration_cast<std::chrono::milliseconds>(kRecentSuccess).count()) {
        return;
    }
    if (!_connectionIssue) {
        _connectionIssue = true;
    }
    notify();
}

}  // namespace corvena::repository::server

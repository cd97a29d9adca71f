/*
 * Keeps each chat's messages on disk and brings them back. Changes mark a chat dirty, and timers
 * gather them into write passes that store only the messages that differ from those last written.
 * A restore first moves legacy preference entries into the store, then merges a stored page with
 * the messages in memory; older pages follow on request. A write waits for a running restore of
 * the same chat. Since messages, access and cutoff can change during an await, the code notes
 * their state before it and compares afterwards.
 */
#include "core/repository/server/chat_history.h"

#include <QDateTime>

#include "core/base/crypto.h"
#include "core/base/disposed.h"
#include "core/base/errors.h"
#include "core/e2ee/e2ee_worker.h"
#include "core/e2ee/jwe_compact.h"
#include "core/e2ee/message_history_rows.h"
#include "core/e2ee/message_history_store.h"
#include "core/e2ee/secure_history_cipher.h"
#include "core/repository/server/chat_row_reader.h"
#include "core/repository/server/message_sync.h"
#include "core/storage/preferences_store.h"

namespace corvena::repository::server {

using json::Json;
using model::Message;

namespace {

// A page that no key here opens: retrying cannot help.
bool unopenable(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const e2ee::HistoryPageFailure& page) {
        // A page failure wraps the real cause, so the wrapped exception is judged instead.
        return unopenable(page.error());
    } catch (const e2ee::JweDecryptionException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A legacy entry whose own content is broken, as opposed to a store or key
// that failed for the moment.
bool damaged(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FormatException&) {
        return true;
    } catch (const TypeException&) {
        return true;
    } catch (const e2ee::JweDecryptionException&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<QString> textMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// A preference that holds JSON either as a value or as its text.
std::optional<Json> jsonPreference(const PreferencesStore& preferences, const std::string& key) {
    auto value = preferences.value(key);
    if (value && value->is_string()) {
        return json::tryParse(value->get<std::string>());
    }
    return value;
}

}  // namespace

ChatHistory::ChatHistory(e2ee::MessageHistoryStore& store, e2ee::SecureHistoryCipher& cipher,
                         ChatRowReader& reader, MessageSync& sync, PreferencesStore& preferences,
                         QString historyPrefix, std::shared_ptr<api::TimerSource> timers,
                         std::shared_ptr<const Clock> clock, ChatHistoryHooks hooks)
    : _store(store),
      _cipher(cipher),
      _reader(reader),
      _sync(sync),
      _preferences(preferences),
      _prefix(std::move(historyPrefix)),
      _timers(std::move(timers)),
      _clock(std::move(clock)),
      _hooks(std::move(hooks)) {}

ChatHistory::~ChatHistory() = default;

bool ChatHistory::disposed() const {
    return _disposed || (_hooks.isDisposed && _hooks.isDisposed());
}

bool ChatHistory::known(const QString& chatId) const {
    return !_hooks.isKnown || _hooks.isKnown(chatId);
}

qint64 ChatHistory::accessRevision(const QString& chatId) const {
    return _hooks.accessRevision ? _hooks.accessRevision(chatId) : 0;
}

void ChatHistory::notify() const {
    if (_hooks.notify && !disposed()) {
        _hooks.notify();
    }
}

void ChatHistory::log(const QString& chatId, const QString& phase, std::exception_ptr failure) const {
    if (_hooks.logMessageFailure) {
        _hooks.logMessageFailure(chatId, phase, failure);
    }
}

void ChatHistory::detach(QCoro::Task<void> task, const QString& what) const {
    // QCoro tasks start as soon as they are called, so the work is already under way here; the
    // hook only takes over the task object.
    if (_hooks.detach) {
        _hooks.detach(std::move(task), what);
    }
}

QString ChatHistory::_historyManifestKey(const QString& chatId) const {
    return _prefix + QStringLiteral("manifest:") + chatId;
}

// --- Scheduling ---------------------------------------------------------------------

void ChatHistory::_markHistoryDirty(const QString& chatId) {
    // The set answers membership and the list keeps the order of first marking, so a chat marked
    // again keeps its place. Both must change together.
    if (!_dirty.contains(chatId)) {
        _dirty.insert(chatId);
        _dirtyOrder.append(chatId);
    }
    if (_hooks.dropVisible) {
        _hooks.dropVisible(chatId);
    }
    _saveHistory();
}

// Two timers work together. The debounce restarts with each change, while the deadline is started
// by the first change and left alone until a flush, so a chat that changes without pause is still
// written.
void ChatHistory::_saveHistory() {
    if (disposed() || _dirty.isEmpty()) {
        return;
    }
    if (!_deadlineTimer) {
        _deadlineTimer = _timers->start(
            kDeadline, false, [this] { detach(_flushHistory(), QStringLiteral("history deadline")); });
    }
    _scheduleHistoryFlush(kDebounce);
}

void ChatHistory::_scheduleHistoryFlush(std::chrono::milliseconds delay) {
    if (disposed() || _dirty.isEmpty()) {
        return;
    }
    _flushTimer =
        _timers->start(delay, false, [this] { detach(_flushHistory(), QStringLiteral("history flush")); });
}

// Not a coroutine itself: both timers are dropped before the pass is handed on, so a change marked
// while the pass runs can start a fresh deadline.
QCoro::Task<void> ChatHistory::_flushHistory() {
    _flushTimer.reset();
    _deadlineTimer.reset();
    return _writes.run([this] { return runPass(); });
}

QCoro::Task<void> ChatHistory::flushHistory(QString chatId) {
    const std::weak_ptr<int> life = _life;
    // Taken before the flush, because runPass swallows failures and reports them only through
    // _saveError. A failed write is thrown to the caller only if this chat was waiting before, is
    // still waiting afterwards and an error is set.
    const bool pending = _dirty.contains(chatId);
    auto writing = _flushHistory();
    co_await std::move(writing);
    if (life.expired()) {
        throwDisposed();
    }
    if (pending && _dirty.contains(chatId) && _saveError) {
        throw StateException(_saveError->toStdString());
    }
}

// Turns a failed pass into a saved error text and a delayed retry. A successful pass returns
// inside the try block, so everything below the handler runs for failures only.
QCoro::Task<void> ChatHistory::runPass() {
    const std::weak_ptr<int> life = _life;
    try {
        auto writing = _writeHistory();
        co_await std::move(writing);
        co_return;
    } catch (...) {
        if (life.expired()) {
            co_return;
        }
        log(QStringLiteral("history"), QStringLiteral("history.write"), std::current_exception());
    }
    ++_failureCount;
    _saveError = QString::fromUtf8(kSaveError);
    if (_hooks.notify) {
        _hooks.notify();
    }
    // The wait doubles from 1000 ms: the first failure gives 1000 << 0 = 1000, the fifth 1000 << 4
    // = 16000, and from the sixth on it stays at 30000, which also bounds the shift. _writeHistory
    // resets the count once nothing is dirty.
    const auto delay = _failureCount <= 5 ? std::chrono::milliseconds(1000 << (_failureCount - 1))
                                          : std::chrono::milliseconds(30000);
    _scheduleHistoryFlush(delay);
}

// --- One write pass ----------------------------------------------------------------------

QCoro::Task<void> ChatHistory::_writeHistory() {
    const std::weak_ptr<int> life = _life;
    // A copy, since chats can be marked, finished or forgotten while the loop awaits. Chats marked
    // meanwhile are left to the rescheduling at the end.
    const QList<QString> chats = _dirtyOrder;
    for (const QString& chatId : chats) {
        if (!_dirty.contains(chatId)) {
            continue;
        }
        // The restore enters stored rows in _written. Waiting for it keeps this pass from
        // comparing against an incomplete record, and the revision below is then read after the
        // merge has raised it.
        if (const Flight restore = _runningRestores.value(chatId)) {
            auto restoring = api::AsyncResult<bool>::wait(restore);
            co_await restoring;
            if (life.expired()) {
                co_return;
            }
        }
        if (!known(chatId)) {
            _dirty.remove(chatId);
            _dirtyOrder.removeAll(chatId);
            continue;
        }
        auto& reading = _reader.state();
        const qint64 revision = reading._messageRevisions.value(chatId, 0);
        const qint64 access = accessRevision(chatId);
        const BigInt cutoff = _reader._cutoff(chatId);

        // Used only up to the next await. The entry can be removed or moved while the coroutine is
        // suspended, so it is looked up again after the write.
        const QHash<QString, Message>& written = _written[chatId];
        QList<Message> selected;
        for (const auto& message : reading._messagesByChat.value(chatId)) {
            // The cutoff is inclusive: with a cutoff of 40, sequence 40 is left out and 41 is
            // kept. A message without a sequence is not held back by it, but one without id,
            // sender or creation time is.
            if (message.id().isEmpty() || !message.sender() || !message.createdAt() ||
                (message.sequence() && *message.sequence() <= cutoff)) {
                continue;
            }
            const auto last = written.constFind(message.id());
            if (last == written.cend() || !(*last == message)) {
                selected.append(message);
            }
        }
        e2ee::MessageHistoryChanges changes{chatId, selected};
        auto encoding = e2ee::onWorker([changes] { return e2ee::_encodeMessageHistoryChanges(changes); });
        std::vector<Json> rows = co_await std::move(encoding);
        if (life.expired()) {
            co_return;
        }
        // The lifetime must be tested first, because the other calls go through this object, which
        // may be gone when the store asks. The pass asks the same question again after storing.
        const auto current = [this, life, chatId, access, cutoff] {
            return !life.expired() && known(chatId) && accessRevision(chatId) == access &&
                   _reader._cutoff(chatId) == cutoff;
        };
        e2ee::HistoryUpsertOptions options;
        if (_hooks.purgeEncryptedMedia) {
            options.onRemovedRows = [purge = _hooks.purgeEncryptedMedia, chatId](std::vector<Json> removed) {
                return purge(chatId, std::move(removed));
            };
        }
        // The handler only sets this flag, because C++ allows no co_await inside a catch block.
        bool unreadableStore = false;
        try {
            // The store is called even when no message changed, so a new older cursor or cutoff
            // still reaches it. The flag tells a cursor known to be absent from one that was never
            // learned.
            auto storing = _store.upsert(chatId, std::move(rows), _sync.olderCursor(chatId),
                                         _cursorKnown.contains(chatId) || _sync.isPaged(chatId), cutoff,
                                         current, options);
            co_await std::move(storing);
        } catch (...) {
            if (life.expired() || !unopenable(std::current_exception())) {
                throw;
            }
            // Stored pages that no key here opens: start the chat's history anew.
            log(chatId, QStringLiteral("history.unopenable"), std::current_exception());
            unreadableStore = true;
        }
        if (life.expired()) {
            co_return;
        }
        if (unreadableStore) {
            auto movingAside = moveAside(chatId);
            co_await std::move(movingAside);
            if (life.expired()) {
                co_return;
            }
            // Every row is written again into the new history; the chat stays dirty.
            _written.remove(chatId);
            continue;
        }
        // Access or cutoff changed during the write. The chat stays dirty and _written is left as
        // it was, so the next pass selects again under the new values.
        if (!current()) {
            continue;
        }
        auto& record = _written[chatId];
        for (const auto& message : selected) {
            record.insert(message.id(), message);
            // The commit hook runs only after the store has taken the row, and only for encrypted
            // messages that are neither pending, unavailable nor missing on this device.
            const bool readable = message.e2ee() && !message.e2eePending() && !message.e2eeUnavailable() &&
                                  !message.e2eeNotOnDevice();
            if (readable && _hooks.commitReceivedMessage) {
                // Everything the coroutine needs comes in as parameters, which are copied into its
                // frame. Captures would live in the lambda object, which is destroyed at the end
                // of this statement while the commit may still be waiting.
                detach(
                    [](ChatHistory* self, std::weak_ptr<int> alive, QString chat, QString id,
                       std::function<QCoro::Task<void>(QString, QString)> commit) -> QCoro::Task<void> {
                        try {
                            auto committing = commit(chat, id);
                            co_await std::move(committing);
                        } catch (...) {
                            if (!alive.expired()) {
                                self->log(chat, QStringLiteral("decrypt.history-ack"),
                                          std::current_exception());
                            }
                        }
                    }(this, life, chatId, message.id(), _hooks.commitReceivedMessage),
                    QStringLiteral("history commit"));
            }
        }
        for (auto it = record.begin(); it != record.end();) {
            if (it->sequence() && *it->sequence() <= cutoff) {
                it = record.erase(it);
            } else {
                ++it;
            }
        }
        // If the revision moved during the awaits, say from 7 to 8, the chat stays dirty and the
        // next pass writes just what differs from the record.
        if (reading._messageRevisions.value(chatId, 0) == revision) {
            _dirty.remove(chatId);
            _dirtyOrder.removeAll(chatId);
        }
    }
    if (_dirty.isEmpty()) {
        _failureCount = 0;
        if (_saveError) {
            _saveError.reset();
            notify();
        }
        co_return;
    }
    // One timer serves all dirty chats, so the first known one is enough. If only unknown chats
    // remain, nothing is scheduled and a later pass drops them.
    for (const auto& chatId : _dirtyOrder) {
        if (known(chatId)) {
            _scheduleHistoryFlush(kDebounce);
            break;
        }
    }
}

QCoro::Task<void> ChatHistory::moveAside(QString chatId) {
    auto moving = _store.moveAside(chatId);
    co_await std::move(moving);
    // What the sync positions promised is gone with the pages.
    forgetSyncPositions(chatId);
}

void ChatHistory::forgetSyncPositions(const QString& chatId) {
    _sync.forgetSyncCursors(chatId);
}

// --- Restoring ------------------------------------------------------------------------

void ChatHistory::_restoreHistory(const QString& chatId) {
    // _restoreStarted stays set after a success and after unopenable pages, so neither is restored
    // again; forgetChat or a passing failure clears it. Such a failure also sets a retry time, and
    // calls before that time do nothing.
    if (disposed() || _runningRestores.contains(chatId)) {
        return;
    }
    if (const auto retry = _retryAt.constFind(chatId);
        retry != _retryAt.cend() && *retry > _clock->elapsed()) {
        return;
    }
    if (_restoreStarted.contains(chatId)) {
        return;
    }
    _restoreStarted.insert(chatId);
    _retryAt.remove(chatId);
    auto flight = std::make_shared<api::AsyncResult<bool>>();
    // Registered before the coroutine is called, because it runs at once up to its first
    // suspension and takes its own flight out of the map at the end. The other order could leave a
    // finished flight behind that blocks later restores.
    _runningRestores.insert(chatId, flight);
    detach(_restoreDiskHistory(chatId, flight), QStringLiteral("history restore"));
}

QCoro::Task<void> ChatHistory::waitForRestore(QString chatId) {
    if (const Flight restore = _runningRestores.value(chatId)) {
        auto restoring = api::AsyncResult<bool>::wait(restore);
        co_await restoring;
    }
}

QCoro::Task<void> ChatHistory::_restoreDiskHistory(QString chatId, Flight flight) {
    const std::weak_ptr<int> life = _life;
    const qint64 access = accessRevision(chatId);
    const BigInt cutoff = _reader._cutoff(chatId);
    const auto current = [this, life, chatId, access, cutoff] {
        return !life.expired() && !disposed() && accessRevision(chatId) == access &&
               _reader._cutoff(chatId) == cutoff;
    };
    std::exception_ptr failure;
    try {
        // Migration comes before the read, so that legacy rows are already in the store when the
        // page is fetched.
        if (_preferences.getBool(key(QStringLiteral("migrated:") + chatId)) != true) {
            auto migrating = _migrateHistory(chatId, current);
            co_await std::move(migrating);
        }
        if (current()) {
            auto reading = _store.readPage(chatId);
            const std::optional<e2ee::HistoryPage> page = co_await std::move(reading);
            if (current() && page) {
                if (page->needsResync) {
                    forgetSyncPositions(chatId);
                }
                _installRestoredHistory(chatId, page->rows, !page->needsResync);
                if (page->olderPage) {
                    _olderPages.insert(chatId, *page->olderPage);
                }
                _sync.ensureProgress(chatId);
                // Comes after the install, so a cursor kept with the page replaces one that the
                // install took from the paging preference.
                if (page->cursorKnown) {
                    _sync.restoreOlderCursor(chatId, page->cursor);
                    _cursorKnown.insert(chatId);
                }
                notify();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && current()) {
        if (unopenable(failure)) {
            // Moved aside once; the chat's history starts again from the server.
            log(chatId, QStringLiteral("history.unopenable"), failure);
            auto movingAside = moveAside(chatId);
            co_await std::move(movingAside);
        } else {
            log(chatId, QStringLiteral("history.restore"), failure);
            _restoreStarted.remove(chatId);
            _retryAt.insert(chatId, _clock->elapsed() + kRestoreRetry);
            try {
                // Rethrown only to reach the exception's type: a page failure may name an older
                // page, and loadOlderFromDisk can then go on from there.
                std::rethrow_exception(failure);
            } catch (const e2ee::HistoryPageFailure& page) {
                if (page.olderPage()) {
                    _olderPages.insert(chatId, *page.olderPage());
                }
            } catch (...) {
            }
        }
    }
    // After forgetChat, a second restore of the same chat may have registered its own flight; the
    // comparison keeps this one from removing it.
    if (!life.expired() && _runningRestores.value(chatId) == flight) {
        _runningRestores.remove(chatId);
    }
    // Also set when the restore failed or went stale, since _writeHistory and waitForRestore would
    // otherwise go on waiting. The coroutine holds the flight itself, so this works after the
    // object is gone.
    flight->setValue(true);
}

void ChatHistory::_installRestoredHistory(const QString& chatId, const std::vector<Json>& rows,
                                          bool restoreCursors) {
    // All or nothing: one row of another chat or without the systemEvent key rejects the page
    // before any state is touched.
    for (const auto& row : rows) {
        if (textMember(row, "chatId") != chatId || !row.contains("systemEvent")) {
            return;
        }
    }
    try {
        auto& reading = _reader.state();
        const QList<Message> parsed = _reader._parseMessageRows(chatId, rows, QStringLiteral("history"));
        // Stored rows go in first and the messages in memory after them, so memory wins for the
        // same id. Stored A and B with held B and C give A, B, C, where B is the held one.
        QHash<QString, Message> merged;
        QList<QString> order;
        const auto put = [&](const Message& message) {
            if (!merged.contains(message.id())) {
                order.append(message.id());
            }
            merged.insert(message.id(), message);
        };
        for (const auto& message : parsed) {
            put(message);
        }
        QSet<QString> loadedIds;
        for (const auto& message : reading._messagesByChat.value(chatId)) {
            put(message);
            loadedIds.insert(message.id());
        }
        // Only ids not held in memory are recorded here. For the others the held version may
        // differ from the stored one, so the next pass must still be able to select it.
        auto& record = _written[chatId];
        for (const auto& message : parsed) {
            if (!loadedIds.contains(message.id())) {
                record.insert(message.id(), message);
            }
        }
        QList<Message> list;
        list.reserve(order.size());
        for (const auto& id : order) {
            list.append(*merged.constFind(id));
        }
        // The last message is read as the newest further down, so the list must be sorted before
        // it is put in place.
        _sortMessages(list);
        reading._messagesByChat.insert(chatId, HeldMessages(std::move(list)));
        reading._messageRevisions[chatId] += 1;
        if (_hooks.restoredRowsInstalled) {
            _hooks.restoredRowsInstalled(chatId);
        }
        reading._visibleMessages.remove(chatId);
        if (_hooks.dropVisible) {
            _hooks.dropVisible(chatId);
        }
        if (_hooks.scheduleVisibleDecrypt) {
            _hooks.scheduleVisibleDecrypt(chatId);
        }
        if (restoreCursors) {
            const auto since = _preferences.getString(_sync.syncKey(chatId).toStdString());
            if (since && *since != MessageSync::kEpoch &&
                QDateTime::fromString(QString::fromStdString(*since), Qt::ISODateWithMs).isValid()) {
                QString after;
                if (const auto stored = _preferences.getString(_sync.afterKey(chatId).toStdString())) {
                    after = QString::fromStdString(*stored);
                } else {
                    // Without a stored position the last held message decides: sequence 57 gives
                    // "57", and an empty chat or a last message without a sequence gives "0".
                    BigInt newest = 0;
                    const auto& held = reading._messagesByChat.value(chatId);
                    if (!held.isEmpty() && held.last().sequence()) {
                        newest = *held.last().sequence();
                    }
                    after = QString::fromStdString(toDecimal(newest));
                }
                _sync.restoreSyncCursors(chatId, after, QString::fromStdString(*since));
            }
        }
        _sync.ensureProgress(chatId);
        if (restoreCursors) {
            // An object without a cursor still marks the cursor as known, so a later write can
            // pass on that there is none.
            if (const auto paging = jsonPreference(_preferences, _sync.pagingKey(chatId).toStdString());
                paging && paging->is_object()) {
                _sync.restoreOlderCursor(chatId, textMember(*paging, "cursor"));
                _cursorKnown.insert(chatId);
            }
        }
        notify();
    } catch (...) {
        log(chatId, QStringLiteral("history.restore"), std::current_exception());
    }
}

QCoro::Task<bool> ChatHistory::loadOlderFromDisk(QString chatId) {
    const std::weak_ptr<int> life = _life;
    auto restoring = waitForRestore(chatId);
    co_await std::move(restoring);
    if (life.expired() || disposed() || !_olderPages.contains(chatId)) {
        co_return false;
    }
    const QString page = _olderPages.value(chatId);
    const qint64 access = accessRevision(chatId);
    std::optional<QString> older;
    try {
        auto reading = _store.readPage(chatId, page);
        const std::optional<e2ee::HistoryPage> read = co_await std::move(reading);
        if (life.expired() || disposed() || accessRevision(chatId) != access) {
            co_return false;
        }
        if (read) {
            // False, because an older page must move neither the sync positions nor the older
            // cursor.
            _installRestoredHistory(chatId, read->rows, false);
            older = read->olderPage;
        }
    } catch (const e2ee::HistoryPageFailure& failure) {
        if (life.expired()) {
            co_return false;
        }
        // Skip the damaged page and go on with the ones before it.
        log(chatId, QStringLiteral("history.restore"), std::make_exception_ptr(failure));
        older = failure.olderPage();
    } catch (...) {
        if (life.expired()) {
            co_return false;
        }
        // The position is kept, so the next call tries the same page again, whereas a page failure
        // moves past it.
        log(chatId, QStringLiteral("history.restore"), std::current_exception());
        co_return false;
    }
    // Advances only if the position is still the page just read, as a parallel call or forgetChat
    // may have changed it. Without an older page the entry goes, and the next call returns false.
    if (_olderPages.value(chatId) == page) {
        if (older) {
            _olderPages.insert(chatId, *older);
        } else {
            _olderPages.remove(chatId);
        }
    }
    notify();
    co_return true;
}

// --- Legacy migration ------------------------------------------------------------------

QCoro::Task<void> ChatHistory::_migrateHistory(QString chatId, std::function<bool()> current) {
    const std::string manifestKey = _historyManifestKey(chatId).toStdString();
    if (_preferences.contains(manifestKey)) {
        std::optional<Json> manifest = jsonPreference(_preferences, manifestKey);
        std::optional<std::int64_t> pages;
        // A manifest counts only with version 1, at least one page and one digest per page, so
        // three pages need an array of three. Otherwise pages stays empty and the loop below does
        // not run.
        if (manifest && manifest->is_object() && manifest->value("version", Json()) == Json(1) &&
            manifest->contains("pages") && (*manifest)["pages"].is_number_integer() &&
            (*manifest)["pages"].get<std::int64_t>() > 0 && manifest->contains("sha256") &&
            (*manifest)["sha256"].is_array() &&
            static_cast<std::int64_t>((*manifest)["sha256"].size()) ==
                (*manifest)["pages"].get<std::int64_t>()) {
            pages = (*manifest)["pages"].get<std::int64_t>();
        } else {
            log(chatId, QStringLiteral("history.migrate"),
                std::make_exception_ptr(FormatException(kManifestInvalid)));
        }
        const std::optional<QString> cursor = manifest ? textMember(*manifest, "cursor") : std::nullopt;
        for (std::int64_t i = 0; pages && i < *pages; ++i) {
            const auto text =
                _preferences.getString(key(QStringLiteral("page:") + chatId + u':' + QString::number(i)));
            const Json& digest = (*manifest)["sha256"][static_cast<std::size_t>(i)];
            // Each page is checked by itself, so a missing or altered one is logged and passed
            // over while the rest still move. The digest covers the text as stored, before any
            // decryption.
            if (!text || !digest.is_string() ||
                crypto::sha256Hex(QByteArray::fromStdString(*text)).toStdString() !=
                    digest.get<std::string>()) {
                log(chatId, QStringLiteral("history.migrate"),
                    std::make_exception_ptr(FormatException(kManifestDigest)));
                continue;
            }
            auto moving = moveLegacyText(chatId, QString::fromStdString(*text), cursor, true, current);
            co_await std::move(moving);
            if (!current()) {
                co_return;
            }
        }
    } else {
        const auto single = _preferences.getString(key(chatId));
        if (!single) {
            co_return;
        }
        const auto paging = jsonPreference(_preferences, _sync.pagingKey(chatId).toStdString());
        const bool cursorKnown = paging.has_value();
        const std::optional<QString> cursor =
            paging && paging->is_object() ? textMember(*paging, "cursor") : std::nullopt;
        auto moving = moveLegacyText(chatId, QString::fromStdString(*single), cursor, cursorKnown, current);
        co_await std::move(moving);
    }
    // Reached only when no move threw. A passing failure leaves the mark unset, so the whole
    // migration runs again later, while damaged entries are logged and not tried again.
    if (current()) {
        (void)_preferences.set(key(QStringLiteral("migrated:") + chatId), true);
    }
}

QCoro::Task<void> ChatHistory::moveLegacyText(QString chatId, QString text, std::optional<QString> cursor,
                                              bool cursorKnown, std::function<bool()> current) {
    try {
        // Only text with the cipher's prefix is decrypted; anything else is decoded as it stands.
        if (text.startsWith(QLatin1String(e2ee::SecureHistoryCipher::kPrefix))) {
            auto opening = _cipher.open(text);
            text = co_await std::move(opening);
        }
        auto decoding =
            e2ee::onWorker([text] { return e2ee::_decodeMessageHistoryRows(text.toStdString()); });
        std::vector<Json> rows = co_await std::move(decoding);
        if (!current()) {
            co_return;
        }
        e2ee::HistoryUpsertOptions options;
        // The store may already hold rows of this chat, for example from a migration that failed
        // halfway.
        options.preserveExisting = true;
        auto storing = _store.upsert(chatId, std::move(rows), cursor, cursorKnown, _reader._cutoff(chatId),
                                     current, options);
        co_await std::move(storing);
    } catch (...) {
        if (!damaged(std::current_exception())) {
            throw;
        }
        // What cannot be read stays behind; the rest of the chat moves on.
        log(chatId, QStringLiteral("history.migrate"), std::current_exception());
    }
}

// --- Revocation and disposal ------------------------------------------------------------

void ChatHistory::forgetChat(const QString& chatId) {
    // Clears memory only; _clearPersistedHistoryPages removes what is stored. A running restore is
    // not stopped, but its flight is no longer registered, so a new restore can start beside it.
    _dirty.remove(chatId);
    _dirtyOrder.removeAll(chatId);
    _written.remove(chatId);
    _restoreStarted.remove(chatId);
    _retryAt.remove(chatId);
    _runningRestores.remove(chatId);
    _olderPages.remove(chatId);
    _cursorKnown.remove(chatId);
}

QCoro::Task<void> ChatHistory::_clearPersistedHistoryPages(QString chatId) {
    const std::weak_ptr<int> life = _life;
    auto clearing = _store.clear(chatId);
    co_await std::move(clearing);
    if (life.expired()) {
        co_return;
    }
    // The closing colon keeps chats apart whose ids share a beginning: page:12: does not match
    // page:123:0.
    for (const auto& pageKey : _preferences.keysWithPrefix(key(QStringLiteral("page:") + chatId + u':'))) {
        (void)_preferences.remove(pageKey);
    }
    (void)_preferences.remove(_historyManifestKey(chatId).toStdString());
}

// Starts one last write before the flag is set. Afterwards _saveHistory, _scheduleHistoryFlush and
// _restoreHistory return at once, so a last pass that fails is not retried.
void ChatHistory::dispose() {
    _flushTimer.reset();
    detach(_flushHistory(), QStringLiteral("history flush"));
    _disposed = true;
    _deadlineTimer.reset();
}

}  // namespace corvena::repository::server

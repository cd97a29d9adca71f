/*
 * Keeps posts in a saved list and sends them one at a time, in list order, until each is
 * published, stopped or refused. _restore loads the list first, and the public actions wait on
 * ready() for it; then _kick starts _drain, which runs _attempt for each due post and arms a timer
 * for the next one. An attempt ends by marking the post published or by letting _classify choose
 * its next status. Once commitStarted is set, the create request may have gone out, so later
 * attempts confirm rather than start over. Coroutines hold a weak copy of _life and test it after
 * an await before touching members.
 */
#include "core/media/post_publish_queue.h"

#include <QMetaObject>
#include <algorithm>

#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/api/http_client.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/media_cache.h"
#include "core/media/post_media_draft_store.h"
#include "core/storage/preferences_store.h"

namespace corvena::media {

using json::Json;
using namespace std::chrono_literals;

namespace {

const QString kIndexGroup = QStringLiteral("upload-index");
const char* const kUnsavedState = "待发布状态未保存成功，媒体仍保留，请保持应用打开并重试";
const char* const kConfirming = "正在确认发布结果，不会重复创建动态";
const char* const kWaitingForNetwork = "连接恢复后自动继续，文字和媒体已保留";

// Runs a task nobody awaits and drops its exception, so _restore and _drain have to leave their
// outcome in the queue's own state.
QCoro::Task<void> detached(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Decides whether the same request may succeed later. Lost connections, timeouts and the listed
// statuses qualify: 429 and 503 are retried, while 404, 501 or a local file error is not.
bool isTransient(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiTransportException&) {
        return true;
    } catch (const api::HttpTimeoutException&) {
        return true;
    } catch (const api::ApiException& refused) {
        const int status = refused.statusCode();
        return status == 408 || status == 425 || status == 429 || status == 500 || status == 502 ||
               status == 503 || status == 504;
    } catch (...) {
        return false;
    }
}

// Looks at the status alone; _drain also checks nextAttemptAt. A status outside these three, such
// as paused or failed, is left alone until an action changes it.
bool due(const PostPublication& publication) {
    return publication.status == PostPublishStatus::waiting ||
           publication.status == PostPublishStatus::retryWaiting ||
           publication.status == PostPublishStatus::confirming;
}

}  // namespace

// The API exceptions are caught first so that their own message() is used. Other exceptions give
// their what() text, and an empty one falls back to a general local file message.
QString describePostQueueFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.message();
    } catch (const api::ApiTransportException& lost) {
        return lost.message();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        return text.isEmpty() ? QStringLiteral("本地文件操作失败，请重试") : text;
    } catch (...) {
        return QStringLiteral("本地文件操作失败，请重试");
    }
}

PostPublishQueue::PostPublishQueue(MediaCache& mediaCache, QString draftPrefix,
                                   DraftStoreFactory draftStoreFor, PreferencesStore& preferences,
                                   Handoff composerHandoff, Sender sender, QString storageKey,
                                   Options options, QObject* parent)
    : QObject(parent),
      _mediaCache(mediaCache),
      _draftPrefix(std::move(draftPrefix)),
      _draftStoreFor(std::move(draftStoreFor)),
      _preferences(preferences),
      _composerHandoff(std::move(composerHandoff)),
      _sender(std::move(sender)),
      _storageKey(std::move(storageKey)),
      _options(std::move(options)),
      _ready(std::make_shared<api::AsyncResult<bool>>()) {
    if (!_options.clock) {
        _options.clock = Clock::system();
    }
    if (!_options.timers) {
        _options.timers = api::TimerSource::qt();
    }
    // On the next turn: the owner is still being built, and the restore may
    // call back into it.
    QMetaObject::invokeMethod(
        this, [this] { detached(_restore()); }, Qt::QueuedConnection);
}

PostPublishQueue::~PostPublishQueue() {
    // Work still running sees the queue gone and touches nothing.
    _life.reset();
    // _life is already gone here, so coroutines woken by the cancellations in dispose(), or by the
    // results set below, see it expired. Setting those results releases whoever still waits in
    // ready() or _waitForAttempt().
    dispose();
    _ready->setValue(true);
    for (auto& [key, attempt] : _attempts) {
        attempt->setValue(true);
    }
}

std::chrono::seconds PostPublishQueue::backoff(int attempts) {
    // The delay doubles from 5 s: attempts 1, 2 and 3 give 5, 10 and 20 s, and from 6 on it stays
    // at 160 s, each limited by kRetryCeiling. The clamp also makes 0 attempts give 5 s and keeps
    // the shift small.
    const int exponent = std::clamp(attempts - 1, 0, 5);
    return std::min(std::chrono::seconds(5 * (1 << exponent)), kRetryCeiling);
}

QCoro::Task<void> PostPublishQueue::ready() {
    // The local copy keeps the result alive while waiting, even if the queue is destroyed or a
    // later restore replaces _ready.
    const auto waiting = _ready;
    co_await api::AsyncResult<bool>::wait(waiting);
}

std::vector<PostPublishQueue::Publication> PostPublishQueue::visibleItems() const {
    std::vector<Publication> visible;
    // A failed restore may have loaded part of the list, so nothing is shown rather than an
    // incomplete set.
    if (_restoreFailed) {
        return visible;
    }
    for (const Publication& publication : _items) {
        if (publication->isUnpublished()) {
            visible.push_back(publication);
        }
    }
    return visible;
}

bool PostPublishQueue::hasRetainedMedia() const {
    // While the list is unknown, the answer is yes, so a caller does not take stored media for
    // unneeded.
    return _restoring || _restoreFailed ||
           std::any_of(_items.begin(), _items.end(),
                       [](const Publication& item) { return item->isUnpublished(); });
}

bool PostPublishQueue::_usable() const {
    return !_disposed && !_restoring && !_restoreFailed;
}

bool PostPublishQueue::_holds(const Publication& publication) const {
    // Compares pointers, not keys: an object from before a repeated restore is no longer held,
    // even if a row with the same key was loaded again. Null gives false.
    return publication && std::find(_items.begin(), _items.end(), publication) != _items.end();
}

std::shared_ptr<PostMediaDraftStore> PostPublishQueue::_draftStore(const QString& key) const {
    if (!_draftStoreFor) {
        throw StateException("待发布任务暂不可用，请保留草稿");
    }
    return _draftStoreFor(key);
}

void PostPublishQueue::_notify() {
    // A pending progress notice is dropped because the signal sent now already covers it.
    _progressTimer.reset();
    if (!_disposed) {
        emit changed();
    }
}

void PostPublishQueue::_scheduleProgressNotice() {
    // The first progress report arms the timer and later ones return here until it fires, so a
    // burst of reports leads to one changed() signal.
    if (_progressTimer || _disposed) {
        return;
    }
    _progressTimer = _options.timers->start(kProgressDelay, false, [this] {
        // Dropping the handle inside its own callback is what ends it.
        QMetaObject::invokeMethod(
            this, [this] { _notify(); }, Qt::QueuedConnection);
    });
}

// --- Restore ---------------------------------------------------------------------------------

QCoro::Task<void> PostPublishQueue::_restore() {
    const std::weak_ptr<int> life = _life;
    if (!_ready->isDecided() && _disposed) {
        _ready->setValue(true);
        co_return;
    }
    // The first run settles the result that early ready() callers already wait on. A retry finds
    // it decided and installs a new one, so callers arriving during the retry wait again.
    auto result = _ready->isDecided() ? std::make_shared<api::AsyncResult<bool>>() : _ready;
    _ready = result;
    _restoring = true;
    // A retry must start empty, or rows loaded by the failed run would trip the duplicate key
    // check.
    _items.clear();
    std::exception_ptr failure;
    try {
        auto restoring = _restoreSteps();
        co_await std::move(restoring);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the local result is used here, because the members are gone.
    if (life.expired()) {
        result->setValue(true);
        co_return;
    }
    if (failure) {
        // With this set, _usable() is false and _kick() returns at once, so a partly loaded list
        // is neither sent nor saved over the stored one until retryRestore succeeds.
        _restoreFailed = true;
        _notice = QStringLiteral("待发布任务恢复未完成：") + describePostQueueFailure(failure);
        _mediaCache.diagnostics().count(QStringLiteral("postQueue.restoreFailure"));
    } else {
        _restoreFailed = false;
        _notice.reset();
    }
    // Cleared before _kick, which refuses to start while a restore is running.
    _restoring = false;
    _notify();
    result->setValue(true);
    _kick();
}

QCoro::Task<void> PostPublishQueue::_restoreSteps() {
    const std::weak_ptr<int> life = _life;
    const auto requireLife = [&life] {
        if (life.expired()) {
            throw StateException("待发布任务已关闭");
        }
    };
    std::optional<std::string> text;
    // The preferences copy is read only when the cache has no entry. A cached index that fails to
    // parse makes the restore fail instead of falling back.
    auto reading = _mediaCache.get(kIndexGroup, _storageKey);
    const std::optional<QByteArray> cached = co_await std::move(reading);
    requireLife();
    if (cached) {
        text = cached->toStdString();
    } else {
        text = _preferences.getString(_storageKey.toStdString());
    }
    if (text) {
        const Json rows = json::parse(*text, "待发布动态索引无效");
        if (!rows.is_array() || rows.size() > static_cast<std::size_t>(kMaxStoredRows)) {
            throw StateException("待发布动态索引无效");
        }
        for (const Json& row : rows) {
            // One row that breaks a rule throws and fails the whole restore, so no post is dropped
            // silently.
            auto publication = std::make_shared<PostPublication>(PostPublication::fromJson(row));
            // Two rows with one key would share a draft store and an entry in _attempts, so a
            // duplicate is treated as a broken index.
            if (std::any_of(_items.begin(), _items.end(),
                            [&](const Publication& item) { return item->key == publication->key; })) {
                throw StateException("待发布动态索引重复");
            }
            _items.push_back(std::move(publication));
        }
    }

    // A crash between queueing and clearing the composer: the composer's draft is cleared now.
    bool handedOff = false;
    // Loops over a copy because the handoff callback runs outside code and suspends, during which
    // _items could change.
    for (const Publication& publication : std::vector<Publication>(_items)) {
        if (!publication->composerHandoffPending) {
            continue;
        }
        if (_composerHandoff) {
            auto handing = _composerHandoff(publication);
            co_await std::move(handing);
            requireLife();
        }
        // The cleared flags are saved once, after the loop. If a handoff throws, the stored rows
        // still say pending and the next restore repeats them all.
        publication->composerHandoffPending = false;
        handedOff = true;
    }
    if (handedOff) {
        auto writing = _persist();
        co_await std::move(writing);
        requireLife();
    }

    QSet<QString> keys;
    for (const Publication& publication : std::vector<Publication>(_items)) {
        keys.insert(publication->key);
        // Normally the drafts went right after publishing; this catches the case where that
        // cleanup failed or the app stopped before it.
        if (publication->status == PostPublishStatus::published) {
            auto clearing = _clearDrafts(publication->key);
            co_await std::move(clearing);
            requireLife();
        }
    }
    // Draft indexes of publications that no longer exist.
    for (const std::string& stored : _preferences.keysWithPrefix(_draftPrefix.toStdString())) {
        // What follows the prefix is the publication key: with prefix "d:", the stored name "d:k1"
        // gives "k1". If no row has that key, its drafts are cleared.
        const QString rest = QString::fromStdString(stored).mid(_draftPrefix.size());
        if (keys.contains(rest)) {
            continue;
        }
        auto clearing = _clearDrafts(rest);
        co_await std::move(clearing);
        requireLife();
    }
}

QCoro::Task<void> PostPublishQueue::retryRestore() {
    if (_disposed || _restoring || _draining || !_restoreFailed) {
        co_return;
    }
    auto restoring = _restore();
    co_await std::move(restoring);
}

QCoro::Task<void> PostPublishQueue::_clearDrafts(QString key) {
    const std::weak_ptr<int> life = _life;
    // The store is emptied first and its index entry removed last. If emptying fails, the entry
    // remains and a later restore can find the leftovers by it.
    auto writing = _draftStore(key)->write({});
    co_await std::move(writing);
    if (life.expired()) {
        co_return;
    }
    if (!_preferences.remove((_draftPrefix + key).toStdString())) {
        throw StateException("无法保存草稿索引，请重试");
    }
}

// --- Persistence ------------------------------------------------------------------------------

QCoro::Task<void> PostPublishQueue::_persist() {
    // The rows are turned into text at the call, not when the write gets its turn. Callers
    // therefore change the state first and call this after, and since writes run in order, the
    // latest snapshot is the one that remains.
    Json rows = Json::array();
    for (const Publication& publication : _items) {
        rows.push_back(publication->toJson());
    }
    const std::string text = rows.dump();
    const std::weak_ptr<int> life = _life;
    auto writing = _writes.run([this, life, text]() -> QCoro::Task<void> {
        // The write may get its turn after the queue was destroyed, so this is checked before
        // _mediaCache is reached through it.
        if (life.expired()) {
            throw StateException("待发布任务已关闭");
        }
        auto storing = _mediaCache.put(kIndexGroup, _storageKey, QByteArray::fromStdString(text), true);
        co_await std::move(storing);
        if (!life.expired()) {
            // Only a mirror: the cache copy is the one read back.
            (void)_preferences.set(_storageKey.toStdString(), text);
        }
    });
    co_await std::move(writing);
}

QCoro::Task<void> PostPublishQueue::flush() {
    try {
        // An empty task placed behind the queued ones finishes when they have. Enqueues go first
        // because each may add an index write, which the second wait then covers. Errors are
        // ignored, as they belong to the original callers.
        auto enqueues = _enqueues.run([]() -> QCoro::Task<void> { co_return; });
        co_await std::move(enqueues);
    } catch (...) {
    }
    try {
        auto writes = _writes.run([]() -> QCoro::Task<void> { co_return; });
        co_await std::move(writes);
    } catch (...) {
    }
}

// --- Runner -------------------------------------------------------------------------------------

void PostPublishQueue::_kick() {
    // The _draining test keeps a second drain from starting, which is what limits the queue to one
    // attempt at a time.
    if (_disposed || _restoring || _restoreFailed || _draining) {
        return;
    }
    _retryTimer.reset();
    detached(_drain());
}

QCoro::Task<void> PostPublishQueue::_drain() {
    const std::weak_ptr<int> life = _life;
    _draining = true;
    while (!_disposed) {
        const QDateTime now = _options.clock->now();
        Publication next;
        for (const Publication& publication : _items) {
            // The search restarts at the front after each attempt, so an earlier post that has
            // become due again goes before later ones. A post without a next time is ready at
            // once.
            if (due(*publication) && !_attempts.contains(publication->key) &&
                (!publication->nextAttemptAt || *publication->nextAttemptAt <= now)) {
                next = publication;
                break;
            }
        }
        if (!next) {
            break;
        }
        const QString key = next->key;
        auto running = std::make_shared<api::AsyncResult<bool>>();
        // Registered before the attempt starts, so that _waitForAttempt finds it as soon as there
        // is something to wait for.
        _attempts[key] = running;
        std::exception_ptr failure;
        try {
            auto attempt = _attempt(next);
            co_await std::move(attempt);
        } catch (...) {
            failure = std::current_exception();
        }
        if (life.expired()) {
            running->setValue(true);
            co_return;
        }
        // The entry goes before waiters are released, so one that resumes sees the attempt as
        // over.
        _attempts.erase(key);
        running->setValue(true);
        // Failures of the send are handled inside _attempt and do not arrive here. Anything else
        // ends this pass, since the same post could still be due and would be picked again
        // immediately.
        if (failure) {
            break;
        }
    }
    _draining = false;
    _scheduleRetry();
}

void PostPublishQueue::_scheduleRetry() {
    _retryTimer.reset();
    if (_disposed || _restoreFailed) {
        return;
    }
    const QDateTime now = _options.clock->now();
    std::optional<std::chrono::milliseconds> delay;
    for (const Publication& publication : _items) {
        if (!due(*publication)) {
            continue;
        }
        // Overdue posts and those without a time give a wait of 0, and the shortest wait wins:
        // posts due in 20 s and 5 s give 5 s. The wait starts from kRetryCeiling, so a time far
        // ahead, for instance after a clock change, cannot hold the queue longer than that.
        const QDateTime at = publication->nextAttemptAt.value_or(now);
        const std::chrono::milliseconds wait{std::max<qint64>(0, now.msecsTo(at))};
        delay = std::min(delay.value_or(std::chrono::milliseconds(kRetryCeiling)), wait);
    }
    if (!delay) {
        return;
    }
    _retryTimer = _options.timers->start(*delay, false, [this] {
        // Queued because _kick drops _retryTimer, which must not happen inside that timer's own
        // callback.
        QMetaObject::invokeMethod(
            this, [this] { _kick(); }, Qt::QueuedConnection);
    });
}

QCoro::Task<void> PostPublishQueue::_attempt(Publication publication) {
    const std::weak_ptr<int> life = _life;
    const QString key = publication->key;
    const auto control = std::make_shared<api::UploadControl>();
    // Registering the control is what lets pause, cancel and dispose reach this attempt.
    _controls[key] = control;
    publication->status =
        publication->commitStarted ? PostPublishStatus::confirming : PostPublishStatus::uploading;
    publication->nextAttemptAt.reset();
    publication->lastFailureAt.reset();
    publication->error.reset();
    // Counted before sending, so the first failure already has attempts at 1 and waits the
    // shortest backoff.
    publication->attempts = std::min(publication->attempts + 1, PostPublication::kMaxAttempts);
    _notify();

    bool succeeded = false;
    std::exception_ptr failure;
    try {
        // The new state is saved before anything is sent. If that fails, the sender is not called
        // and the error is classified like any other.
        auto writing = _persist();
        co_await std::move(writing);
        control->throwIfCancelled();
        Drafts drafts;
        // With the uploaded ids known and the commit begun, the media are not needed again, so the
        // sender gets an empty list and the draft store is not read.
        const bool confirmOnly = publication->commitStarted && publication->uploadedMediaIds.has_value();
        if (!confirmOnly) {
            auto reading = _draftStore(key)->read();
            drafts = co_await std::move(reading);
            control->throwIfCancelled();
            if (drafts.size() != static_cast<std::size_t>(publication->mediaCount)) {
                throw StateException("待发布媒体恢复不完整，内容仍保留，请重试或继续编辑");
            }
        }
        // dispose() clears the sender, so a missing one counts as a cancellation and not as a
        // failed post.
        if (!_sender) {
            throw api::UploadCancelledException();
        }
        // The sender may call back after the queue is gone, so both callbacks test this before
        // using it. They share ownership of the publication and control, which stay valid
        // regardless.
        const std::weak_ptr<int> progressLife = life;
        OnProgress onProgress = [this, progressLife, publication,
                                 control](const repository::PostPublishProgress& progress) {
            if (!progressLife.expired()) {
                _onProgress(publication, control, progress);
            }
        };
        BeforePublish beforePublish = [this, progressLife, publication, control](QStringList ids) {
            if (progressLife.expired()) {
                throw api::UploadCancelledException();
            }
            return _beforePublish(publication, control, std::move(ids));
        };
        auto sending = _sender(publication, std::move(drafts), control.get(), std::move(onProgress),
                               std::move(beforePublish));
        co_await std::move(sending);
        if (life.expired()) {
            co_return;
        }
        publication->status = PostPublishStatus::published;
        publication->error.reset();
        publication->lastFailureAt.reset();
        publication->uploadedBytes = publication->totalBytes;
        // Drafts are cleared only after this save. If it fails, _classify takes over, and with
        // commitStarted set the post returns to confirming for as long as its published state is
        // not on record.
        auto recording = _persist();
        co_await std::move(recording);
        succeeded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    if (failure) {
        _classify(publication, failure);
    }
    if (succeeded) {
        // The post is out by now, so a cleanup error becomes a notice and leaves the status alone;
        // the next restore tries the cleanup again.
        try {
            auto clearing = _clearDrafts(key);
            co_await std::move(clearing);
        } catch (...) {
            if (!life.expired()) {
                _notice = QStringLiteral("动态已发布，临时草稿清理稍后继续");
            }
        }
        if (life.expired()) {
            co_return;
        }
    }
    if (const auto registered = _controls.find(key);
        registered != _controls.end() && registered->second == control) {
        _controls.erase(registered);
    }
    if (!_disposed) {
        // Saves whatever _classify decided. A failure here only sets the notice, so the drain can
        // go on to the next post.
        try {
            auto writing = _persist();
            co_await std::move(writing);
        } catch (...) {
            if (!life.expired()) {
                _notice = QString::fromUtf8(kUnsavedState);
            }
        }
        if (life.expired()) {
            co_return;
        }
        _notify();
    }
}

void PostPublishQueue::_classify(const Publication& publication, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::UploadCancelledException&) {
        if (_disposed) {
            return;
        }
        // pause() and cancel() set their status before cancelling the control, and resume() may
        // have set waiting since, so these three are kept. A cancellation from elsewhere becomes
        // confirming after the commit point and paused before it.
        const auto status = publication->status;
        if (status != PostPublishStatus::paused && status != PostPublishStatus::cancelled &&
            status != PostPublishStatus::waiting) {
            publication->status =
                publication->commitStarted ? PostPublishStatus::confirming : PostPublishStatus::paused;
        }
        return;
    } catch (...) {
    }
    if (_disposed) {
        return;
    }
    const QDateTime now = _options.clock->now();
    // networkRecovered() reads this to leave very recent failures to their normal wait.
    publication->lastFailureAt = now;
    if (isTransient(failure)) {
        if (publication->commitStarted) {
            publication->status = PostPublishStatus::confirming;
            publication->error = QString::fromUtf8(kConfirming);
        } else {
            publication->status = PostPublishStatus::retryWaiting;
            publication->error = QString::fromUtf8(kWaitingForNetwork);
        }
        // A third attempt that loses its connection is tried again 20 s from now, or sooner if
        // kRetryCeiling is lower.
        publication->nextAttemptAt = now.addSecs(backoff(publication->attempts).count());
        return;
    }
    // Retryable API statuses such as 408 and 429 have returned above, so this is for refusals such
    // as 403 or 422.
    const std::optional<int> status = api::failureStatus(failure);
    if (status && *status >= 400 && *status <= 499) {
        // The server refused the post for good: it can be edited and sent again.
        publication->commitStarted = false;
        publication->status = PostPublishStatus::failed;
        publication->nextAttemptAt.reset();
        publication->error = describePostQueueFailure(failure);
        return;
    }
    // After the commit point an unclear error says nothing about whether the post exists, so it is
    // checked again after kConfirmDelay. Before that point it is failed, which due() skips, so it
    // waits for the user.
    if (publication->commitStarted) {
        publication->status = PostPublishStatus::confirming;
        publication->nextAttemptAt = now.addSecs(kConfirmDelay.count());
    } else {
        publication->status = PostPublishStatus::failed;
        publication->nextAttemptAt.reset();
    }
    publication->error = describePostQueueFailure(failure).left(PostPublication::kMaxErrorUnits);
}

void PostPublishQueue::_onProgress(const Publication& publication,
                                   const std::shared_ptr<api::UploadControl>& control,
                                   const repository::PostPublishProgress& progress) {
    // A report arriving after pause or cancel would overwrite the status they set.
    if (_disposed || control->isCancelled()) {
        return;
    }
    // Keeps the sender's figures inside the post's own totals: with 3 media, an index of 5 is
    // stored as 3.
    publication->mediaIndex = std::clamp(progress.mediaIndex, 0, publication->mediaCount);
    publication->uploadedBytes = std::clamp<std::int64_t>(progress.uploadedBytes, 0, publication->totalBytes);
    // Once the commit has begun, stage names no longer change the status, so a post being
    // confirmed does not appear to upload again. An unknown stage leaves the status as it is.
    if (!publication->commitStarted) {
        if (progress.stage == u"processing") {
            publication->status = PostPublishStatus::processing;
        } else if (progress.stage == u"publishing") {
            publication->status = PostPublishStatus::publishing;
        } else if (progress.stage == u"uploading") {
            publication->status = PostPublishStatus::uploading;
        }
    }
    _scheduleProgressNotice();
}

QCoro::Task<void> PostPublishQueue::_beforePublish(Publication publication,
                                                   std::shared_ptr<api::UploadControl> control,
                                                   QStringList ids) {
    control->throwIfCancelled();
    // Checked before the commit flag is set, so a short list of ids leaves the post free to be
    // retried from the start.
    if (ids.size() != publication->mediaCount) {
        throw StateException("发布媒体回执不完整");
    }
    publication->uploadedMediaIds = ids;
    if (_disposed) {
        throw api::UploadCancelledException();
    }
    // From here on the post may exist: it is only ever confirmed under this key.
    publication->commitStarted = true;
    publication->status = PostPublishStatus::publishing;
    _notify();
    const std::weak_ptr<int> life = _life;
    try {
        // The sender must await this before its create request. If the app stops afterwards, the
        // saved flag makes the next run confirm; if the save fails, the flag is taken back and the
        // error stops the sender.
        auto writing = _persist();
        co_await std::move(writing);
    } catch (...) {
        if (!life.expired()) {
            publication->commitStarted = false;
        }
        throw;
    }
}

QCoro::Task<void> PostPublishQueue::_waitForAttempt(QString key) {
    const auto found = _attempts.find(key);
    if (found == _attempts.end()) {
        co_return;
    }
    // The copy keeps the result alive, because _drain erases the map entry before it sets the
    // value.
    const auto running = found->second;
    try {
        co_await api::AsyncResult<bool>::wait(running);
    } catch (...) {
    }
}

void PostPublishQueue::_cancelRunningAttempt(const QString& key) {
    if (const auto running = _controls.find(key); running != _controls.end()) {
        // Held here: the attempt may end, and drop its entry, inside cancel().
        const std::shared_ptr<api::UploadControl> control = running->second;
        control->cancel();
    }
}

void PostPublishQueue::networkRecovered() {
    if (_disposed) {
        return;
    }
    const QDateTime now = _options.clock->now();
    bool cleared = false;
    for (const Publication& publication : _items) {
        if (publication->status != PostPublishStatus::retryWaiting &&
            publication->status != PostPublishStatus::confirming) {
            continue;
        }
        // Posts that failed within kRecoveryQuiet keep their wait, so a flapping connection does
        // not cause rapid retries. A restored post has no failure time and is eligible at once.
        if (!publication->lastFailureAt ||
            publication->lastFailureAt->msecsTo(now) >= std::chrono::milliseconds(kRecoveryQuiet).count()) {
            cleared = cleared || publication->nextAttemptAt.has_value();
            publication->nextAttemptAt.reset();
        }
    }
    if (cleared) {
        _kick();
    }
}

// --- Actions of the pending list ------------------------------------------------------------

QCoro::Task<void> PostPublishQueue::resume(Publication publication) {
    const std::weak_ptr<int> life = _life;
    co_await ready();
    if (life.expired() || !_usable() || !_holds(publication) || !publication->canResume()) {
        co_return;
    }
    publication->status =
        publication->commitStarted ? PostPublishStatus::confirming : PostPublishStatus::waiting;
    publication->nextAttemptAt.reset();
    publication->lastFailureAt.reset();
    publication->error.reset();
    // The save is started before _kick so that the index records the resumed state ahead of the
    // writes of the new attempt. It is awaited last, so a slow disk does not delay the send.
    auto writing = _persist();
    _notify();
    _kick();
    co_await std::move(writing);
}

QCoro::Task<void> PostPublishQueue::pause(Publication publication) {
    const std::weak_ptr<int> life = _life;
    co_await ready();
    if (life.expired() || !_usable() || !_holds(publication) || !publication->canPause()) {
        co_return;
    }
    // Set before the control is cancelled, because _classify keeps a paused status only if it is
    // already there.
    publication->status = PostPublishStatus::paused;
    publication->nextAttemptAt.reset();
    _cancelRunningAttempt(publication->key);
    auto writing = _persist();
    _notify();
    co_await std::move(writing);
}

QCoro::Task<void> PostPublishQueue::cancel(Publication publication) {
    const std::weak_ptr<int> life = _life;
    co_await ready();
    if (life.expired() || !_usable() || !_holds(publication)) {
        co_return;
    }
    if (publication->status == PostPublishStatus::published) {
        throw StateException("动态已发布，请在动态菜单中管理");
    }
    // The server may already have the post, so calling it cancelled could be untrue.
    if (publication->commitStarted) {
        throw StateException("动态已进入发布确认，当前不能再取消；确认结果后会自动更新");
    }
    if (publication->status == PostPublishStatus::cancelled) {
        co_return;
    }
    publication->status = PostPublishStatus::cancelled;
    publication->nextAttemptAt.reset();
    _cancelRunningAttempt(publication->key);
    auto writing = _persist();
    _notify();
    co_await std::move(writing);
}

QCoro::Task<void> PostPublishQueue::remove(Publication publication) {
    const std::weak_ptr<int> life = _life;
    co_await ready();
    if (life.expired() || !_usable() || !_holds(publication) ||
        (publication->status != PostPublishStatus::cancelled &&
         publication->status != PostPublishStatus::published)) {
        throw StateException("请先取消任务");
    }
    const QString key = publication->key;
    // A cancelled attempt may still be winding down and reading its drafts, which are deleted
    // below.
    co_await _waitForAttempt(key);
    if (life.expired()) {
        co_return;
    }
    if (publication->composerHandoffPending && _composerHandoff) {
        auto handing = _composerHandoff(publication);
        co_await std::move(handing);
        if (life.expired()) {
            co_return;
        }
    }
    // Looked up only now, because the list may have changed during the waits above.
    const auto at = std::find(_items.begin(), _items.end(), publication);
    if (at == _items.end()) {
        co_return;
    }
    const auto index = at - _items.begin();
    _items.erase(at);
    try {
        auto writing = _persist();
        co_await std::move(writing);
    } catch (...) {
        if (!life.expired() && !_holds(publication)) {
            // Puts the post back in its old place, or at the end if the list has become shorter:
            // index 2 in a list that now holds 1 item becomes position 1.
            _items.insert(_items.begin() + std::min<std::ptrdiff_t>(index, std::ssize(_items)), publication);
        }
        throw;
    }
    if (life.expired()) {
        co_return;
    }
    _notify();
    // The drafts go only after the removal is saved, so a row still in the stored index does not
    // lose its media.
    auto clearing = _clearDrafts(key);
    co_await std::move(clearing);
}

QCoro::Task<PostPublishQueue::Drafts> PostPublishQueue::mediaForPreview(Publication publication) {
    const std::weak_ptr<int> life = _life;
    co_await ready();
    // Unlike mediaForEditing, this returns an empty list instead of throwing, and it does not wait
    // for a running attempt.
    if (life.expired() || !_usable() || !_holds(publication) || !publication->isUnpublished()) {
        co_return Drafts{};
    }
    auto reading = _draftStore(publication->key)->read();
    co_return co_await std::move(reading);
}

void PostPublishQueue::dispose() {
    if (_disposed) {
        return;
    }
    // Set before the controls are cancelled, so _classify leaves the statuses as they were and the
    // posts can continue after the next start.
    _disposed = true;
    _retryTimer.reset();
    _progressTimer.reset();
    // Loops over a copy because cancel() may end an attempt on the spot, which erases its entry
    // from _controls.
    for (const auto& [key, control] : std::map(_controls)) {
        control->cancel();
    }
    _sender = {};
    _composerHandoff = {};
}

}  // namespace corvena::media

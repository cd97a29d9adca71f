/*
 * Keeps an account's outgoing attachments in an ordered list, writes that list to disk and sends
 * its items through the given sender. An item enters through enqueue, which stores its payload and
 * then the index before marking it ready; drain then runs two workers that take ready waiting
 * items until none is left. Restoring must finish before items are added, retried or sent, so
 * those paths first await the shared restored result. The coroutines hold a weak reference to
 * _life and test it after suspensions, because the queue may be destroyed while they wait. Index
 * writes go through one chain, so they land in order.
 */
#include "core/media/attachment_upload_queue.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <typeinfo>

#include "core/api/api_exceptions.h"
#include "core/api/media/media_digest.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/media/attachment_files.h"
#include "core/media/media_cache.h"
#include "core/storage/preferences_store.h"

namespace corvena::media {

using json::Json;
using namespace std::chrono_literals;

namespace {

// The index is one entry under the storage key, while payloads have an entry per medium, under
// that medium's own key. An album therefore has one payload entry for each part that is not
// file-backed.
const QString kIndexGroup = QStringLiteral("upload-index");
const QString kPayloadGroup = QStringLiteral("upload-queue");
// Counted from the latest progress report, since each report restarts the timer.
constexpr auto kProgressWriteDelay = 250ms;

// Runs a task nobody awaits. The task lives in this coroutine's frame until it ends, and whatever
// it throws is dropped here, so a failure the user should see must be recorded inside the task
// itself.
QCoro::Task<void> detached(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// The local failure's text for the user.
QString localErrorText(const std::exception_ptr& failure) {
    // Rethrowing is how the type behind an exception_ptr is found; the handlers then pick the
    // text. The two exception types with a user text of their own come before std::exception,
    // whose what() may be empty and then gives way to the general message.
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.message();
    } catch (const AttachmentEnqueueException& refused) {
        return refused.text();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        return text.isEmpty() ? QStringLiteral("本地文件操作失败，请重试") : text;
    } catch (...) {
        return QStringLiteral("本地文件操作失败，请重试");
    }
}

// Tells whether the same send may be tried again without the user. Transport failures qualify, and
// so do statuses that can pass with time: 503 and 429 give true, 404 gives false. A cancellation
// or a local error ends the attempts.
bool isRetryable(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::UploadCancelledException&) {
        return false;
    } catch (const api::ApiTransportException&) {
        return true;
    } catch (const api::ApiException& refused) {
        const int status = refused.statusCode();
        return status == 408 || status == 425 || status == 429 || status >= 500;
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::UploadCancelledException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Type name for the log. The exception is caught by reference, so typeid yields the thrown type
// rather than std::exception; the spelling of the name depends on the compiler.
const char* typeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return typeid(error).name();
    } catch (...) {
        return "unknown";
    }
}

}  // namespace

// Turns a failed send into the text shown on the item. The checks run from the most specific to
// the most general and the first match returns, so their order decides the wording. Failures that
// are neither API, transport nor state errors fall through to localErrorText.
QString AttachmentUploadQueue::describeUploadFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        const int status = refused.statusCode();
        const QString lower = refused.message().toLower();
        if (status == 401) {
            return QStringLiteral("登录已过期，请重新登录后重试");
        }
        // Tested before the size wording below, so a 413 whose message contains "exceeds" still
        // shows the server's own message.
        if (status == 413) {
            return refused.message();
        }
        // Matched on the message for the remaining statuses, 400 included. The needles must be
        // lower case because the message was lowered first.
        if (lower.contains(u"10 mib") || lower.contains(u"10 mb") || lower.contains(u"exceeds")) {
            return QStringLiteral("文件超过 10 MB，请压缩后重试");
        }
        if (status == 429) {
            return refused.message();
        }
        // From here on only a 400 is looked at in detail. A 500, for example, gives the general
        // text with 500 filled in.
        if (status != 400) {
            return QStringLiteral("服务器暂时无法接收文件（%1），附件和说明已保留").arg(status);
        }
        const struct {
            const char16_t* needle;
            const char* text;
        } rules[] = {{u"kind must", "服务器不支持此附件类型"},
                     {u"filename", "文件名不符合要求，请重命名后重试"},
                     {u"image must", "图片格式不受支持，请使用 PNG 或 JPEG"},
                     {u"video must", "视频格式不受支持，请使用 MP4、MOV 或 WebM"},
                     {u"not a video", "选择的内容不是有效视频"},
                     {u"empty attachment", "文件内容为空，请重新选择"}};
        // The first needle found wins. A 400 saying "Image must be PNG" is lowered, matches "image
        // must" and gives the picture format text; a message without a match gets the general
        // refusal below.
        for (const auto& rule : rules) {
            if (lower.contains(QString::fromUtf16(rule.needle))) {
                return QString::fromUtf8(rule.text);
            }
        }
        return QStringLiteral("服务器拒绝了这个文件，请检查文件格式后重试");
    } catch (const api::ApiTransportException&) {
        return QStringLiteral("网络连接中断，附件和说明已保留");
    } catch (const StateException& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return localErrorText(std::current_exception());
    }
}

AttachmentUploadQueue::AttachmentUploadQueue(PreferencesStore& preferences, QString storageKey,
                                             MediaCache& mediaCache, model::MediaHostRules hosts,
                                             OnSent onSent, Sender sender, VideoThumbnail videoThumbnail,
                                             std::unique_ptr<RecordSeal> seal, QObject* parent)
    : QObject(parent),
      _preferences(preferences),
      _storageKey(std::move(storageKey)),
      _mediaCache(mediaCache),
      _hosts(std::move(hosts)),
      _onSent(std::move(onSent)),
      _sender(std::move(sender)),
      _videoThumbnail(std::move(videoThumbnail)),
      _seal(std::move(seal)) {
    // Restoring starts here and goes on after the constructor returns. It has to come last, once
    // the members it reads are set. It does not start sending; items that read back as waiting go
    // out when a drain runs.
    detached(restore());
}

AttachmentUploadQueue::~AttachmentUploadQueue() {
    // Work still running sees the queue gone before its cancellation arrives,
    // so nothing is written: the index stays as the last write left it.
    _life.reset();
    dispose();
}

// --- Restore ---------------------------------------------------------------------------

QCoro::Task<void> AttachmentUploadQueue::restore() {
    // Both are local copies, so they can still be used after a suspension during which the queue
    // was destroyed.
    const std::weak_ptr<int> life = _life;
    const auto restored = _restored;
    try {
        std::optional<QString> text;
        auto reading = _mediaCache.get(kIndexGroup, _storageKey);
        const std::optional<QByteArray> cached = co_await std::move(reading);
        if (life.expired()) {
            restored->setValue(true);
            co_return;
        }
        // The cached index takes precedence; the copy in the preferences is read only when the
        // cache returned no value.
        if (cached) {
            text = QString::fromUtf8(*cached);
        } else if (const auto mirrored = _preferences.getString(_storageKey.toStdString())) {
            text = QString::fromStdString(*mirrored);
        }
        if (text) {
            const std::optional<Json> parsed = json::tryParse(text->toStdString());
            if (!parsed || !parsed->is_array()) {
                // Kept as it was, so that the next write does not lose it.
                _unreadRecords.push_back(Json(text->toStdString()));
                throw FormatException("发送队列索引无法读取");
            }
            const Json& records = *parsed;
            // Every readable record is listed; the others are kept as they were
            // so that the next write does not lose them.
            std::optional<QString> firstFailure;
            for (const Json& record : records) {
                std::optional<Json> readable = record;
                if (record.is_object() && record.contains("sealed")) {
                    // A sealed record that cannot be opened, or that arrives while there is no
                    // seal, yields nothing and is kept below in its sealed form.
                    readable = _seal ? openedUploadRecord(record, *_seal) : std::nullopt;
                }
                if (!readable) {
                    // Not ours to drop: the key may come back.
                    _unreadRecords.push_back(record);
                    continue;
                }
                try {
                    auto item = std::make_shared<AttachmentUploadItem>(
                        AttachmentUploadItem::fromJson(*readable, _hosts));
                    // Keys are unique in the list: of two records with the same key the first is
                    // kept. A restored item is ready at once, since its record is already on disk.
                    if (!find(item->key)) {
                        _ready.insert(item->key);
                        _items.push_back(std::move(item));
                    }
                } catch (...) {
                    _unreadRecords.push_back(record);
                    // One bad record does not stop the others. The user sees the first reason
                    // only, and the diagnostics count one failure for the whole restore.
                    if (!firstFailure) {
                        firstFailure = localErrorText(std::current_exception());
                    }
                }
            }
            if (firstFailure) {
                _lastError = QStringLiteral("发送队列恢复失败：") + *firstFailure;
                _mediaCache.diagnostics().count(QStringLiteral("upload.restoreFailure"));
            }
        }
        // Iterates over a copy because cancel may erase from the list while a payload loads. The
        // copied shared pointers also keep the items alive, and with them the raw medium pointers
        // used across the await.
        for (const Item& item : std::vector<Item>(_items)) {
            // A sent item needs its payload no more, and finishSent may already have removed it.
            if (item->status == AttachmentUploadStatus::sent) {
                continue;
            }
            for (AttachmentUploadItem* medium : item->media()) {
                if (medium->filePath || !medium->bytes.isEmpty()) {
                    continue;
                }
                auto loading = _mediaCache.get(kPayloadGroup, medium->key);
                const std::optional<QByteArray> payload = co_await std::move(loading);
                if (life.expired()) {
                    restored->setValue(true);
                    co_return;
                }
                // A payload of another size than recorded is not taken. The item stays listed
                // without bytes, and ensurePayload looks again before sending and reports the loss
                // if it still does not fit.
                if (payload && payload->size() == medium->recordedByteSize) {
                    medium->bytes = *payload;
                    medium->payloadStored = true;
                }
            }
        }
    } catch (...) {
        if (!life.expired()) {
            _lastError = QStringLiteral("发送队列恢复失败：") + localErrorText(std::current_exception());
            _mediaCache.diagnostics().count(QStringLiteral("upload.restoreFailure"));
        }
    }
    // Listeners hear of the restored list before those waiting on the result are released.
    if (!life.expired()) {
        notify();
    }
    restored->setValue(true);
}

QCoro::Task<void> AttachmentUploadQueue::waitRestored() {
    co_await api::AsyncResult<bool>::wait(_restored);
}

// --- Enqueue ---------------------------------------------------------------------------

QCoro::Task<void> AttachmentUploadQueue::enqueue(QString caption, QString chatId,
                                                 repository::AttachmentDraft draft, QString key,
                                                 std::optional<QString> replyToMessageId,
                                                 std::vector<repository::AttachmentDraft> album,
                                                 bool endToEnd) {
    // One at a time; a failure reaches its own caller only.
    auto running = _enqueues.run([this, caption, chatId, draft, key, replyToMessageId, album, endToEnd]() {
        return enqueueNow(caption, chatId, draft, key, replyToMessageId, album, endToEnd);
    });
    co_await std::move(running);
}

// Adds one message in a fixed order: validate and store each payload, write the index, then mark
// the key ready. A failure at any of these steps takes the item out again, so the caller gets
// either a stored item or an exception.
QCoro::Task<void> AttachmentUploadQueue::enqueueNow(QString caption, QString chatId,
                                                    repository::AttachmentDraft draft, QString key,
                                                    std::optional<QString> reply,
                                                    std::vector<repository::AttachmentDraft> album,
                                                    bool endToEnd) {
    const std::weak_ptr<int> life = _life;
    co_await waitRestored();
    if (life.expired() || _disposed) {
        throw StateException("当前账号发送队列已关闭，请重新进入聊天");
    }
    // Enqueuing a key that is already listed does nothing and succeeds, so repeating a call cannot
    // queue the message twice.
    if (find(key)) {
        co_return;
    }
    const auto itemFrom = [](const repository::AttachmentDraft& source) {
        AttachmentUploadItem built;
        built.name = source.name;
        built.kind = source.kind;
        // A draft with a path stays file-backed and carries no bytes, even if the draft holds
        // some. The size is recorded either way.
        built.bytes = source.path ? QByteArray() : source.bytes.value_or(QByteArray());
        built.filePath = source.path;
        built.durationSeconds = source.durationSeconds;
        built.recordedByteSize = source.size();
        return built;
    };
    auto item = std::make_shared<AttachmentUploadItem>(itemFrom(draft));
    item->key = key;
    item->chat = chatId;
    item->caption = caption;
    item->reply = reply;
    item->textsSealed = endToEnd;
    for (std::size_t index = 0; index < album.size(); ++index) {
        AttachmentUploadItem part = itemFrom(album[index]);
        // Parts need keys of their own for their payload entries: key "k" with two pictures gives
        // "k.part0" and "k.part1".
        part.key = key + QStringLiteral(".part") + QString::number(index);
        part.chat = chatId;
        item->parts.push_back(std::move(part));
    }

    // The cover frame is optional: if extraction fails or returns nothing, the video is queued
    // without one. StateException is passed on, because the closed-queue check inside throws it
    // and must end the enqueue.
    if (item->kind == u"video" && item->filePath && _videoThumbnail) {
        try {
            auto extracting = _videoThumbnail(*item->filePath, draft.videoCoverMs);
            const auto frame = co_await std::move(extracting);
            if (life.expired()) {
                throw StateException("当前账号发送队列已关闭，请重新进入聊天");
            }
            if (frame && !frame->isEmpty()) {
                item->thumbnail = frame;
            }
        } catch (const StateException&) {
            throw;
        } catch (...) {
        }
    }

    // Names the step in progress. It selects the message prefix and the diagnostics counter if
    // something throws, so it has to change before the work it describes.
    QString stage = QStringLiteral("payload_validation");
    std::exception_ptr failure;
    try {
        // An empty album means a single attachment and passes. One picture, six pictures, or a
        // video among pictures is refused.
        if (!album.empty() && (album.size() < 2 || album.size() > 5 ||
                               std::any_of(album.begin(), album.end(),
                                           [](const auto& drafted) { return drafted.kind != u"image"; }))) {
            throw StateException("相册必须包含2到5张图片");
        }
        // For an album this visits the parts and not the item around them, so the parts are what
        // is stored and checked.
        for (AttachmentUploadItem* medium : item->media()) {
            if (medium->byteSize() <= 0) {
                throw StateException("附件内容为空，请重新选择");
            }
            if (!medium->filePath) {
                stage = QStringLiteral("payload_cache_write");
                auto storing = _mediaCache.put(kPayloadGroup, medium->key, medium->bytes, true);
                co_await std::move(storing);
            } else {
                stage = QStringLiteral("staged_file_read");
                // The digest itself is not kept. The read is done so that a file that cannot be
                // digested fails here, before the message is listed.
                auto digesting = api::attachmentFileDigest(*medium->filePath, medium->byteSize());
                co_await std::move(digesting);
            }
            if (life.expired()) {
                throw StateException("当前账号发送队列已关闭，请重新进入聊天");
            }
            medium->payloadStored = true;
        }
        stage = QStringLiteral("queue_metadata_write");
        // The item must be in the list for persist to write it, but its key is not ready yet, so a
        // worker already running passes over it until the index is on disk.
        _items.push_back(item);
        co_await persist();
        if (life.expired()) {
            throw StateException("当前账号发送队列已关闭，请重新进入聊天");
        }
        // From this point a worker may take the item.
        _ready.insert(key);
        _lastError.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleanup stands outside the catch block because a coroutine cannot await inside a handler.
    if (failure) {
        if (life.expired()) {
            std::rethrow_exception(failure);
        }
        std::erase(_items, item);
        _ready.remove(key);
        // Each value given to stage needs an entry here, since at() throws for a missing one. A
        // single empty attachment gives the validation prefix followed by the empty-content text.
        static const std::map<QString, QString> prefixes = {
            {QStringLiteral("staged_file_read"), QStringLiteral("读取待发送文件失败")},
            {QStringLiteral("payload_cache_write"), QStringLiteral("保存待发送附件失败")},
            {QStringLiteral("queue_metadata_write"), QStringLiteral("保存发送队列失败")},
            {QStringLiteral("payload_validation"), QStringLiteral("附件校验失败")}};
        _lastError = prefixes.at(stage) + QStringLiteral("：") + localErrorText(failure);
        _mediaCache.diagnostics().count(QStringLiteral("upload.enqueueFailure.") + stage);
        qDebug().noquote() << "Corvena attachment enqueue failed: stage=" + stage +
                                  " type=" + typeOf(failure) + " kind=" + item->kind +
                                  " bytes=" + QString::number(draft.size());
        // Removes cache entries that may have been written before the failure; the file of a
        // file-backed medium is left in place. An error here is only counted, so the caller still
        // gets the original reason.
        for (AttachmentUploadItem* medium : item->media()) {
            try {
                auto removing = _mediaCache.remove(kPayloadGroup, medium->key);
                co_await std::move(removing);
            } catch (...) {
                _mediaCache.diagnostics().count(QStringLiteral("upload.enqueueCleanupFailure"));
            }
        }
        notify();
        throw AttachmentEnqueueException(*_lastError);
    }
    notify();
    startDrain();
}

// --- Draining --------------------------------------------------------------------------

void AttachmentUploadQueue::startDrain() {
    detached(drain());
}

// Runs the workers until no item is ready. A call during a running drain returns at once, and the
// workers of that drain find new items on their next pass through the list.
QCoro::Task<void> AttachmentUploadQueue::drain() {
    const std::weak_ptr<int> life = _life;
    co_await waitRestored();
    if (life.expired() || _draining || _disposed) {
        co_return;
    }
    _draining = true;
    notify();
    std::exception_ptr failure;
    try {
        // Both workers are started before the first is awaited, so two items can be in flight
        // together.
        auto first = worker();
        auto second = worker();
        co_await std::move(first);
        co_await std::move(second);
    } catch (...) {
        // Held back so that the draining flag is cleared before the error goes on; left set, it
        // would block later drains.
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    _draining = false;
    notify();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Takes items one after another, in list order, and carries each from waiting to sent, failed or
// cancelled. It ends when nothing is left to take or the queue is disposed.
QCoro::Task<void> AttachmentUploadQueue::worker() {
    const std::weak_ptr<int> life = _life;
    while (!_disposed) {
        Item item;
        // The search and the entry in _running below happen without a suspension between them, so
        // the two workers cannot choose the same item.
        for (const Item& candidate : _items) {
            if (candidate->status == AttachmentUploadStatus::waiting && _ready.contains(candidate->key) &&
                !_running.contains(candidate->key)) {
                item = candidate;
                break;
            }
        }
        if (!item) {
            co_return;
        }
        const QString key = item->key;
        const auto control = std::make_shared<api::UploadControl>();
        // Registered before the first await so that cancel and dispose can reach the upload from
        // its start.
        _running[key] = control;
        item->status = AttachmentUploadStatus::uploading;
        item->uploadedBytes = 0;
        notify();

        std::exception_ptr failure;
        int retries = 0;
        bool stopped = false;  // disposed while waiting to retry
        try {
            co_await ensurePayload(item, control.get());
            if (life.expired()) {
                co_return;
            }
            // Written before the sender runs, so the index already shows the item in progress;
            // such a record reads back as waiting.
            co_await persist();
            if (life.expired()) {
                co_return;
            }
            while (true) {
                std::exception_ptr attempt;
                try {
                    // The sender may report after the queue is gone, hence the check on life
                    // inside the callback.
                    auto sending = _sender(item, control.get(), [this, life, item](std::int64_t uploaded) {
                        if (!life.expired()) {
                            onProgress(item, uploaded);
                        }
                    });
                    co_await std::move(sending);
                } catch (...) {
                    attempt = std::current_exception();
                }
                if (life.expired()) {
                    co_return;
                }
                if (!attempt) {
                    break;
                }
                // A user's cancellation ends the attempts even if the error itself could be
                // retried. The rethrow leads to the common failure handling below.
                if (!isRetryable(attempt) || retries >= kRetries || control->isCancelled()) {
                    std::rethrow_exception(attempt);
                }
                ++retries;
                item->status = AttachmentUploadStatus::uploading;
                item->uploadedBytes = 0;
                item->error = QStringLiteral("网络波动，正在重试（%1/%2）").arg(retries).arg(kRetries);
                notify();
                // The pause grows with each retry: 500 ms before the first, 1000 ms before the
                // second. The bytes were reset above because the next attempt starts counting from
                // zero.
                co_await api::sleepUnlessCancelled(retries * 500ms, control.get());
                if (life.expired()) {
                    co_return;
                }
                if (_disposed) {
                    stopped = true;
                    break;
                }
                control->throwIfCancelled();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (life.expired()) {
            co_return;
        }
        // The queue was closed during the pause. The item is not marked failed; its status stays
        // uploading, so it can be sent after the next restore.
        if (stopped) {
            _running.erase(key);
            cancelProgressTimer(key);
            try {
                co_await persist();
            } catch (...) {
                if (!life.expired()) {
                    _lastError =
                        QStringLiteral("保存发送结果失败：") + localErrorText(std::current_exception());
                }
            }
            if (!life.expired()) {
                notify();
            }
            co_return;
        }

        bool delivered = !failure;
        if (failure) {
            if (isCancellation(failure)) {
                item->status = AttachmentUploadStatus::cancelled;
                item->error = QStringLiteral("已取消");
            } else if (item->status != AttachmentUploadStatus::cancelled) {
                if (item->messageId) {
                    // The server took the message before the failure.
                    delivered = true;
                } else {
                    item->status = AttachmentUploadStatus::failed;
                    item->error = describeUploadFailure(failure);
                    qDebug().noquote()
                        << "Corvena attachment send failed: type=" + QString::fromLatin1(typeOf(failure)) +
                               " error=" + localErrorText(failure);
                }
            }
        }
        if (delivered) {
            // The key is still in _running here, which keeps dropOldSentItems from erasing the
            // item that is being finished.
            co_await finishSent(item);
            if (life.expired()) {
                co_return;
            }
        }
        _running.erase(key);
        cancelProgressTimer(key);
        // A failed write is noted in _lastError and the worker goes on to the next item. The
        // pending progress timer was dropped just before, since this write covers its state.
        try {
            co_await persist();
        } catch (...) {
            if (!life.expired()) {
                _lastError = QStringLiteral("保存发送结果失败：") + localErrorText(std::current_exception());
            }
        }
        if (life.expired()) {
            co_return;
        }
        notify();
    }
}

// Marks the item sent, then writes the index, tells the owner and removes the payload, in that
// order. The payload goes last so that the index does not list an unsent item whose payload is
// already deleted. A throw skips the remaining steps and is counted, but the item stays sent.
QCoro::Task<void> AttachmentUploadQueue::finishSent(Item item) {
    const std::weak_ptr<int> life = _life;
    item->uploadedBytes = item->byteSize();
    item->status = AttachmentUploadStatus::sent;
    item->error.reset();
    try {
        dropOldSentItems();
        co_await persist();
        if (life.expired()) {
            co_return;
        }
        if (_onSent) {
            co_await _onSent(item->chat, item->key);
        }
        if (life.expired()) {
            co_return;
        }
        co_await removePayload(item);
    } catch (...) {
        if (!life.expired()) {
            _mediaCache.diagnostics().count(QStringLiteral("upload.sentCleanupFailure"));
        }
    }
}

// Keeps the list from growing with finished messages by erasing sent items from the front. With
// two more than kKeptSentItems, the first two that are not running go. Running ones count towards
// the total but are passed over.
void AttachmentUploadQueue::dropOldSentItems() {
    int sent = 0;
    for (const Item& held : _items) {
        sent += held->status == AttachmentUploadStatus::sent ? 1 : 0;
    }
    for (auto it = _items.begin(); it != _items.end() && sent > kKeptSentItems;) {
        if ((*it)->status == AttachmentUploadStatus::sent && !_running.contains((*it)->key)) {
            _ready.remove((*it)->key);
            it = _items.erase(it);
            --sent;
        } else {
            ++it;
        }
    }
}

void AttachmentUploadQueue::onProgress(const Item& item, std::int64_t uploaded) {
    // Keeps reports within the item's size: for 1000 bytes, a report of 1200 becomes 1000.
    // Reaching the full size moves the item from uploading to sending.
    const std::int64_t clamped = std::clamp<std::int64_t>(uploaded, 0, item->byteSize());
    const auto before = std::make_pair(item->uploadedBytes, item->status);
    item->uploadedBytes = clamped;
    if (clamped >= item->byteSize() && item->status == AttachmentUploadStatus::uploading) {
        item->status = AttachmentUploadStatus::sending;
    }
    // Repeated reports of the same value do not signal a change, though they still restart the
    // write timer.
    if (before != std::make_pair(item->uploadedBytes, item->status)) {
        notify();
    }
    // Drops the earlier timer so that a burst of reports ends in one index write instead of one
    // for each report.
    cancelProgressTimer(item->key);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    _progressTimers[item->key] = timer;
    const QString key = item->key;
    connect(timer, &QTimer::timeout, this, [this, key, timer] {
        // Erases the entry only if it still belongs to this timer, so that a newer timer under the
        // same key keeps its place.
        if (const auto held = _progressTimers.find(key);
            held != _progressTimers.end() && held->second == timer) {
            _progressTimers.erase(held);
        }
        timer->deleteLater();
        detached(persist());
    });
    timer->start(kProgressWriteDelay);
}

void AttachmentUploadQueue::cancelProgressTimer(const QString& key) {
    if (const auto held = _progressTimers.find(key); held != _progressTimers.end()) {
        held->second->stop();
        held->second->deleteLater();
        _progressTimers.erase(held);
    }
}

// --- Payloads --------------------------------------------------------------------------

QCoro::Task<void> AttachmentUploadQueue::ensurePayload(Item item, api::UploadControl* control) {
    const std::weak_ptr<int> life = _life;
    for (AttachmentUploadItem* medium : item->media()) {
        if (!medium->filePath) {
            if (medium->bytes.isEmpty()) {
                auto loading = _mediaCache.get(kPayloadGroup, medium->key);
                const std::optional<QByteArray> payload = co_await std::move(loading);
                if (life.expired()) {
                    throw api::UploadCancelledException();
                }
                // The recorded size must match exactly; a missing or different payload fails the
                // item and asks the user to choose the file again.
                if (!payload || payload->size() != medium->recordedByteSize) {
                    throw StateException("待发送文件已丢失，请重新选择文件发送");
                }
                medium->bytes = *payload;
                medium->payloadStored = true;
            } else if (!medium->payloadStored) {
                auto storing = _mediaCache.put(kPayloadGroup, medium->key, medium->bytes, true);
                co_await std::move(storing);
                if (life.expired()) {
                    throw api::UploadCancelledException();
                }
                medium->payloadStored = true;
            }
            medium->recordedByteSize = medium->bytes.size();
        } else {
            auto digesting = api::attachmentFileDigest(*medium->filePath, medium->byteSize(), control);
            co_await std::move(digesting);
            if (life.expired()) {
                throw api::UploadCancelledException();
            }
            medium->payloadStored = true;
        }
    }
}

// Deletes the staged file of a file-backed medium and the cache entry of any other. The item is
// taken by value, so it outlives its removal from the list.
QCoro::Task<void> AttachmentUploadQueue::removePayload(Item item) {
    for (AttachmentUploadItem* medium : item->media()) {
        if (medium->filePath) {
            AttachmentFiles::removeAttachmentFile(*medium->filePath);
        } else {
            auto removing = _mediaCache.remove(kPayloadGroup, medium->key);
            co_await std::move(removing);
        }
    }
}

// --- Cancel, retry and checkpoints -----------------------------------------------------

void AttachmentUploadQueue::cancel(const QString& key) {
    const Item item = find(key);
    if (_disposed || !item) {
        return;
    }
    if (const auto running = _running.find(key); running != _running.end()) {
        running->second->cancel();
        item->status = AttachmentUploadStatus::cancelled;
        item->error = QStringLiteral("已取消");
        detached(persist());
        notify();
        return;
    }
    if (item->status == AttachmentUploadStatus::waiting || item->status == AttachmentUploadStatus::failed ||
        item->status == AttachmentUploadStatus::cancelled) {
        std::erase(_items, item);
        _ready.remove(key);
        detached(persist());
        detached(removePayload(item));
        notify();
    }
}

// Puts a failed or cancelled item back to waiting and starts a drain. Other states, unknown keys
// and items still running are ignored. The key needs no new entry in _ready, because it stays
// there as long as the item is listed.
QCoro::Task<void> AttachmentUploadQueue::retryItem(QString key) {
    const std::weak_ptr<int> life = _life;
    co_await waitRestored();
    if (life.expired() || _disposed) {
        co_return;
    }
    const Item item = find(key);
    if (!item || _running.contains(key) ||
        (item->status != AttachmentUploadStatus::failed &&
         item->status != AttachmentUploadStatus::cancelled)) {
        co_return;
    }
    item->status = AttachmentUploadStatus::waiting;
    item->error.reset();
    item->uploadedBytes = 0;
    std::exception_ptr failure;
    try {
        co_await ensurePayload(item, nullptr);
        co_await persist();
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    // Back to failed with the reason, so the user can try again. This write is detached, so an
    // error in it changes nothing here.
    if (failure) {
        item->status = AttachmentUploadStatus::failed;
        item->error = describeUploadFailure(failure);
        detached(persist());
        notify();
        co_return;
    }
    notify();
    startDrain();
}

// Writes the index in the middle of a send. It throws a cancellation when the queue is closed or
// the item is no longer listed, which stops a caller from going on; a failed write also reaches
// the caller.
QCoro::Task<void> AttachmentUploadQueue::checkpoint(QString key) {
    if (_disposed || !find(key)) {
        throw api::UploadCancelledException();
    }
    const std::weak_ptr<int> life = _life;
    co_await persist();
    if (!life.expired()) {
        notify();
    }
}

// --- Reading and writing ---------------------------------------------------------------

QList<AttachmentUploadItem> AttachmentUploadQueue::itemsFor(const QString& chatId) const {
    QList<AttachmentUploadItem> list;
    for (const Item& item : _items) {
        if (item->chat == chatId) {
            list << *item;
        }
    }
    return list;
}

std::optional<AttachmentUploadItem> AttachmentUploadQueue::item(const QString& key) const {
    const Item held = find(key);
    return held ? std::optional<AttachmentUploadItem>(*held) : std::nullopt;
}

AttachmentUploadQueue::Item AttachmentUploadQueue::find(const QString& key) const {
    const auto found =
        std::find_if(_items.begin(), _items.end(), [&key](const Item& item) { return item->key == key; });
    return found == _items.end() ? nullptr : *found;
}

// Writes the whole list. The text is built before the first suspension, so it shows one consistent
// moment even if items change while the write waits its turn.
QCoro::Task<void> AttachmentUploadQueue::persist() {
    Json records = Json::array();
    for (const Item& item : _items) {
        // Once encrypted, always sealed.
        item->textsSealed = item->textsSealed || item->e2ee;
        Json record = item->toJson();
        if (item->textsSealed) {
            std::optional<Json> sealed = _seal ? sealedUploadRecord(std::move(record), *_seal) : std::nullopt;
            // A message whose texts must be sealed is not written in the clear. Without a usable
            // seal the entire write fails, including the records of other items, and the stored
            // index stays as it was.
            if (!sealed) {
                throw StorageException("待发送消息保存失败");
            }
            record = std::move(*sealed);
        }
        records.push_back(std::move(record));
    }
    // Records that could not be read go back unchanged after the readable ones.
    for (const Json& unread : _unreadRecords) {
        records.push_back(unread);
    }
    const QByteArray text = QByteArray::fromStdString(records.dump());
    // Writes land in the order they were asked for; each holds the list of its time.
    auto writing = _writes.run([this, text, life = std::weak_ptr<int>(_life)]() -> QCoro::Task<void> {
        // The queue may be destroyed before this turn comes. An empty task then keeps the chain
        // going without touching the members.
        if (life.expired()) {
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return writeIndex(text);
    });
    co_await std::move(writing);
}

// The cache entry is the main copy, so an error there fails the write. The preferences copy is a
// fallback for restore, and its failure is only counted.
QCoro::Task<void> AttachmentUploadQueue::writeIndex(QByteArray text) {
    const std::weak_ptr<int> life = _life;
    auto storing = _mediaCache.put(kIndexGroup, _storageKey, text, true);
    co_await std::move(storing);
    if (life.expired()) {
        co_return;
    }
    bool mirrored = false;
    try {
        mirrored = _preferences.set(_storageKey.toStdString(), Json(text.toStdString()));
    } catch (...) {
    }
    if (!mirrored) {
        _mediaCache.diagnostics().count(QStringLiteral("upload.preferenceMirrorFailure"));
    }
}

// Waits for index writes already asked for by putting an empty task at the end of the same chain.
// It does not start a write, so a progress timer still running is not covered, and errors are
// swallowed.
QCoro::Task<void> AttachmentUploadQueue::flush() {
    const std::weak_ptr<int> life = _life;
    co_await waitRestored();
    if (life.expired()) {
        co_return;
    }
    try {
        auto waiting = _writes.run([]() -> QCoro::Task<void> { co_return; });
        co_await std::move(waiting);
    } catch (...) {
    }
}

// The revision rises even after disposal, while the signal stops.
void AttachmentUploadQueue::notify() {
    ++_revision;
    if (!_disposed) {
        emit changed();
    }
}

// Closes the queue without touching the stored items; a second call does nothing. The flag is set
// first so that code reacting to the cancellations already finds the queue closed. Pending
// progress writes are dropped with their timers.
void AttachmentUploadQueue::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    for (auto& [key, control] : _running) {
        control->cancel();
    }
    for (auto& [key, timer] : _progressTimers) {
        timer->stop();
        timer->deleteLater();
    }
    _progressTimers.clear();
}

}  // namespace corvena::media

#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/api/async_result.h"
#include "core/base/json_reader.h"
#include "core/base/serial_queue.h"
#include "core/media/attachment_upload_item.h"
#include "core/model/attachment_draft.h"
#include "core/model/cos_media_url.h"
#include "core/storage/record_seal.h"

class QTimer;

namespace corvena {
class PreferencesStore;
}

namespace corvena::api {
class UploadControl;
}

namespace corvena::media {

class MediaCache;

// A failed enqueue; the text is the queue's lastError, shown as it is.
class AttachmentEnqueueException : public std::runtime_error {
public:
    explicit AttachmentEnqueueException(const QString& text)
        : std::runtime_error(text.toStdString()), _text(text) {}
    const QString& text() const { return _text; }

private:
    QString _text;
};

// The account's durable queue of outgoing chat attachments: single files
// and image albums. The index lives in the media cache group "upload-index"
// and is mirrored in the preferences; in-memory payloads are kept in the
// group "upload-queue", staged files stay where they are. Two workers send
// waiting items through the repository's sender, retrying transient
// failures twice; an item keeps its idempotency key across restarts, so a
// resumed send skips what the server already holds. Sent items stay listed
// (the newest 20), then leave the index. The texts of an item for an
// end-to-end chat are written only sealed; a sealed record that does not
// open (key missing, damaged blob) is kept as it is.
class AttachmentUploadQueue : public QObject {
    Q_OBJECT

public:
    using Item = std::shared_ptr<AttachmentUploadItem>;
    // The total bytes uploaded so far for the whole item.
    using Progress = std::function<void(std::int64_t)>;
    using Sender =
        std::function<QCoro::Task<void>(Item item, api::UploadControl* control, Progress progress)>;
    // Run once an item became sent: (chat id, send key).
    using OnSent = std::function<QCoro::Task<void>(QString chatId, QString sendKey)>;
    // A video file's preview frame for the pending bubble, or none; the frame
    // at the draft's cover position when it has one.
    using VideoThumbnail = std::function<QCoro::Task<std::optional<QByteArray>>(
        QString path, std::optional<std::int64_t> coverMs)>;

    static constexpr int kWorkers = 2;
    static constexpr int kRetries = 2;
    static constexpr int kKeptSentItems = 20;

    AttachmentUploadQueue(PreferencesStore& preferences, QString storageKey, MediaCache& mediaCache,
                          model::MediaHostRules hosts, OnSent onSent, Sender sender,
                          VideoThumbnail videoThumbnail = {}, std::unique_ptr<RecordSeal> seal = {},
                          QObject* parent = nullptr);
    ~AttachmentUploadQueue() override;

    const QString& storageKey() const { return _storageKey; }
    bool isDisposed() const { return _disposed; }

    // Queues one send of `draft`, or an album of `album` (2 to 5 images,
    // `draft` its first); `endToEnd` when the send is pinned to end-to-end
    // encryption. The same key twice queues once. Throws
    // AttachmentEnqueueException with lastError, or StateException after dispose.
    QCoro::Task<void> enqueue(QString caption, QString chatId, repository::AttachmentDraft draft, QString key,
                              std::optional<QString> replyToMessageId,
                              std::vector<repository::AttachmentDraft> album = {}, bool endToEnd = false);
    // Starts the workers (the repository asks once its chats are loaded).
    QCoro::Task<void> drain();
    // A running item is cancelled (it stays listed); a waiting, failed or
    // cancelled one is removed with its payload. A sent one stays.
    void cancel(const QString& key);
    // Queues a failed or cancelled item again.
    QCoro::Task<void> retryItem(QString key);
    // Saves the item's progress; UploadCancelledException once the item is
    // gone or the queue disposed.
    QCoro::Task<void> checkpoint(QString key);

    QList<AttachmentUploadItem> itemsFor(const QString& chatId) const;
    std::optional<AttachmentUploadItem> item(const QString& key) const;
    int revision() const { return _revision; }
    const std::optional<QString>& lastError() const { return _lastError; }
    std::optional<QString> persistenceError() const { return _lastError; }
    bool isDraining() const { return _draining; }

    // Completes when the restore and every index write asked for so far are done.
    QCoro::Task<void> flush();
    void dispose();

    // The failure's user-facing text.
    static QString describeUploadFailure(const std::exception_ptr& failure);

signals:
    void changed();

private:
    QCoro::Task<void> restore();
    QCoro::Task<void> waitRestored();
    QCoro::Task<void> enqueueNow(QString caption, QString chatId, repository::AttachmentDraft draft,
                                 QString key, std::optional<QString> reply,
                                 std::vector<repository::AttachmentDraft> album, bool endToEnd);
    QCoro::Task<void> worker();
    QCoro::Task<void> ensurePayload(Item item, api::UploadControl* control);
    QCoro::Task<void> removePayload(Item item);
    QCoro::Task<void> finishSent(Item item);
    // Writes the index as it is now, after the writes asked for before.
    QCoro::Task<void> persist();
    QCoro::Task<void> writeIndex(QByteArray text);
    void onProgress(const Item& item, std::int64_t uploaded);
    void cancelProgressTimer(const QString& key);
    void dropOldSentItems();
    void startDrain();
    Item find(const QString& key) const;
    void notify();

    PreferencesStore& _preferences;
    QString _storageKey;
    MediaCache& _mediaCache;
    model::MediaHostRules _hosts;
    OnSent _onSent;
    Sender _sender;
    VideoThumbnail _videoThumbnail;
    std::unique_ptr<RecordSeal> _seal;

    std::vector<Item> _items;
    // Stored records that could not be read, written back as they were.
    std::vector<json::Json> _unreadRecords;
    std::map<QString, std::shared_ptr<api::UploadControl>> _running;
    std::map<QString, QTimer*> _progressTimers;
    QSet<QString> _ready;
    SerialQueue _writes;
    SerialQueue _enqueues;
    std::shared_ptr<api::AsyncResult<bool>> _restored = std::make_shared<api::AsyncResult<bool>>();
    bool _draining = false;
    bool _disposed = false;
    std::optional<QString> _lastError;
    int _revision = 0;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::media

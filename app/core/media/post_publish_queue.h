#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/base/serial_queue.h"
#include "core/media/post_publication.h"
#include "core/model/attachment_draft.h"
#include "core/model/repository_records.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::api {
class UploadControl;
}

namespace corvena::media {

class MediaCache;
class PostMediaDraftStore;

// The text of a failure for the user: the server's message, the text of a
// state or argument error, or a fixed sentence.
QString describePostQueueFailure(const std::exception_ptr& failure);

// What decides time in the queue; tests move both.
struct PostPublishQueueOptions {
    std::shared_ptr<const Clock> clock = Clock::system();
    std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
};

// The account's durable queue of posts waiting to be published. A post is
// stored at once with its media, then published one at a time through the
// repository's sender. Transient failures wait 5 s, doubling up to 120 s; a
// publication whose create request may have reached the server is only
// confirmed afterwards, by repeating that request under the same key. The
// list lives in the media cache group "upload-index" and is mirrored in the
// preferences (the cache copy wins); each publication's media live in its
// own draft store. Publications are compared by identity.
class PostPublishQueue : public QObject {
    Q_OBJECT

public:
    using Publication = std::shared_ptr<PostPublication>;
    using Drafts = std::vector<repository::AttachmentDraft>;
    using DraftStoreFactory =
        std::function<std::shared_ptr<PostMediaDraftStore>(const QString& publicationKey)>;
    // Clears the composer draft the publication came from, when that
    // composer session is still the current one.
    using Handoff = std::function<QCoro::Task<void>(Publication publication)>;
    using OnProgress = std::function<void(const repository::PostPublishProgress&)>;
    // Called with the uploaded media ids right before the create request.
    using BeforePublish = std::function<QCoro::Task<void>(QStringList mediaIds)>;
    // Uploads the drafts and creates the post under the publication's key.
    using Sender =
        std::function<QCoro::Task<void>(Publication publication, Drafts drafts, api::UploadControl* control,
                                        OnProgress onProgress, BeforePublish beforePublish)>;

    using Options = PostPublishQueueOptions;

    static constexpr int kMaxUnpublished = 10;
    static constexpr int kKeptPublications = 20;
    static constexpr int kMaxStoredRows = 30;
    static constexpr std::chrono::seconds kRetryCeiling{120};
    static constexpr std::chrono::seconds kConfirmDelay{30};
    static constexpr std::chrono::seconds kRecoveryQuiet{5};
    static constexpr std::chrono::milliseconds kProgressDelay{150};

    PostPublishQueue(MediaCache& mediaCache, QString draftPrefix, DraftStoreFactory draftStoreFor,
                     PreferencesStore& preferences, Handoff composerHandoff, Sender sender,
                     QString storageKey, Options options = {}, QObject* parent = nullptr);
    ~PostPublishQueue() override;

    const QString& storageKey() const { return _storageKey; }
    const QString& draftPrefix() const { return _draftPrefix; }
    bool isDisposed() const { return _disposed; }
    bool isRestoring() const { return _restoring; }
    bool restoreFailed() const { return _restoreFailed; }
    const std::optional<QString>& notice() const { return _notice; }

    // Completes when the running restore has ended (it never fails).
    QCoro::Task<void> ready();
    // Publications not yet published, in queue order; none after a failed restore.
    std::vector<Publication> visibleItems() const;
    // Every publication, published ones included.
    std::vector<Publication> items() const { return _items; }
    bool hasRetainedMedia() const;
    // The back-off after `attempts` runs: 5, 10, 20, 40, 80, then 120 s.
    static std::chrono::seconds backoff(int attempts);

    // Trims the body and queues the post with its media, or answers the
    // unpublished publication of the same text and media.
    QCoro::Task<Publication> enqueue(QString body, Drafts media, std::optional<QString> composerSession,
                                     QString replyPolicy, QString visibility);
    QCoro::Task<Drafts> mediaForPreview(Publication publication);
    QCoro::Task<Drafts> mediaForEditing(Publication publication);
    QCoro::Task<void> acknowledgeComposerHandoff(Publication publication);
    QCoro::Task<void> resume(Publication publication);
    QCoro::Task<void> pause(Publication publication);
    QCoro::Task<void> cancel(Publication publication);
    QCoro::Task<void> remove(Publication publication);
    QCoro::Task<void> retryRestore();
    // Requests work again: waiting retries are due at once.
    void networkRecovered();
    // Completes when every enqueue and queue write asked for so far has ended.
    QCoro::Task<void> flush();
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> _restore();
    QCoro::Task<void> _restoreSteps();
    QCoro::Task<void> _startAfterReady();
    // Writes the queue as it is now, after the writes asked for before.
    QCoro::Task<void> _persist();
    QCoro::Task<Publication> _enqueue(QString body, Drafts media, std::optional<QString> composerSession,
                                      QString replyPolicy, QString visibility);
    void _kick();
    QCoro::Task<void> _drain();
    QCoro::Task<void> _attempt(Publication publication);
    // Settles a failed attempt's status; rethrows nothing.
    void _classify(const Publication& publication, const std::exception_ptr& failure);
    void _onProgress(const Publication& publication, const std::shared_ptr<api::UploadControl>& control,
                     const repository::PostPublishProgress& progress);
    QCoro::Task<void> _beforePublish(Publication publication, std::shared_ptr<api::UploadControl> control,
                                     QStringList ids);
    QCoro::Task<void> _clearDrafts(QString key);
    QCoro::Task<void> _waitForAttempt(QString key);
    // Cancels the upload of the attempt running for `key`, if there is one.
    void _cancelRunningAttempt(const QString& key);
    void _scheduleRetry();
    void _notify();
    void _scheduleProgressNotice();
    bool _usable() const;
    bool _holds(const Publication& publication) const;
    std::shared_ptr<PostMediaDraftStore> _draftStore(const QString& key) const;

    MediaCache& _mediaCache;
    QString _draftPrefix;
    DraftStoreFactory _draftStoreFor;
    PreferencesStore& _preferences;
    Handoff _composerHandoff;
    Sender _sender;
    QString _storageKey;
    Options _options;

    std::vector<Publication> _items;
    std::map<QString, std::shared_ptr<api::UploadControl>> _controls;
    std::map<QString, std::shared_ptr<api::AsyncResult<bool>>> _attempts;
    std::shared_ptr<api::AsyncResult<bool>> _ready;
    SerialQueue _writes;
    SerialQueue _enqueues;
    std::unique_ptr<api::TimerHandle> _retryTimer;
    std::unique_ptr<api::TimerHandle> _progressTimer;
    bool _disposed = false;
    bool _draining = false;
    bool _restoring = true;
    bool _restoreFailed = false;
    std::optional<QString> _notice;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::media

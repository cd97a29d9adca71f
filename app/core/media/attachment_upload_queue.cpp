#include "core/media/attachment_upload_queue.h"

#include "core/base/service_unavailable.h"

namespace corvena::media {

AttachmentUploadQueue::AttachmentUploadQueue(PreferencesStore& preferences, QString storageKey,
                                             MediaCache& mediaCache, Release release, Sender sender,
                                             QObject* parent)
    : QObject(parent),
      _preferences(preferences),
      _storageKey(std::move(storageKey)),
      _mediaCache(mediaCache),
      _release(std::move(release)),
      _sender(std::move(sender)) {}

QCoro::Task<void> AttachmentUploadQueue::enqueue(QString, QString, repository::AttachmentDraft, QString,
                                                 std::optional<QString>,
                                                 std::vector<repository::AttachmentDraft>) {
    throw ServiceUnavailableException("AttachmentUploadQueue", "enqueue");
    co_return;
}

QCoro::Task<void> AttachmentUploadQueue::flush() {
    co_return;
}

void AttachmentUploadQueue::dispose() {
    _disposed = true;
    _sender = {};
    _release = {};
}

}  // namespace corvena::media

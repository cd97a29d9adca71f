#include "core/media/post_publish_queue.h"

#include "core/base/service_unavailable.h"

namespace corvena::media {

PostPublishQueue::PostPublishQueue(MediaCache& mediaCache, QString draftPrefix, DraftStoreFactory draftStore,
                                   PreferencesStore& preferences, Handoff composerHandoff, Sender sender,
                                   QString storageKey, QObject* parent)
    : QObject(parent),
      _mediaCache(mediaCache),
      _draftPrefix(std::move(draftPrefix)),
      _draftStore(std::move(draftStore)),
      _preferences(preferences),
      _composerHandoff(std::move(composerHandoff)),
      _sender(std::move(sender)),
      _storageKey(std::move(storageKey)) {}

void PostPublishQueue::networkRecovered() {
    throw ServiceUnavailableException("PostPublishQueue", "networkRecovered");
}

QCoro::Task<void> PostPublishQueue::flush() {
    co_return;
}

void PostPublishQueue::dispose() {
    _disposed = true;
    _sender = {};
    _composerHandoff = {};
    _draftStore = {};
}

}  // namespace corvena::media

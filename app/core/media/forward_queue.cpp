#include "core/media/forward_queue.h"

#include "core/base/service_unavailable.h"

namespace corvena::media {

ForwardQueue::ForwardQueue(PreferencesStore& preferences, QString storageKey, Sender sender, QObject* parent)
    : QObject(parent),
      _preferences(preferences),
      _storageKey(std::move(storageKey)),
      _sender(std::move(sender)) {}

void ForwardQueue::resume() {
    throw ServiceUnavailableException("ForwardQueue", "resume");
}

QCoro::Task<void> ForwardQueue::flush() {
    co_return;
}

void ForwardQueue::dispose() {
    _disposed = true;
    _sender = {};
}

}  // namespace corvena::media

#include "core/media/post_media_draft_store.h"

#include "core/base/service_unavailable.h"

namespace corvena::media {

PostMediaDraftStore::PostMediaDraftStore(PreferencesStore& preferences, MediaCache& mediaCache,
                                         QString indexKey, RelatedKeys relatedKeys)
    : _preferences(preferences),
      _mediaCache(mediaCache),
      _indexKey(std::move(indexKey)),
      _relatedKeys(std::move(relatedKeys)) {}

QCoro::Task<void> PostMediaDraftStore::write(std::vector<repository::AttachmentDraft>) {
    throw ServiceUnavailableException("PostMediaDraftStore", "write");
    co_return;
}

QCoro::Task<std::vector<repository::AttachmentDraft>> PostMediaDraftStore::read() {
    throw ServiceUnavailableException("PostMediaDraftStore", "read");
    co_return {};
}

QCoro::Task<void> PostMediaDraftStore::writeChain() {
    co_return;
}

}  // namespace corvena::media

/*
 * Holds the preferences, media cache and index keys for post drafts. Writing and reading drafts
 * both end in ServiceUnavailableException, and writeChain finishes at once without touching
 * anything.
 */
#include "core/repo/services/post_media_draft_store.h"

#include "core/repo/services/service_unavailable.h"

namespace corvena::repository {

PostMediaDraftStore::PostMediaDraftStore(PreferencesStore& preferences, MediaCache& mediaCache,
                                         QString indexKey, RelatedKeys relatedKeys)
    : _preferences(preferences),
      _mediaCache(mediaCache),
      _indexKey(std::move(indexKey)),
      _relatedKeys(std::move(relatedKeys)) {}

QCoro::Task<void> PostMediaDraftStore::write(std::vector<AttachmentDraft>) {
    throw ServiceUnavailableException("PostMediaDraftStore", "write");
    co_return;
}

QCoro::Task<std::vector<AttachmentDraft>> PostMediaDraftStore::read() {
    throw ServiceUnavailableException("PostMediaDraftStore", "read");
    // Makes this a coroutine, so the exception is delivered through the task.
    co_return {};
}

QCoro::Task<void> PostMediaDraftStore::writeChain() {
    co_return;
}

}  // namespace corvena::repository

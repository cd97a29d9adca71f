/*
 * Makes changed copies of a draft and leaves the source as it was.
 */
#include "core/model/attachment_draft.h"

#include <stdexcept>

namespace corvena::repository {

AttachmentDraft AttachmentDraft::sameForm() const {
    AttachmentDraft copy = *this;
    if (path) {
        // Once the bytes are gone, size() on the copy depends on this value.
        copy.byteSize = size();
        copy.bytes.reset();
    }
    return copy;
}

AttachmentDraft AttachmentDraft::withOriginal(const AttachmentDraft& edited) const {
    if (edited.kind != kind) {
        throw std::invalid_argument("媒体编辑不能改变附件类型");
    }
    AttachmentDraft copy = sameForm();
    // Keeps the chain one step deep: after A, B and C, the original of C is A.
    copy.original = edited.original ? edited.original : std::make_shared<const AttachmentDraft>(edited);
    return copy;
}

AttachmentDraft AttachmentDraft::withVideoCover(std::int64_t coverMs) const {
    AttachmentDraft copy = sameForm();
    copy.videoCoverMs = coverMs;
    return copy;
}

}  // namespace corvena::repository

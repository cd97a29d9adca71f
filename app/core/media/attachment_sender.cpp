/*
 * Tells an album from single sends by count and kind: one image, six images or a mix gives false.
 */
#include "core/media/attachment_sender.h"

#include <algorithm>

namespace corvena::media {

bool sendsAsAlbum(const std::vector<repository::AttachmentDraft>& drafts) {
    return drafts.size() >= 2 && drafts.size() <= 5 &&
           std::all_of(drafts.begin(), drafts.end(),
                       [](const auto& draft) { return draft.kind == u"image"; });
}

}  // namespace corvena::media

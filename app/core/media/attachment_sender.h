#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/model/attachment_draft.h"

namespace corvena::media {

// Where the chat page hands attachments it has confirmed: the preview's
// drafts and caption, and recorded voice messages.
class AttachmentSender {
public:
    virtual ~AttachmentSender() = default;
    // Whether anything takes attachments now; when not, the page tells the
    // user instead of sending.
    virtual bool available() const = 0;
    // Two to five images go as one album; anything else one by one, the
    // caption with the first only. Stops at the first failure.
    virtual QCoro::Task<void> send(QString chatId, std::vector<repository::AttachmentDraft> drafts,
                                   QString caption, std::optional<QString> replyToMessageId) = 0;
};

// True when the drafts go as one album.
bool sendsAsAlbum(const std::vector<repository::AttachmentDraft>& drafts);

}  // namespace corvena::media

#pragma once

#include <QImage>
#include <QUrl>

#include "core/model/attachment_draft.h"

namespace corvena::ui {

// A picture picked for a group's avatar: the file's bytes when it is a PNG or
// JPEG of at most 10 MiB. Throws FormatException otherwise.
repository::AttachmentDraft readGroupAvatar(const QUrl& file);
// Whether the bytes are a PNG or a JPEG.
bool isGroupAvatarImage(const repository::AttachmentDraft& draft);
// The picture decoded, at most `side` pixels on its longer side.
QImage avatarPicture(const repository::AttachmentDraft& draft, int side = 256);

}  // namespace corvena::ui

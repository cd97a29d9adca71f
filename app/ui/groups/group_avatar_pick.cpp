/*
 * Reads a local picture into an attachment draft and decodes such a draft for display. The type is
 * judged from the leading bytes, so the file's extension plays no part, and a matching signature
 * doesn't prove that the picture decodes.
 */
#include "ui/groups/group_avatar_pick.h"

#include <QFile>
#include <QFileInfo>

#include "core/base/errors.h"

namespace corvena::ui {

bool isGroupAvatarImage(const repository::AttachmentDraft& draft) {
    if (!draft.bytes) {
        return false;
    }
    const QByteArray& bytes = *draft.bytes;
    return (bytes.size() >= 8 && bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) ||
           (bytes.size() >= 3 && bytes.startsWith(QByteArray("\xFF\xD8\xFF", 3)));
}

repository::AttachmentDraft readGroupAvatar(const QUrl& file) {
    QFile source(file.isLocalFile() ? file.toLocalFile() : file.toString());
    // The size is checked before readAll, so an oversized file is never loaded into memory;
    // exactly 10485760 bytes still pass.
    if (!source.open(QIODevice::ReadOnly) || source.size() > 10 * 1024 * 1024) {
        throw FormatException("Unreadable picture");
    }
    repository::AttachmentDraft draft;
    draft.name = QFileInfo(source.fileName()).fileName();
    draft.kind = QStringLiteral("image");
    draft.bytes = source.readAll();
    if (!isGroupAvatarImage(draft)) {
        throw FormatException("Unreadable picture");
    }
    return draft;
}

QImage avatarPicture(const repository::AttachmentDraft& draft, int side) {
    if (!draft.bytes) {
        return {};
    }
    const QImage image = QImage::fromData(*draft.bytes);
    // Undecodable bytes give a null image, and a picture already within the limit both ways is not
    // enlarged.
    if (image.isNull() || (image.width() <= side && image.height() <= side)) {
        return image;
    }
    return image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

}  // namespace corvena::ui

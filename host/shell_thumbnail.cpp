/*
 * Turns a path into PNG bytes: it checks the file, tries its own picture, falls back to the icon
 * of its type and encodes the result. Each stage writes a log line with its outcome, and an empty
 * array stands for failure at whichever stage.
 */
#include "host/shell_thumbnail.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <cerrno>

#include "host/shell_picture.h"

namespace corvena::host {
namespace {

// Result codes in the log: 0 for success, a negative errno-style code otherwise.
int codeFor(bool ok, int failure) {
    return ok ? 0 : -failure;
}

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

ShellThumbnailer::ShellThumbnailer(const NotificationLog& log, media::MediaBackend& media)
    : _log(log), _media(media) {}

QByteArray ShellThumbnailer::CreateShellThumbnailPng(const QString& path, int width, int height) const {
    if (path.isEmpty()) {
        return {};
    }
    const QFileInfo info(path);
    const bool exists = info.exists();
    const bool readable = exists && info.isReadable();
    // Logged before the early return, so missing and unreadable files leave a trace too, told
    // apart by ENOENT and EACCES.
    _log.WriteNotificationLog(QStringLiteral("create=%1 path=%2")
                                  .arg(codeFor(readable, exists ? EACCES : ENOENT))
                                  .arg(QDir::toNativeSeparators(path)));
    if (!readable) {
        return {};
    }
    // Each side falls back on its own: a width of 0 with a height of 64 gives kDefaultWidth by 64.
    const QSize bound(width > 0 ? width : kDefaultWidth, height > 0 ? height : kDefaultHeight);

    // A directory skips the thumbnail, is logged as a failed one and goes on to the icon.
    QImage picture = info.isFile() ? ShellPicture::thumbnail(_media, path, bound) : QImage();
    _log.WriteNotificationLog(QStringLiteral("thumb=%1 bitmap=%2")
                                  .arg(codeFor(!picture.isNull(), EINVAL))
                                  .arg(flag(!picture.isNull())));
    if (picture.isNull()) {
        picture = ShellPicture::typeIcon(path, bound);
        _log.WriteNotificationLog(QStringLiteral("fallback=%1 bitmap=%2")
                                      .arg(codeFor(!picture.isNull(), ENOENT))
                                      .arg(flag(!picture.isNull())));
    }
    if (picture.isNull()) {
        return {};
    }
    const QByteArray png = encodePng(picture);
    _log.WriteNotificationLog(QStringLiteral("png=%1 bytes=%2").arg(flag(!png.isEmpty())).arg(png.size()));
    return png;
}

// Returns an empty array for a null image, a failed save or a result above kMaxPngBytes. The size
// is known only after encoding, so the limit is checked last.
QByteArray ShellThumbnailer::encodePng(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return {};
    }
    if (bytes.isEmpty() || bytes.size() > kMaxPngBytes) {
        return {};
    }
    return bytes;
}

}  // namespace corvena::host

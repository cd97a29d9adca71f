#include "host/shell_thumbnail.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <algorithm>
#include <cerrno>

#include "host/video_frame.h"

namespace corvena::host {
namespace {

// Result codes in the log: 0 for success, a negative errno-style code otherwise.
int codeFor(bool ok, int failure) {
    return ok ? 0 : -failure;
}

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Fits `size` into `bound` keeping its shape; never enlarges.
QSize fitted(QSize size, QSize bound) {
    if (size.width() <= bound.width() && size.height() <= bound.height()) {
        return size;
    }
    return size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace

ShellThumbnailer::ShellThumbnailer(const NotificationLog& log) : _log(log) {}

QByteArray ShellThumbnailer::CreateShellThumbnailPng(const QString& path, int width, int height) const {
    if (path.isEmpty()) {
        return {};
    }
    const QFileInfo info(path);
    const bool exists = info.exists();
    const bool readable = exists && info.isReadable();
    _log.WriteNotificationLog(QStringLiteral("create=%1 path=%2")
                                  .arg(codeFor(readable, exists ? EACCES : ENOENT))
                                  .arg(QDir::toNativeSeparators(path)));
    if (!readable) {
        return {};
    }
    const QSize bound(width > 0 ? width : kDefaultWidth, height > 0 ? height : kDefaultHeight);

    QImage picture = info.isFile() ? fileThumbnail(path, bound) : QImage();
    _log.WriteNotificationLog(QStringLiteral("thumb=%1 bitmap=%2")
                                  .arg(codeFor(!picture.isNull(), EINVAL))
                                  .arg(flag(!picture.isNull())));
    if (picture.isNull()) {
        picture = typeIcon(path, bound);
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

QImage ShellThumbnailer::fileThumbnail(const QString& path, QSize bound) const {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (reader.canRead()) {
        const QSize size = reader.size();
        if (size.isValid()) {
            // Photos turned by their orientation tag swap their sides.
            const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
            const QSize shown = fitted(turned ? size.transposed() : size, bound);
            reader.setScaledSize(turned ? shown.transposed() : shown);
        }
        QImage image = reader.read();
        if (!image.isNull()) {
            const QSize target = fitted(image.size(), bound);
            return image.size() == target
                       ? image
                       : image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (type.name().startsWith(QLatin1String("video/"))) {
        return readVideoFrame(path, bound);
    }
    return {};
}

QImage ShellThumbnailer::typeIcon(const QString& path, QSize bound) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull()) {
        return {};
    }
    const int side = std::min({bound.width(), bound.height(), kMaxIconSize});
    return icon.pixmap(QSize(side, side)).toImage();
}

}  // namespace corvena::host

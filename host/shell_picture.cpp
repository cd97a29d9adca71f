/*
 * Produces a small image for a file, either from its content or from the icon theme. thumbnail
 * tries the file as a picture first and asks the media backend for a frame only if that gives
 * nothing and the type is a video; typeIcon is independent of it.
 */
#include "host/shell_picture.h"

#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <algorithm>

namespace corvena::host {
namespace {

// Fits `size` into `bound` keeping its shape; never enlarges.
QSize fitted(QSize size, QSize bound) {
    if (size.width() <= bound.width() && size.height() <= bound.height()) {
        return size;
    }
    // A very flat picture could round to zero: 4000x10 in 256x256 gives 256x0, which is raised to
    // 256x1.
    return size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace

QImage ShellPicture::thumbnail(media::MediaBackend& media, const QString& path, QSize bound,
                               std::optional<std::int64_t> videoPositionMs) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (reader.canRead()) {
        const QSize size = reader.size();
        // Widened to 64 bits before multiplying, since large sides would overflow an int.
        if (size.isValid() && qint64{size.width()} * size.height() > kMaxPicturePixels) {
            return {};
        }
        if (size.isValid()) {
            // Photos turned by their orientation tag swap their sides.
            const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
            // Size and scaled size refer to the picture before turning. A turned 4000x3000 photo
            // in 300x300 is fitted as 3000x4000 to 225x300, then requested as 300x225.
            const QSize shown = fitted(turned ? size.transposed() : size, bound);
            reader.setScaledSize(turned ? shown.transposed() : shown);
        }
        QImage image = reader.read();
        if (!image.isNull()) {
            // Fits again for pictures whose size was unknown before decoding.
            const QSize target = fitted(image.size(), bound);
            return image.size() == target
                       ? image
                       : image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (type.name().startsWith(QLatin1String("video/"))) {
        return media.readVideoFrame(path, bound, videoPositionMs);
    }
    return {};
}

QImage ShellPicture::typeIcon(const QString& path, QSize bound) {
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

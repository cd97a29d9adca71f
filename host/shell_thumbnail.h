#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "host/media_backend.h"
#include "host/notification_log.h"

namespace corvena::host {

// The picture a file browser shows for a file, as PNG bytes: the image
// itself, a frame of a video, or the icon of the file's type from the icon
// theme. Each step leaves a line in the diagnostic log. Videos are read
// through `media`.
class ShellThumbnailer {
public:
    static constexpr int kDefaultWidth = 320;
    static constexpr int kDefaultHeight = 180;
    static constexpr qsizetype kMaxPngBytes = 16 * 1024 * 1024;

    ShellThumbnailer(const NotificationLog& log, media::MediaBackend& media);

    // Empty bytes when no picture could be made. A width or height of 0 or
    // below takes the default. The picture fits in width x height.
    QByteArray CreateShellThumbnailPng(const QString& path, int width, int height) const;

    // Encodes `image` as PNG; empty when it is null or the PNG would be
    // larger than the limit.
    static QByteArray encodePng(const QImage& image);

private:
    const NotificationLog& _log;
    media::MediaBackend& _media;
};

}  // namespace corvena::host

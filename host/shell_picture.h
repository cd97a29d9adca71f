#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

#include "host/media_backend.h"

namespace corvena::host {

// The pictures a file browser shows for a file, without any logging: what
// the host's notification thumbnails and the thumbnail helper program share.
class ShellPicture {
public:
    // The file's own picture fitted into `bound` (never enlarged): the image
    // itself, or a frame of a video (the one at `videoPositionMs` when
    // given), read through `media`. Null when the file holds neither, or a
    // picture larger than kMaxPicturePixels.
    static QImage thumbnail(media::MediaBackend& media, const QString& path, QSize bound,
                            std::optional<std::int64_t> videoPositionMs = std::nullopt);

    // The icon of the file's type from the icon theme, no larger than
    // `bound` and `kMaxIconSize`. Null when the theme has none.
    static QImage typeIcon(const QString& path, QSize bound);

    // Icons are drawn no larger than this, whatever size was asked for.
    static constexpr int kMaxIconSize = 1024;
    // Pictures with more pixels are refused before they are decoded:
    // decoding costs time with every pixel, whatever size it is shown at.
    static constexpr qint64 kMaxPicturePixels = qint64{16384} * 16384;
};

}  // namespace corvena::host

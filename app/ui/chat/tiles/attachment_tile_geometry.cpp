/*
 * Turns an attachment's kind, size and transfer counters into what its tile draws: the form, the
 * media frame, the status line and the cache badge. The functions keep no state, so equal input
 * gives an equal result, and tileVideoBadge() falls back on tileProgress() when there is no cache
 * entry.
 */
#include "ui/chat/tiles/attachment_tile_geometry.h"

#include <algorithm>
#include <cmath>

namespace corvena::ui {

AttachmentTileKind attachmentTileKind(const model::MessageAttachment& attachment) {
    if (attachment.kind() == u"sticker") {
        return AttachmentTileKind::sticker;
    }
    if (attachment.kind() == u"image") {
        return AttachmentTileKind::image;
    }
    if (attachment.isVideo()) {
        return AttachmentTileKind::video;
    }
    if (attachment.isAudio()) {
        return AttachmentTileKind::voice;
    }
    // An unknown kind lands here too, so it still gets a file row.
    return AttachmentTileKind::file;
}

QString attachmentTileKindName(AttachmentTileKind kind) {
    switch (kind) {
        case AttachmentTileKind::sticker:
            return QStringLiteral("sticker");
        case AttachmentTileKind::image:
            return QStringLiteral("image");
        case AttachmentTileKind::video:
            return QStringLiteral("video");
        case AttachmentTileKind::voice:
            return QStringLiteral("voice");
        case AttachmentTileKind::file:
            break;
    }
    return QStringLiteral("file");
}

TileMediaFrame tileMediaFrame(QSizeF window, double frameRatio, bool fill, qreal minWidth,
                              qreal devicePixelRatio, bool embedded, bool video) {
    // NaN fails the comparison with 0, so a missing, negative or endless ratio becomes 4:3.
    const double ratio = frameRatio > 0 && std::isfinite(frameRatio) ? frameRatio : 4.0 / 3.0;
    TileMediaFrame frame;
    if (!fill) {
        const qreal byWidth = std::clamp(window.width() * 0.72, 120.0, 300.0);
        const qreal byHeight = std::clamp(window.height() * 0.58, 180.0, 480.0) * ratio;
        // A 400 by 800 window allows 288 by width and 464 by height: a ratio of 1.5 gives 288, a
        // ratio of 0.5 gives 232. minWidth comes last and may exceed both.
        frame.width = std::max(std::clamp(byWidth, 0.0, byHeight), minWidth);
    }
    // With fill the width is unset and must not be read.
    const double pixels = fill ? 600.0 : std::max(1.0, devicePixelRatio) * *frame.width;
    frame.decodeWidth = std::clamp(static_cast<int>(std::ceil(pixels)), 64, 1024);
    frame.aspectRatio = fill ? 1.0 : ratio;
    frame.cornerRadius = embedded || video ? 0 : 13;
    return frame;
}

double tileProgress(std::int64_t receivedBytes, std::int64_t byteSize) {
    if (byteSize <= 0) {
        return 0;
    }
    return std::clamp(double(receivedBytes) / double(byteSize), 0.0, 1.0);
}

QString tileFileStatusLine(bool busy, double progress, std::int64_t receivedBytes, const QString& sizeLabel,
                           bool hasBytes) {
    if (busy) {
        // Rounding down keeps 99.9% at "99%"; 0.5 with 1536 bytes reads "50% · 1.5 KB / " and the
        // size.
        return QString::number(static_cast<int>(std::floor(progress * 100))) + QStringLiteral("% · ") +
               QString::number(double(receivedBytes) / 1024.0, 'f', 1) + QStringLiteral(" KB / ") + sizeLabel;
    }
    return hasBytes ? sizeLabel + QStringLiteral(" · 已下载，点击打开") : sizeLabel;
}

TileVideoBadge tileVideoBadge(std::optional<double> cacheProgress, bool busy, std::int64_t receivedBytes,
                              std::int64_t byteSize) {
    TileVideoBadge badge;
    // A partial download keeps its badge when idle, but complete bytes alone do not show one.
    badge.shown = cacheProgress.has_value() || busy || (receivedBytes > 0 && receivedBytes < byteSize);
    if (!badge.shown) {
        return badge;
    }
    // The cache entry wins over the received bytes when both exist.
    badge.progress =
        cacheProgress ? std::clamp(*cacheProgress, 0.0, 1.0) : tileProgress(receivedBytes, byteSize);
    const bool cached = (cacheProgress && *cacheProgress >= 1) || (byteSize > 0 && receivedBytes >= byteSize);
    badge.text = cached ? QStringLiteral("已缓存")
                        : QStringLiteral("缓存 ") +
                              QString::number(static_cast<int>(std::floor(badge.progress * 100))) +
                              QStringLiteral("%");
    return badge;
}

}  // namespace corvena::ui

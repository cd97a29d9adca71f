#pragma once

#include <QSizeF>
#include <QString>
#include <cstdint>
#include <optional>

#include "core/model/message_parts.h"

namespace corvena::ui {

// Files above this many bytes are never held in memory: they stream to a
// staged file and are exported from there.
inline constexpr std::int64_t kLargeAttachmentBytes = 10485760;  // 10 MiB
// A file row and a voice bubble are this wide.
inline constexpr qreal kFileRowWidth = 260;
inline constexpr qreal kVoiceBubbleWidth = 168;

// The form a sent attachment takes: a sticker, a picture or video frame, a
// voice bubble, or a file row; checked in that order.
enum class AttachmentTileKind { sticker, image, video, voice, file };

AttachmentTileKind attachmentTileKind(const model::MessageAttachment& attachment);
QString attachmentTileKindName(AttachmentTileKind kind);

// The frame of a picture or video in a window of `window` logical pixels.
struct TileMediaFrame {
    std::optional<qreal> width;  // none: as wide as the cell (fill)
    int decodeWidth = 0;         // pixels, 64..1024
    qreal aspectRatio = 4.0 / 3.0;
    qreal cornerRadius = 0;
    bool operator==(const TileMediaFrame&) const = default;
};

TileMediaFrame tileMediaFrame(QSizeF window, double frameRatio, bool fill, qreal minWidth,
                              qreal devicePixelRatio, bool embedded, bool video);

// The file row's status line: the progress while busy, else the size and
// whether the bytes are here.
QString tileFileStatusLine(bool busy, double progress, std::int64_t receivedBytes, const QString& sizeLabel,
                           bool hasBytes);

// The cache badge of a video frame.
struct TileVideoBadge {
    bool shown = false;
    QString text;
    double progress = 0;
    bool operator==(const TileVideoBadge&) const = default;
};

// `cacheProgress` is the repository's entry for the video, when there is one.
TileVideoBadge tileVideoBadge(std::optional<double> cacheProgress, bool busy, std::int64_t receivedBytes,
                              std::int64_t byteSize);

// Received over size, within 0..1; 0 for an empty attachment.
double tileProgress(std::int64_t receivedBytes, std::int64_t byteSize);

}  // namespace corvena::ui

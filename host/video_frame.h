#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

namespace corvena::host {

// A frame of the video at `path`, upright and fitted into `bound`: the one
// shown at `positionMs` (the last one for a position past the end), else a
// representative one (a tenth into it, at most ten seconds in). Null when
// the file holds no decodable video.
QImage readVideoFrame(const QString& path, QSize bound,
                      std::optional<std::int64_t> positionMs = std::nullopt);

}  // namespace corvena::host

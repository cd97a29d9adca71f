#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace corvena::host {

// A representative frame of the video at `path` (a tenth into it, at most
// ten seconds in), upright and fitted into `bound`; null when the file holds
// no decodable video.
QImage readVideoFrame(const QString& path, QSize bound);

}  // namespace corvena::host

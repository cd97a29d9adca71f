#pragma once

#include <QColor>
#include <QSize>
#include <QString>

namespace corvena::testing {

// Writes a short MPEG-4 video (25 frames at 25 fps), its upper half `top`
// and its lower half `bottom`, whose container asks players to turn it by
// `rotation` degrees clockwise. False when it could not be written.
bool writeTestVideo(const QString& path, QSize size, QColor top, QColor bottom, int rotation = 0);

// Two seconds at 25 fps: the first second all `first`, the next all `second`.
bool writeTwoSceneVideo(const QString& path, QSize size, QColor first, QColor second);

}  // namespace corvena::testing

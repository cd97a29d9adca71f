#pragma once

#include <QByteArray>
#include <QImage>
#include <functional>

namespace corvena::testserver {

// An H.264 MP4 (MPEG-4 Part 2 where the codec library has no H.264 encoder)
// of `frames` pictures at `fps`, each painted by `frame(index)` at the first
// frame's size (even sides). Empty when it cannot be made.
QByteArray encodeDemoVideo(int frames, int fps, const std::function<QImage(int)>& frame);

// The first picture of a video file's bytes, as a JPEG; empty when none can be decoded.
QByteArray demoVideoPoster(const QByteArray& video);

}  // namespace corvena::testserver

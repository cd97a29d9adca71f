#pragma once

#include <QImage>
#include <QVideoFrame>

namespace corvena::ui {

// The frame as a picture, converted on the CPU for the planar YUV and the RGB
// formats decoders hand over without a GPU: QVideoFrame::toImage() would first
// bring up an OpenGL context (on Mesa's llvmpipe where there is no graphics
// hardware) to convert with shaders. Other formats go through toImage().
// A null picture for an invalid frame or one that cannot be read.
QImage videoFrameImage(const QVideoFrame& frame);

}  // namespace corvena::ui

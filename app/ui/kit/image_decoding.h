#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QImage>

namespace corvena::ui {

// The width a view of `edge` logical pixels decodes its pictures at: the
// edge times the device pixel ratio, rounded up and kept within 64..2048, so
// no picture costs more memory than the view can show.
int imageDecodeWidth(qreal edge, qreal devicePixelRatio);

// The first frame of the bytes, scaled down (never up) to `width` pixels
// wide with its aspect kept; a null image when the bytes are no picture.
QImage decodeImageAtWidth(const QByteArray& bytes, int width);
// The same on a worker thread; pictures below a few kilobytes are decoded
// at once.
QCoro::Task<QImage> decodeImageOffThread(QByteArray bytes, int width);

}  // namespace corvena::ui

/*
 * Decodes picture bytes no wider than the display needs. The width comes from the shown edge and
 * the pixel ratio; small inputs are decoded on the calling thread, larger ones on a pool thread.
 */
#include "ui/kit/image_decoding.h"

#include <qcoro/qcorofuture.h>

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace corvena::ui {

namespace {

constexpr int kMinDecodeWidth = 64;
constexpr int kMaxDecodeWidth = 2048;
constexpr qsizetype kInlineDecodeBytes = 16 * 1024;

}  // namespace

int imageDecodeWidth(qreal edge, qreal devicePixelRatio) {
    const qreal pixels = std::ceil(std::max<qreal>(edge, 0) * std::max<qreal>(devicePixelRatio, 0));
    // Capping before the cast keeps huge values within int. Edge 100.5 at ratio 2 gives 201; edge
    // 20 gives 40, raised to 64.
    return std::clamp(int(std::min<qreal>(pixels, kMaxDecodeWidth)), kMinDecodeWidth, kMaxDecodeWidth);
}

QImage decodeImageAtWidth(const QByteArray& bytes, int width) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > width) {
        // 4000 by 3000 at width 1000 becomes 1000 by 750; the max keeps a very flat picture at
        // least one pixel high.
        reader.setScaledSize(
            QSize(width, std::max(1, int(std::lround(qreal(size.height()) * width / size.width())))));
    }
    QImage image = reader.read();
    if (!image.isNull() && image.width() > width) {
        // Readers without a scaled size of their own.
        image = image.scaledToWidth(width, Qt::SmoothTransformation);
    }
    return image;
}

QCoro::Task<QImage> decodeImageOffThread(QByteArray bytes, int width) {
    if (bytes.size() <= kInlineDecodeBytes) {
        co_return decodeImageAtWidth(bytes, width);
    }
    // The bytes are captured by value, so the worker has its own reference to them.
    QFuture<QImage> decoding = QtConcurrent::run([bytes, width] { return decodeImageAtWidth(bytes, width); });
    co_return co_await decoding;
}

}  // namespace corvena::ui

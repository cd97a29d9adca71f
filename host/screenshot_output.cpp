/*
 * Puts a finished picture on the clipboard and shows the note that says so. The bytes from
 * encodePng go into copyImageToClipboard, where an empty result only leaves out the PNG entry and
 * the bitmap is still offered. CopiedToast merely emits expired when its time is up; hiding and
 * deleting it is left to its owner.
 */
#include "host/screenshot_output.h"

#include <QBuffer>
#include <QClipboard>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "host/screenshot_annotation.h"

namespace corvena::host::screenshot {

QByteArray encodePng(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // An opaque picture: whatever alpha the screen had is dropped.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) {
        return {};
    }
    if (bytes.isEmpty() || bytes.size() > kMaxPngBytes) {
        return {};
    }
    return bytes;
}

bool copyImageToClipboard(QClipboard& clipboard, const QImage& image, const QByteArray& png) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        return false;
    }
    auto* data = new QMimeData;
    data->setImageData(image.convertToFormat(QImage::Format_RGB32));
    if (!png.isEmpty()) {
        data->setData(QStringLiteral("image/png"), png);
    }
    // The clipboard takes ownership of data, so it is not deleted here and is only compared as a
    // pointer below.
    clipboard.setMimeData(data);
    return clipboard.ownsClipboard() || clipboard.mimeData() == data;
}

QPoint CopiedToast::positionOn(const QRect& workArea) {
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    // On a 1920 x 1040 work area at the origin this gives (894, 948).
    return QPoint((workArea.x() + right - kWidth) / 2, bottom - 92);
}

CopiedToast::CopiedToast(const QRect& workArea)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      _text(QStringLiteral("已复制")) {
    setWindowTitle(QString::fromLatin1(kTitle));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(QRect(positionOn(workArea), QSize(kWidth, kHeight)));
    _lifetime.setSingleShot(true);
    _lifetime.setInterval(kLifetimeMs);
    connect(&_lifetime, &QTimer::timeout, this, &CopiedToast::expired);
    // The time runs from construction, not from show(), so the toast should be shown right after
    // it is made.
    _lifetime.start();
}

void CopiedToast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Source mode overwrites the pixels with transparency; painting a transparent colour in the
    // normal mode would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath path;
    // The inset of 1.5 on each side keeps the outline, which straddles the path, inside the 132 x
    // 44 window.
    path.addRoundedRect(QRectF(1.5, 1.5, 129, 41), 20, 20);
    painter.fillPath(path, QColor(0x1A, 0x1E, 0x2A, 232));
    painter.strokePath(path, QPen(QColor(0x4A, 0x56, 0x70, 150), 1));
    painter.setPen(Qt::white);
    painter.setFont(uiFont(14, true));
    painter.drawText(QRect(0, 0, kWidth, kHeight), Qt::AlignCenter, _text);
}

}  // namespace corvena::host::screenshot

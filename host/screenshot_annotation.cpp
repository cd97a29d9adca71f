/*
 * Draws annotations over a captured picture and composes the selected part into a finished image.
 * Annotations are kept in the capture's coordinates, so composing crops the capture and shifts the
 * painter by the same corner. Mosaics go into the image first and the other kinds are painted
 * above them in list order, wherever the mosaics stood in the list.
 */
#include "host/screenshot_annotation.h"

#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cstdlib>

namespace corvena::host::screenshot {

// Shifts the ends and the stroke points alike, because each kind draws from only some of them: a
// box from start and end, a pen stroke from points.
void Annotation::moveBy(QPoint delta) {
    start += delta;
    end += delta;
    for (QPoint& p : points) {
        p += delta;
    }
}

QFont uiFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies(
        {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

void drawArrow(QPainter& painter, QRgb colour, int width, QPointF start, QPointF end) {
    const ArrowShape shape = arrowShape(start, end, width);
    if (!shape.drawn) {
        return;
    }
    painter.save();
    // The flat cap ends the shaft exactly at shaftEnd; a round one would carry it half a width
    // further.
    painter.setPen(QPen(QColor(colour), width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.drawLine(start, shape.shaftEnd);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(colour));
    painter.drawPolygon(QPolygonF({shape.tip, shape.corner1, shape.corner2}));
    painter.restore();
}

void drawAnnotation(QPainter& painter, const Annotation& a) {
    const QColor colour(a.colour);
    painter.save();
    painter.setPen(QPen(colour, a.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (a.kind) {
        case Rectangle:
        case Ellipse: {
            // A drag may run in any direction, so the smaller coordinates make the corner: from
            // (50, 40) to (10, 60) gives corner (10, 40) and size 40 × 20.
            const QRect box(std::min(a.start.x(), a.end.x()), std::min(a.start.y(), a.end.y()),
                            std::abs(a.end.x() - a.start.x()), std::abs(a.end.y() - a.start.y()));
            if (box.width() > 0 && box.height() > 0) {
                const QRectF exact(box.x(), box.y(), box.width(), box.height());
                if (a.kind == Rectangle) {
                    painter.drawRect(exact);
                } else {
                    painter.drawEllipse(exact);
                }
            }
            break;
        }
        case Arrow:
            drawArrow(painter, a.colour, a.width, a.start, a.end);
            break;
        case Pen:
            if (!a.points.empty()) {
                painter.drawPolyline(a.points.data(), static_cast<int>(a.points.size()));
            }
            break;
        case Text:
            if (!a.text.isEmpty()) {
                // Lines break only where the text does; nothing is clipped.
                painter.setFont(uiFont(a.fontSize, true));
                const QString shown = QString(a.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                // The huge rectangle only anchors the top-left corner. The shadow lies one pixel
                // right and down, and the shift by (-1, -1) puts the text itself at start.
                const QRectF anywhere(a.start.x() + 1, a.start.y() + 1, 100000, 100000);
                painter.setPen(QColor(0, 0, 0, 150));
                painter.drawText(anywhere, Qt::AlignLeft | Qt::AlignTop, shown);
                painter.setPen(colour);
                painter.drawText(anywhere.translated(-1, -1), Qt::AlignLeft | Qt::AlignTop, shown);
            }
            break;
        // A mosaic draws nothing here; applyMosaics handles it, with the capture at hand.
        default:
            break;
    }
    painter.restore();
}

void applyMosaics(const QImage& capture, const Edges& selection,
                  const std::vector<const Annotation*>& mosaics, QImage& target) {
    for (const Annotation* mosaic : mosaics) {
        stampMosaicStroke(capture, selection, target, mosaic->points, mosaic->width);
    }
}

QImage composeSelection(const QImage& capture, const Edges& selection,
                        const std::vector<Annotation>& annotations) {
    // An empty selection or a null capture gives a null image.
    if (selection.width() <= 0 || selection.height() <= 0 || capture.isNull()) {
        return {};
    }
    QImage image = capture.copy(selection.toRect()).convertToFormat(QImage::Format_RGB32);
    std::vector<const Annotation*> mosaics;
    for (const Annotation& a : annotations) {
        if (a.kind == Mosaic) {
            mosaics.push_back(&a);
        }
    }
    applyMosaics(capture, selection, mosaics, image);
    {
        // The inner block ends the painter before the image is returned.
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // With the selection's corner at (100, 50), the capture point (120, 80) lands at (20, 30)
        // in the image.
        painter.translate(-selection.left, -selection.top);
        for (const Annotation& a : annotations) {
            if (a.kind != Mosaic) {
                drawAnnotation(painter, a);
            }
        }
    }
    // RGB32 keeps every pixel opaque.
    return image;
}

}  // namespace corvena::host::screenshot

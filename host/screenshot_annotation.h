#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <vector>

#include "host/screenshot_geometry.h"

namespace corvena::host::screenshot {

// One mark on the selection, in overlay coordinates.
struct Annotation {
    int kind = NoTool;
    QRgb colour = kInitialColour;
    int width = kInitialWidth;
    QPoint start;  // the anchor of a text
    QPoint end;
    std::vector<QPoint> points;  // pen and mosaic strokes
    QString text;
    int fontSize = 20;

    void moveBy(QPoint delta);
};

// The interface's fonts, with the CJK faces for Chinese text.
QFont uiFont(int pixelSize, bool bold);

// Draws a rectangle, ellipse, arrow, pen stroke or text; mosaics are pixels
// and go through `applyMosaics`.
void drawAnnotation(QPainter& painter, const Annotation& annotation);
void drawArrow(QPainter& painter, QRgb colour, int width, QPointF start, QPointF end);

// Pixelates `target` (the selection's pixels) with every mosaic in order.
void applyMosaics(const QImage& capture, const Edges& selection,
                  const std::vector<const Annotation*>& mosaics, QImage& target);

// The copied picture: the captured pixels under the selection, its mosaics,
// then its other marks above them, fully opaque. Null when there is nothing
// to cut.
QImage composeSelection(const QImage& capture, const Edges& selection,
                        const std::vector<Annotation>& annotations);

}  // namespace corvena::host::screenshot

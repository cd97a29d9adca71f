/*
 * Draws the line icons of the action menus from coordinates on a 24 × 24 grid. paintActionGlyph
 * maps the grid onto the given bounds, collects most of a glyph in one path and strokes it at the
 * end. ActionLineIcon keeps a glyph and a colour, repaints when either really changes and passes
 * its own size as the bounds.
 */
#include "ui/kit/action_line_icon.h"

#include <QPainter>

namespace corvena::ui {

namespace {

// A path of straight segments through `points`, starting a new subpath.
void polyline(QPainterPath& path, std::initializer_list<QPointF> points) {
    // The list must hold at least one point, as the first is read unchecked. The path stays at the
    // last point, so a caller can go on with a curve or close the shape.
    auto point = points.begin();
    path.moveTo(*point);
    for (++point; point != points.end(); ++point) {
        path.lineTo(*point);
    }
}

// An arrow with a curving tail; `reply` points left, `forward` is its mirror.
QPainterPath arrow(bool mirrored) {
    // Mirrors around the middle of the grid: the tip at x = 3 moves to 21.
    const auto x = [mirrored](qreal value) { return mirrored ? 24 - value : value; };
    QPainterPath path;
    // The outline runs from the upper barb to the tip and the lower barb, then steps in to the
    // shaft. The two curves go out to the tail's end at (21, 20) and back, and closing the path
    // draws the upper step.
    polyline(path, {{x(10), 5}, {x(3), 12}, {x(10), 19}, {x(10), 14}});
    path.cubicTo(x(15), 14, x(18), 15, x(21), 20);
    path.cubicTo(x(21), 11, x(18), 9, x(10), 9);
    path.closeSubpath();
    return path;
}

}  // namespace

void paintActionGlyph(QPainter& painter, const QRectF& bounds, ActionGlyph glyph, const QColor& color) {
    constexpr qreal grid = ActionLineIcon::kGrid;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(bounds.topLeft());
    // The pen width is in grid units too: on 48 × 48 bounds the stroke of 1.75 comes out 3.5 wide.
    painter.scale(bounds.width() / grid, bounds.height() / grid);
    QPen pen(color, ActionLineIcon::kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    QPainterPath path;
    // There is no default case, so a compiler that checks enum switches can point out a glyph
    // without a drawing.
    switch (glyph) {
        case ActionGlyph::Reply:
            path = arrow(false);
            break;
        case ActionGlyph::Forward:
            path = arrow(true);
            break;
        case ActionGlyph::Copy:
            painter.drawRoundedRect(QRectF(QPointF(4, 7), QPointF(16, 22)), 2, 2);
            // The rear sheet is only the part that shows: it starts on the front sheet's top edge
            // at (9, 7) and ends on its right edge at (16, 17).
            polyline(path, {{9, 7}, {9, 2}, {16, 2}, {21, 7}, {21, 17}, {16, 17}});
            polyline(path, {{16, 2}, {16, 7}, {21, 7}});
            break;
        case ActionGlyph::Pin:
            polyline(path, {{8, 3}, {16, 3}, {15, 9}, {19, 14}, {5, 14}, {9, 9}});
            // Closing acts on the current subpath, so it has to come before the needle starts a
            // new one.
            path.closeSubpath();
            polyline(path, {{12, 14}, {12, 22}});
            break;
        case ActionGlyph::Delete:
            polyline(path, {{3, 6}, {21, 6}});
            polyline(path, {{8, 6}, {8, 3}, {16, 3}, {16, 6}});
            polyline(path, {{5, 6}, {7, 21}, {17, 21}, {19, 6}});
            polyline(path, {{10, 10}, {10, 17}});
            polyline(path, {{14, 10}, {14, 17}});
            break;
        case ActionGlyph::Select:
            painter.drawEllipse(QPointF(12, 12), 10, 10);
            polyline(path, {{7, 12}, {10.5, 15.5}, {17, 8.5}});
            break;
        case ActionGlyph::Recall:
            polyline(path, {{8, 4}, {3, 9}, {8, 14}});
            // This line ends at (14, 9), where the curve takes over and bends round to (14, 20),
            // so the calls must keep this order.
            polyline(path, {{3, 9}, {14, 9}});
            path.cubicTo(22, 9, 22, 20, 14, 20);
            path.lineTo(8, 20);
            break;
        case ActionGlyph::Report:
            polyline(path,
                     {{5, 22}, {5, 3}, {12, 3}, {14, 5}, {21, 5}, {21, 15}, {14, 15}, {12, 13}, {5, 13}});
            break;
        case ActionGlyph::Sticker:
            path.addRoundedRect(QRectF(QPointF(3, 3), QPointF(21, 21)), 5, 5);
            path.moveTo(8, 14);
            path.quadTo(12, 18, 16, 14);
            // The stroke reaches 0.875 to either side of a radius of 0.9, so each eye looks like a
            // filled dot although no brush is set.
            painter.drawEllipse(QPointF(8, 9), 0.9, 0.9);
            painter.drawEllipse(QPointF(16, 9), 0.9, 0.9);
            break;
        case ActionGlyph::Transcribe:
            path.addRoundedRect(QRectF(QPointF(3, 4), QPointF(21, 18)), 4, 4);
            polyline(path, {{8, 9}, {16, 9}});
            polyline(path, {{8, 13}, {13, 13}});
            // The tail begins and ends on the bubble's lower edge at y = 18.
            polyline(path, {{9, 18}, {7, 22}, {13, 18}});
            break;
        case ActionGlyph::Save:
            polyline(path, {{12, 4}, {12, 15}});
            polyline(path, {{8, 11}, {12, 15}, {16, 11}});
            polyline(path, {{5, 19}, {19, 19}});
            break;
    }
    painter.drawPath(path);
    painter.restore();
}

ActionLineIcon::ActionLineIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(kGrid, kGrid);
    setAntialiasing(true);
}

void ActionLineIcon::setGlyph(ActionGlyph glyph) {
    if (glyph == _glyph) {
        return;
    }
    _glyph = glyph;
    emit glyphChanged();
    update();
}

void ActionLineIcon::setColor(const QColor& color) {
    if (color == _color) {
        return;
    }
    _color = color;
    emit colorChanged();
    update();
}

void ActionLineIcon::paint(QPainter* painter) {
    paintActionGlyph(*painter, QRectF(0, 0, width(), height()), _glyph, _color);
}

}  // namespace corvena::ui

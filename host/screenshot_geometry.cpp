/*
 * Computes where everything on the overlay lies and which pixels a mosaic changes, keeping no
 * state between calls. A drag goes through movedSelection or resizedSelection, whose edges may
 * cross until settledSelection orders them. layoutToolbar builds the rectangles that the hit tests
 * and cursorAt then search, so what is drawn and what is clicked can share one layout. For
 * mosaics, stampMosaicStroke walks the stroke and calls stampMosaic, which reads the capture and
 * writes the target, so overlapping stamps don't blur each other's output.
 */
#include "host/screenshot_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvena::host::screenshot {
namespace {

constexpr int kNear = 7;
constexpr int kScreenMargin = 8;

// The limit is inclusive: 7 pixels away still counts, 8 does not.
bool near(int a, int b) {
    return std::abs(a - b) <= kNear;
}

const StyleChoice* choiceAt(const std::vector<StyleChoice>& choices, QPoint p) {
    for (const StyleChoice& choice : choices) {
        if (choice.rect.contains(p)) {
            return &choice;
        }
    }
    return nullptr;
}

struct ButtonSpan {
    int kind;
    int from;
    int to;
};

// Horizontal offsets from the toolbar's left edge, half open like all edges here. The last button
// ends at 376, which leaves 8 of the toolbar's 384 pixels as margin.
constexpr std::array<ButtonSpan, 9> kButtonSpans = {{
    {Rectangle, 8, 42},
    {Ellipse, 44, 78},
    {Arrow, 80, 114},
    {Pen, 116, 150},
    {Mosaic, 152, 186},
    {Text, 188, 222},
    {UndoButton, 224, 258},
    {CancelButton, 268, 302},
    {ConfirmButton, 304, 376},
}};

}  // namespace

Edges Edges::normalised() const {
    return Edges{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// Widths are signed, so crossed edges give a negative size and fail here too.
bool isUsableSelection(const Edges& s) {
    return s.width() > 3 && s.height() > 3;
}

int hitTestHandle(const Edges& s, QPoint p) {
    if (!isUsableSelection(s)) {
        return NoHandle;
    }
    const int mx = (s.left + s.right) / 2;
    const int my = (s.top + s.bottom) / 2;
    const int x = p.x();
    const int y = p.y();
    // On a small selection the handle zones overlap and the order of the tests decides. In a 10 x
    // 10 selection at the origin, the point (5, 5) is within reach of all four corners and gives
    // TopLeftHandle.
    if (near(x, s.left) && near(y, s.top)) {
        return TopLeftHandle;
    }
    if (near(x, s.right) && near(y, s.top)) {
        return TopRightHandle;
    }
    if (near(x, s.left) && near(y, s.bottom)) {
        return BottomLeftHandle;
    }
    if (near(x, s.right) && near(y, s.bottom)) {
        return BottomRightHandle;
    }
    if (near(x, mx) && near(y, s.top)) {
        return TopHandle;
    }
    if (near(x, mx) && near(y, s.bottom)) {
        return BottomHandle;
    }
    if (near(x, s.left) && near(y, my)) {
        return LeftHandle;
    }
    if (near(x, s.right) && near(y, my)) {
        return RightHandle;
    }
    return NoHandle;
}

QPoint handleCentre(const Edges& s, int handle) {
    const int mx = (s.left + s.right) / 2;
    const int my = (s.top + s.bottom) / 2;
    switch (handle) {
        case TopLeftHandle:
            return {s.left, s.top};
        case TopHandle:
            return {mx, s.top};
        case TopRightHandle:
            return {s.right, s.top};
        case RightHandle:
            return {s.right, my};
        case BottomRightHandle:
            return {s.right, s.bottom};
        case BottomHandle:
            return {mx, s.bottom};
        case BottomLeftHandle:
            return {s.left, s.bottom};
        // Serves LeftHandle, but also NoHandle and any unknown number.
        default:
            return {s.left, my};
    }
}

QRect handleSquare(const Edges& s, int handle) {
    const QPoint c = handleCentre(s, handle);
    return QRect(c.x() - 4, c.y() - 4, 8, 8);
}

// Only the top-left corner is clamped and the size is added back, so the selection never shrinks
// at a border. With a width of 100 on a 1920 screen, left stops at 1820. The inner max keeps the
// clamp's bounds in order when the selection is larger than the screen.
Edges movedSelection(const Edges& start, QPoint delta, QSize screen) {
    const int w = start.width();
    const int h = start.height();
    const int left = std::clamp(start.left + delta.x(), 0, std::max(screen.width() - w, 0));
    const int top = std::clamp(start.top + delta.y(), 0, std::max(screen.height() - h, 0));
    return Edges{left, top, left + w, top + h};
}

// A corner handle matches one horizontal and one vertical test, so it moves two edges. Nothing is
// reordered here: with edges 100 and 200, dragging the left one by 150 gives left 250 and right
// 200, which settledSelection turns into 200 to 250.
Edges resizedSelection(const Edges& start, int handle, QPoint delta, QSize screen) {
    Edges e = start;
    const auto moveX = [&](int& edge) { edge = std::clamp(edge + delta.x(), 0, screen.width()); };
    const auto moveY = [&](int& edge) { edge = std::clamp(edge + delta.y(), 0, screen.height()); };
    if (handle == TopLeftHandle || handle == BottomLeftHandle || handle == LeftHandle) {
        moveX(e.left);
    }
    if (handle == TopRightHandle || handle == RightHandle || handle == BottomRightHandle) {
        moveX(e.right);
    }
    if (handle == TopLeftHandle || handle == TopHandle || handle == TopRightHandle) {
        moveY(e.top);
    }
    if (handle == BottomRightHandle || handle == BottomHandle || handle == BottomLeftHandle) {
        moveY(e.bottom);
    }
    return e;
}

// Ordering comes first and clamping keeps that order. A selection wholly off the screen collapses
// to zero width or height, which isUsableSelection rejects.
Edges settledSelection(const Edges& raw, QSize screen) {
    const Edges n = raw.normalised();
    return Edges{std::clamp(n.left, 0, screen.width()), std::clamp(n.top, 0, screen.height()),
                 std::clamp(n.right, 0, screen.width()), std::clamp(n.bottom, 0, screen.height())};
}

int ToolbarLayout::buttonAt(QPoint p) const {
    for (const ToolbarButton& button : buttons) {
        if (button.rect.contains(p)) {
            return button.kind;
        }
    }
    return 0;
}

const StyleChoice* ToolbarLayout::widthAt(QPoint p) const {
    return choiceAt(widths, p);
}
const StyleChoice* ToolbarLayout::colourAt(QPoint p) const {
    return choiceAt(colours, p);
}

ToolbarLayout layoutToolbar(const Edges& s, bool usable, DragMode drag, int tool, QSize screen) {
    ToolbarLayout layout;
    if (!usable || drag == DragMode::Selecting) {
        return layout;
    }
    const int vw = screen.width();
    const int vh = screen.height();
    // Height to find room for: 40 for the toolbar alone, or 40 + 6 + 36 = 82 with the style row.
    const int needed = tool == NoTool ? kToolbarHeight : kToolbarHeight + 6 + kStyleRowHeight;

    // Right edges are aligned first. A selection from 100 to 300 would put the toolbar at -84, so
    // it aligns with the left edge at 100 instead.
    int left = s.right - kToolbarWidth;
    if (left < kScreenMargin) {
        left = s.left;
    }
    if (left + kToolbarWidth > vw - kScreenMargin) {
        left = vw - kScreenMargin - kToolbarWidth;
    }
    // Comes last so that the left margin wins on a screen too narrow for both margins.
    left = std::max(left, kScreenMargin);

    int top = 0;
    bool above = false;
    if (s.bottom + 8 + needed <= vh - kScreenMargin) {
        top = s.bottom + 8;
    } else if (s.top - needed - 8 >= kScreenMargin) {
        // 48 is the toolbar's 40 plus a gap of 8. The style row goes above the toolbar in this
        // case, so the row's top lies at s.top - 90, just what the test made room for.
        top = s.top - 48;
        above = true;
    } else {
        // With no room on either side the toolbar lies inside the selection. For a selection
        // covering a 1080 high screen and no tool, top is 1080 - 40 - 8 = 1032.
        top = std::max(s.bottom - needed - 8, kScreenMargin);
    }
    layout.toolbar = Edges{left, top, left + kToolbarWidth, top + kToolbarHeight};
    for (const ButtonSpan& span : kButtonSpans) {
        layout.buttons.push_back({Edges{left + span.from, top + 4, left + span.to, top + 36}, span.kind});
    }
    if (tool == NoTool) {
        return layout;
    }

    // A mosaic has no colour, so its row holds just the three widths, the last ending at offset
    // 92. With the colours the last swatch ends at 251 of 260.
    const int rowWidth = tool == Mosaic ? 106 : 260;
    int rowLeft = left;
    if (rowLeft + rowWidth > vw - kScreenMargin) {
        rowLeft = vw - kScreenMargin - rowWidth;
    }
    rowLeft = std::max(rowLeft, kScreenMargin);
    // Both offsets leave 6 pixels between toolbar and row: 36 + 6 going up, 40 + 6 going down.
    const int rowTop = above ? top - 42 : top + 46;
    layout.styleRow = Edges{rowLeft, rowTop, rowLeft + rowWidth, rowTop + kStyleRowHeight};
    for (std::size_t i = 0; i < kWidthChoices.size(); ++i) {
        const int x = rowLeft + 12 + 28 * static_cast<int>(i);
        layout.widths.push_back({Edges{x, rowTop + 6, x + 24, rowTop + 30}, kWidthChoices[i]});
    }
    if (tool == Mosaic) {
        return layout;
    }
    for (std::size_t i = 0; i < kColourChoices.size(); ++i) {
        const int x = rowLeft + 106 + 25 * static_cast<int>(i);
        // The choices carry no alpha byte, so they fit an int unchanged.
        layout.colours.push_back(
            {Edges{x, rowTop + 8, x + 20, rowTop + 28}, static_cast<int>(kColourChoices[i])});
    }
    return layout;
}

// The offered widths 2, 4 and 7 give 16, 22 and 28; the initial width 3 shares the middle step.
int textSizeFor(int width) {
    return width <= 2 ? 16 : width <= 4 ? 22 : 28;
}
int widthDotRadiusFor(int width) {
    return width <= 2 ? 3 : width <= 4 ? 5 : 7;
}
int mosaicRadiusFor(int width) {
    return 3 * (width + 2);
}
// Widths 2, 4 and 7 give radii 12, 18 and 27 and cells of 24, 36 and 54. The floor of 8 matters
// only for negative widths and keeps the divisor in stampMosaic above zero.
int mosaicCellFor(int width) {
    return std::max(2 * mosaicRadiusFor(width), 8);
}

Qt::CursorShape cursorAt(const ToolbarLayout& layout, const Edges& s, bool usable, int tool, QPoint p) {
    // Tested before the selection because the toolbar may lie on top of it. The gaps between
    // buttons fall through to the tests below, while the style row counts as a whole.
    if (layout.buttonAt(p) != 0 || layout.styleRow.contains(p)) {
        return Qt::PointingHandCursor;
    }
    if (usable) {
        switch (hitTestHandle(s, p)) {
            case TopLeftHandle:
            case BottomRightHandle:
                return Qt::SizeFDiagCursor;
            case TopHandle:
            case BottomHandle:
                return Qt::SizeVerCursor;
            case TopRightHandle:
            case BottomLeftHandle:
                return Qt::SizeBDiagCursor;
            case RightHandle:
            case LeftHandle:
                return Qt::SizeHorCursor;
            default:
                break;
        }
        if (s.contains(p)) {
            return tool == NoTool ? Qt::SizeAllCursor : tool == Text ? Qt::IBeamCursor : Qt::CrossCursor;
        }
    }
    return Qt::CrossCursor;
}

ArrowShape arrowShape(QPointF start, QPointF end, int width) {
    ArrowShape shape;
    const QPointF d = end - start;
    const double h = std::hypot(d.x(), d.y());
    // Also keeps a zero length away from the division below.
    if (h < 2) {
        return shape;
    }
    // For width 4 and a level arrow from (0, 0) to (100, 0), l is min(26, 45) = 26. The corners
    // lie at x 74, 14.3 to either side, and the shaft ends at 81.8, so its blunt end is hidden
    // under the head.
    const double l = std::min(4.5 * width + 8, 0.45 * h);
    const QPointF u = d / h;
    const QPointF base = end - l * u;
    const QPointF across = 0.55 * l * QPointF(-u.y(), u.x());
    shape.drawn = true;
    shape.headLength = l;
    shape.shaftEnd = end - 0.7 * l * u;
    shape.tip = end;
    shape.corner1 = base + across;
    shape.corner2 = base - across;
    return shape;
}

void stampMosaic(const QImage& capture, const Edges& s, QImage& target, QPoint p, int width) {
    const int r = mosaicRadiusFor(width);
    const int c = mosaicCellFor(width);
    const int w = s.width();
    const int h = s.height();
    const int x = p.x();
    const int y = p.y();
    // Rounds down to a cell border, so every stamp uses the same grid wherever the point is. With
    // radius 12, cell 24 and y 30, the cells start at 0 and 24.
    const int y0 = std::max(y - r, 0) / c * c;
    const int y1 = std::min(y + r, h - 1);
    const int x0 = std::max(x - r, 0) / c * c;
    const int x1 = std::min(x + r, w - 1);
    if (y1 < y0) {
        return;
    }
    const QRect inCapture = capture.rect();
    for (int cy = y0; cy <= y1; cy += c) {
        for (int cx = x0; cx <= x1; cx += c) {
            const long dx = cx + c / 2 - x;
            const long dy = cy + c / 2 - y;
            // Skips cells whose centre is farther than the root of c² + r² from the point, which
            // rounds off the stamp. For c 24, r 12 and a point at (12, 12), the limit is 720: the
            // cell at (24, 0) has 576 and stays, the one at (24, 24) has 1152 and goes.
            if (static_cast<long>(c) * c + static_cast<long>(r) * r < dx * dx + dy * dy) {
                continue;
            }
            // Cells at the right and bottom borders are cut to the selection and averaged over
            // what remains.
            const int right = std::min(cx + c, w);
            const int bottom = std::min(cy + c, h);
            long blue = 0;
            long green = 0;
            long red = 0;
            long count = 0;
            for (int py = cy; py < bottom; ++py) {
                const int sy = s.top + py;
                if (sy < inCapture.top() || sy > inCapture.bottom()) {
                    continue;
                }
                // Rows are read and written as QRgb, so both images must use a format of 32 bits
                // per pixel.
                const auto* row = reinterpret_cast<const QRgb*>(capture.constScanLine(sy));
                for (int px = cx; px < right; ++px) {
                    const int sx = s.left + px;
                    if (sx < inCapture.left() || sx > inCapture.right()) {
                        continue;
                    }
                    blue += qBlue(row[sx]);
                    green += qGreen(row[sx]);
                    red += qRed(row[sx]);
                    ++count;
                }
            }
            // No pixel of this cell lies on the capture, so there is nothing to average and the
            // target stays as it is.
            if (count == 0) {
                continue;
            }
            const QRgb average = qRgb(static_cast<int>(red / count), static_cast<int>(green / count),
                                      static_cast<int>(blue / count));
            for (int py = cy; py < bottom && py < target.height(); ++py) {
                auto* row = reinterpret_cast<QRgb*>(target.scanLine(py));
                for (int px = cx; px < right && px < target.width(); ++px) {
                    row[px] = average;
                }
            }
        }
    }
}

// Half-cell steps keep a fast stroke without gaps, since the mouse may report points far apart.
void stampMosaicStroke(const QImage& capture, const Edges& s, QImage& target,
                       const std::vector<QPoint>& points, int width) {
    const int step = std::max(mosaicCellFor(width) / 2, 1);
    const QPoint origin(s.left, s.top);
    for (std::size_t j = 0; j < points.size(); ++j) {
        const QPoint p = points[j] - origin;
        stampMosaic(capture, s, target, p, width);
        if (j + 1 == points.size()) {
            break;
        }
        const QPoint d = points[j + 1] - points[j];
        // Counts steps along the longer axis. For 60 pixels and a step of 12, n is 5 and the loop
        // stamps at 12, 24, 36 and 48; the outer loop stamps both ends. For close points n is 0 or
        // 1 and the loop, with its division by n, doesn't run.
        const int n = std::max(std::abs(d.x()), std::abs(d.y())) / step;
        for (int k = 1; k < n; ++k) {
            stampMosaic(capture, s, target, p + QPoint(k * d.x() / n, k * d.y() / n), width);
        }
    }
}

}  // namespace corvena::host::screenshot

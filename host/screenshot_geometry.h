#pragma once

#include <QtGui/qrgb.h>

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <array>
#include <vector>

// The arithmetic of the screenshot overlay, apart from any window: the
// selection and its handles, the toolbar's layout, the arrow and the mosaic.
// Every coordinate is an overlay pixel; rectangles are half open.
namespace corvena::host::screenshot {

enum class DragMode { None, Selecting, Moving, Resizing, Drawing };

// Handles are numbered clockwise from the top-left corner; 0 is none.
enum SelectionHandle : int {
    NoHandle = 0,
    TopLeftHandle = 1,
    TopHandle = 2,
    TopRightHandle = 3,
    RightHandle = 4,
    BottomRightHandle = 5,
    BottomHandle = 6,
    BottomLeftHandle = 7,
    LeftHandle = 8,
};

// Used for annotations and for the chosen tool, where 0 is no tool.
enum AnnotationKind : int {
    NoTool = 0,
    Rectangle = 1,
    Ellipse = 2,
    Arrow = 3,
    Pen = 4,
    Mosaic = 5,
    Text = 6,
};

// Toolbar buttons 1 to 6 are the tools; then these.
enum ButtonKind : int { UndoButton = 7, CancelButton = 8, ConfirmButton = 9 };

// Left may exceed right and top bottom while a drag is under way.
struct Edges {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    // [left, right) x [top, bottom)
    bool contains(QPoint p) const { return left <= p.x() && p.x() < right && top <= p.y() && p.y() < bottom; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    QRect toRect() const { return QRect(left, top, right - left, bottom - top); }
    Edges normalised() const;
    bool operator==(const Edges&) const = default;
};

// A selection counts once it is at least 4 x 4 pixels.
bool isUsableSelection(const Edges& normalised);

// The handle at `p` of a usable normalised selection: corners first, then the
// edge middles, each within 7 pixels on both axes.
int hitTestHandle(const Edges& selection, QPoint p);
QPoint handleCentre(const Edges& selection, int handle);
// The 8 x 8 square drawn for a handle.
QRect handleSquare(const Edges& selection, int handle);

// The selection dragged by `delta` from `start`, kept whole on the screen.
Edges movedSelection(const Edges& start, QPoint delta, QSize screen);
// The selection with the edges `handle` owns moved by `delta`, each clamped
// to the screen; the edges may cross.
Edges resizedSelection(const Edges& start, int handle, QPoint delta, QSize screen);
// Normalised and clamped to the screen, as a finished drag leaves it.
Edges settledSelection(const Edges& raw, QSize screen);

struct ToolbarButton {
    Edges rect;
    int kind = 0;
};

struct StyleChoice {
    Edges rect;
    int value = 0;  // a width in pixels or an RGB colour
};

inline constexpr int kToolbarWidth = 384;
inline constexpr int kToolbarHeight = 40;
inline constexpr int kStyleRowHeight = 36;
inline constexpr std::array<int, 3> kWidthChoices = {2, 4, 7};
inline constexpr std::array<QRgb, 6> kColourChoices = {0xFF3B30, 0xFFCC00, 0x34C759,
                                                       0x1677FF, 0xFFFFFF, 0x1C1C1E};
inline constexpr QRgb kInitialColour = 0xFF3B30;
inline constexpr int kInitialWidth = 3;

struct ToolbarLayout {
    Edges toolbar;
    Edges styleRow;
    std::vector<ToolbarButton> buttons;
    std::vector<StyleChoice> widths;
    std::vector<StyleChoice> colours;

    bool empty() const { return buttons.empty(); }
    // 0 when no button holds the point.
    int buttonAt(QPoint p) const;
    const StyleChoice* widthAt(QPoint p) const;
    const StyleChoice* colourAt(QPoint p) const;
};

// The toolbar beside a usable selection (none while one is being dragged
// out), with the style row while a tool is chosen.
ToolbarLayout layoutToolbar(const Edges& selection, bool usable, DragMode drag, int tool, QSize screen);

// What the stroke width sets besides the stroke.
int textSizeFor(int width);
int widthDotRadiusFor(int width);
int mosaicRadiusFor(int width);
int mosaicCellFor(int width);

// The mouse cursor over `p`.
Qt::CursorShape cursorAt(const ToolbarLayout& layout, const Edges& selection, bool usable, int tool,
                         QPoint p);

struct ArrowShape {
    bool drawn = false;
    double headLength = 0;
    QPointF shaftEnd;
    QPointF tip;
    QPointF corner1;
    QPointF corner2;
};

// A shaft stopping inside a filled head whose length is at most 45 % of the arrow.
ArrowShape arrowShape(QPointF start, QPointF end, int width);

// Pixelates the cells of the grid anchored at the selection's top-left corner
// that lie around `p` (relative to that corner), averaging `capture` under
// `selection` into `target`, which is selection-sized.
void stampMosaic(const QImage& capture, const Edges& selection, QImage& target, QPoint p, int width);
// Stamps each point of a stroke (overlay coordinates) and the half-cell steps between them.
void stampMosaicStroke(const QImage& capture, const Edges& selection, QImage& target,
                       const std::vector<QPoint>& points, int width);

}  // namespace corvena::host::screenshot

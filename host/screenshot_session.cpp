/*
 * Holds the state of one capture and decides what each press, move and release means. begin resets
 * it; press then either reports a request for the window to carry out or starts a drag, move
 * updates the selection or the pending mark according to the drag mode, and release settles the
 * result. Marks and selection share the screen's coordinates, so moving the selection must move
 * the marks too. The toolbar layout is computed from the current state on each request, which
 * keeps painting and hit testing in agreement.
 */
#include "host/screenshot_session.h"

#include <algorithm>
#include <cstdlib>

namespace corvena::host::screenshot {

// _dragStart and _selectionAtDragStart may keep old values, because press sets them before
// starting a drag that reads them.
void ScreenshotSession::begin(QSize screen) {
    _screen = screen;
    _selection = {};
    _selected = false;
    _drag = DragMode::None;
    _handle = NoHandle;
    _tool = NoTool;
    _annotations.clear();
    _drawing = false;
    _pending = {};
    _hovered = 0;
}

ToolbarLayout ScreenshotSession::layout() const {
    return layoutToolbar(selection(), hasSelection(), _drag, _tool, _screen);
}

Qt::CursorShape ScreenshotSession::cursorAt(QPoint p) const {
    // The namespace is spelled out because the member of the same name would hide the free
    // function.
    return screenshot::cursorAt(layout(), selection(), hasSelection(), _tool, p);
}

// Tests from the top layer down: toolbar, style row, open text, handles, inside the selection,
// outside it. An earlier match hides the later ones, so a button lying over the selection still
// works.
ScreenshotSession::Press ScreenshotSession::press(QPoint p, bool textOpen) {
    const ToolbarLayout bar = layout();
    switch (const int kind = bar.buttonAt(p)) {
        case 0:
            break;
        case ConfirmButton:
            return Press::Confirm;
        case CancelButton:
            return Press::Cancel;
        case UndoButton:
            return Press::Undo;
        default:
            // Pressing the button of the current tool switches the tool off.
            _tool = _tool == kind ? NoTool : kind;
            return Press::ToolChanged;
    }
    if (const StyleChoice* choice = bar.widthAt(p)) {
        _width = choice->value;
        return Press::WidthChanged;
    }
    if (const StyleChoice* choice = bar.colourAt(p)) {
        _colour = static_cast<QRgb>(choice->value);
        return Press::ColourChanged;
    }
    const Edges s = selection();
    // Checked before the handles, so a press that closes a text box does not also start a drag.
    if (textOpen) {
        return _tool == Text && hasSelection() && s.contains(p) ? Press::CommitTextAndOpen
                                                                : Press::CommitText;
    }
    if (hasSelection()) {
        // Handles come before the inside test because their squares reach into the selection.
        if (const int handle = hitTestHandle(s, p); handle != NoHandle) {
            _drag = DragMode::Resizing;
            _handle = handle;
            _dragStart = p;
            _selectionAtDragStart = s;
            return Press::Repaint;
        }
        if (s.contains(p)) {
            if (_tool == Text) {
                return Press::OpenText;
            }
            if (_tool == NoTool) {
                _drag = DragMode::Moving;
                _dragStart = p;
                _selectionAtDragStart = s;
                return Press::Repaint;
            }
            startDrawing(p);
            return Press::Repaint;
        }
        // With marks or a tool present, a press outside is ignored; starting a new selection would
        // leave the existing marks behind.
        if (!_annotations.empty() || _tool != NoTool) {
            return Press::Nothing;
        }
    }
    _selected = true;
    _selection = Edges{p.x(), p.y(), p.x(), p.y()};
    _dragStart = p;
    _drag = DragMode::Selecting;
    return Press::Repaint;
}

void ScreenshotSession::startDrawing(QPoint p) {
    _drag = DragMode::Drawing;
    _drawing = true;
    _pending = {};
    _pending.kind = _tool;
    _pending.colour = _colour;
    _pending.width = _width;
    _pending.start = p;
    _pending.end = p;
    if (_tool == Pen || _tool == Mosaic) {
        _pending.points.push_back(p);
    }
}

// Without a drag it returns true only when the hovered button changes, which spares the window a
// repaint on each mouse move.
bool ScreenshotSession::move(QPoint p) {
    switch (_drag) {
        case DragMode::None: {
            const int kind = layout().buttonAt(p);
            if (kind == _hovered) {
                return false;
            }
            _hovered = kind;
            return true;
        }
        case DragMode::Selecting:
            // Dragging left or up leaves right below left or bottom below top in the raw field;
            // readers go through selection(), which normalises it.
            _selection.right = std::clamp(p.x(), 0, _screen.width());
            _selection.bottom = std::clamp(p.y(), 0, _screen.height());
            break;
        case DragMode::Moving: {
            const Edges now = selection();
            // The new place is computed from the start of the drag, but the marks shift by the
            // step since the last move. If left was 100 at the start and is 110 now, a drag of 30
            // puts it at 130 and moves the marks by 20, not 30.
            const Edges moved = movedSelection(_selectionAtDragStart, p - _dragStart, _screen);
            const QPoint offset(moved.left - now.left, moved.top - now.top);
            if (!offset.isNull()) {
                for (Annotation& a : _annotations) {
                    a.moveBy(offset);
                }
            }
            _selection = moved;
            break;
        }
        case DragMode::Resizing:
            _selection = resizedSelection(_selectionAtDragStart, _handle, p - _dragStart, _screen);
            break;
        case DragMode::Drawing:
            if (_drawing) {
                const Edges s = selection();
                const QPoint q(std::clamp(p.x(), s.left, s.right), std::clamp(p.y(), s.top, s.bottom));
                _pending.end = q;
                if (_pending.kind == Pen || _pending.kind == Mosaic) {
                    const QPoint last = _pending.points.empty() ? QPoint() : _pending.points.back();
                    // Skips points within one pixel of the last on both axes: after (10, 10), (11,
                    // 11) is dropped and (12, 10) is kept.
                    if (_pending.points.empty() || std::abs(q.x() - last.x()) > 1 ||
                        std::abs(q.y() - last.y()) > 1) {
                        _pending.points.push_back(q);
                    }
                }
            }
            break;
    }
    return true;
}

// Drops marks too small to be meant. A stroke needs two points; other shapes need 3 pixels on
// either axis, so (50, 50) to (52, 52) is dropped and (50, 50) to (53, 50) is kept.
void ScreenshotSession::finishDrawing() {
    const bool stroke = _pending.kind == Pen || _pending.kind == Mosaic;
    const bool keep = stroke ? _pending.points.size() >= 2
                             : std::abs(_pending.end.x() - _pending.start.x()) >= 3 ||
                                   std::abs(_pending.end.y() - _pending.start.y()) >= 3;
    if (keep) {
        _annotations.push_back(std::move(_pending));
    }
    _pending = {};
    _drawing = false;
}

bool ScreenshotSession::release() {
    if (_drag == DragMode::None) {
        return false;
    }
    if (_drag == DragMode::Selecting || _drag == DragMode::Resizing) {
        // A selection that is still unusable after settling is cleared, which brings back the
        // state before choosing.
        _selection = settledSelection(_selection, _screen);
        if (!hasSelection()) {
            _selected = false;
            _selection = {};
        }
    } else if (_drag == DragMode::Drawing) {
        finishDrawing();
    }
    _drag = DragMode::None;
    _handle = NoHandle;
    return true;
}

void ScreenshotSession::clearSelection() {
    _selected = false;
    _selection = {};
    _tool = NoTool;
    _annotations.clear();
    _drawing = false;
}

void ScreenshotSession::undo() {
    if (!_annotations.empty()) {
        _annotations.pop_back();
    }
}

void ScreenshotSession::addText(QPoint anchor, const QString& text) {
    // all_of is true for an empty string, so empty text is refused as well.
    const bool blank = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
    });
    if (blank) {
        return;
    }
    Annotation a;
    a.kind = Text;
    a.colour = _colour;
    a.width = _width;
    a.fontSize = textSizeFor(_width);
    a.start = anchor;
    a.text = text;
    _annotations.push_back(std::move(a));
}

}  // namespace corvena::host::screenshot

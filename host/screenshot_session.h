#pragma once

#include <QSize>
#include <QString>
#include <vector>

#include "host/screenshot_annotation.h"
#include "host/screenshot_geometry.h"

namespace corvena::host::screenshot {

// The rules of one capture, apart from the window that shows it: the
// selection and its drags, the chosen tool, colour and width, the marks and
// their undo. The colour and the width outlive a capture.
class ScreenshotSession {
public:
    // What a left press asks of the window.
    enum class Press {
        Nothing,
        Repaint,
        Confirm,
        Cancel,
        Undo,           // discards an open text box, else undoes
        ToolChanged,    // an open text box is committed
        WidthChanged,   // an open text box takes the new size
        ColourChanged,  // an open text box takes the new colour
        OpenText,       // a text box opens at the press
        CommitText,     // the open text box is committed and nothing else happens
        CommitTextAndOpen,
    };

    // A new capture of a screen of `screen` pixels.
    void begin(QSize screen);

    Press press(QPoint p, bool textOpen);
    // True when the picture changed.
    bool move(QPoint p);
    bool release();
    // Right click with a selection: back to choosing.
    void clearSelection();
    void undo();
    // Appends a text mark unless the text is only blanks and line breaks.
    void addText(QPoint anchor, const QString& text);

    QSize screen() const { return _screen; }
    Edges selection() const { return _selection.normalised(); }
    bool hasSelection() const { return _selected && isUsableSelection(selection()); }
    DragMode dragMode() const { return _drag; }
    int tool() const { return _tool; }
    QRgb colour() const { return _colour; }
    int width() const { return _width; }
    const std::vector<Annotation>& annotations() const { return _annotations; }
    // The mark being drawn, while `drawing()`.
    const Annotation& pending() const { return _pending; }
    bool drawing() const { return _drawing; }
    int hovered() const { return _hovered; }

    ToolbarLayout layout() const;
    Qt::CursorShape cursorAt(QPoint p) const;

private:
    void startDrawing(QPoint p);
    void finishDrawing();

    QSize _screen;
    Edges _selection;
    bool _selected = false;
    DragMode _drag = DragMode::None;
    int _handle = NoHandle;
    QPoint _dragStart;
    Edges _selectionAtDragStart;
    int _tool = NoTool;
    QRgb _colour = kInitialColour;
    int _width = kInitialWidth;
    std::vector<Annotation> _annotations;
    bool _drawing = false;
    Annotation _pending;
    int _hovered = 0;
};

}  // namespace corvena::host::screenshot

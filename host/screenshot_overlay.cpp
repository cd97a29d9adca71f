/*
 * Shows a frozen capture in a topmost window and turns mouse and keyboard input into calls on a
 * ScreenshotSession, which holds the selection, the tool and the marks. A left press goes to the
 * session first, and the value it returns tells the window whether to confirm, cancel, repaint or
 * deal with the text box. The text box is editing state kept here: its text enters the session
 * through commitTextBox, which therefore has to run before confirmed is emitted. Painting reads
 * the session's current state and changes nothing in it.
 */
#include "host/screenshot_overlay.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>

namespace corvena::host::screenshot {
namespace {

const QColor kAccent(0x16, 0x77, 0xFF);
const QColor kChosen(0x40, 0x9E, 0xFF);
const QColor kDim(0, 0, 0, 115);
const QColor kTextBoxBackground(24, 28, 38);

// A QColor built from a QRgb ignores the alpha byte and starts opaque, so the opacity has to be
// set separately.
QColor withAlpha(QRgb rgb, int alpha) {
    QColor c(rgb);
    c.setAlpha(alpha);
    return c;
}

QRectF rectF(const Edges& e) {
    return QRectF(e.left, e.top, e.width(), e.height());
}

void fillRounded(QPainter& painter, const QRectF& r, qreal radius, const QColor& fill, const QPen& outline) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    painter.fillPath(path, fill);
    if (outline.style() != Qt::NoPen) {
        painter.strokePath(path, outline);
    }
}

// The panel behind the toolbar and the style row.
void drawPanel(QPainter& painter, const Edges& e, qreal radius) {
    // The half pixel inset puts the one pixel outline on pixel centres, so it stays sharp and
    // inside the panel's edges.
    fillRounded(painter, rectF(e).adjusted(0.5, 0.5, -0.5, -0.5), radius, withAlpha(0x1E2330, 242),
                QPen(withAlpha(0x485268, 170), 1));
}

void drawToolIcon(QPainter& painter, int kind, const Edges& button, const QColor& colour) {
    const qreal cx = (button.left + button.right) / 2.0;
    const qreal cy = (button.top + button.bottom) / 2.0;
    painter.save();
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (kind) {
        case Rectangle:
            painter.drawRect(QRectF(cx - 7, cy - 5.5, 14, 11));
            break;
        case Ellipse:
            painter.drawEllipse(QRectF(cx - 7, cy - 5.5, 14, 11));
            break;
        case Arrow:
            painter.drawLine(QPointF(cx - 6.5, cy + 6), QPointF(cx + 6, cy - 6));
            painter.drawLine(QPointF(cx + 6, cy - 6), QPointF(cx + 0.5, cy - 6));
            painter.drawLine(QPointF(cx + 6, cy - 6), QPointF(cx + 6, cy - 0.5));
            break;
        case Pen: {
            QPainterPath path(QPointF(cx - 7, cy + 5));
            path.cubicTo(QPointF(cx - 2, cy - 5), QPointF(cx + 2.5, cy + 4), QPointF(cx + 7, cy - 4));
            painter.drawPath(path);
            break;
        }
        case Mosaic:
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    // Fills the cells whose row and column add up to an even number, five of the
                    // nine, which makes a checkerboard.
                    if ((i + j) % 2 == 0) {
                        painter.fillRect(QRectF(cx - 6.3 + 4.2 * j, cy - 6.3 + 4.2 * i, 3.7, 3.7), colour);
                    }
                }
            }
            break;
        case Text:
        case ConfirmButton:
            painter.setFont(uiFont(kind == Text ? 14 : 13, true));
            painter.drawText(rectF(button), Qt::AlignCenter,
                             kind == Text ? QStringLiteral("A") : QStringLiteral("✓ 确认"));
            break;
        case UndoButton:
            // Angles run counter-clockwise here: the arc starts at 220 degrees
            // clockwise and sweeps 220 degrees clockwise.
            painter.drawArc(QRectF(cx - 5.5, cy - 4.5, 11.5, 10.5), -220 * 16, -220 * 16);
            painter.drawLine(QPointF(cx - 6.5, cy - 3.5), QPointF(cx - 2, cy - 5.5));
            painter.drawLine(QPointF(cx - 6.5, cy - 3.5), QPointF(cx - 3.5, cy + 0.5));
            break;
        case CancelButton:
            painter.drawLine(QPointF(cx - 5.5, cy - 5.5), QPointF(cx + 5.5, cy + 5.5));
            painter.drawLine(QPointF(cx + 5.5, cy - 5.5), QPointF(cx - 5.5, cy + 5.5));
            break;
        default:
            break;
    }
    painter.restore();
}

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

// The session is held by reference and must outlive the window. virtualGeometry is in global
// desktop coordinates, while events and painting here use coordinates relative to its top left
// corner.
ScreenshotOverlay::ScreenshotOverlay(ScreenshotSession& session, QImage capture, QRect virtualGeometry)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::X11BypassWindowManagerHint),
      _session(session),
      _capture(std::move(capture)),
      _virtual(virtualGeometry) {
    setWindowTitle(QString::fromLatin1(kTitle));
    // paintEvent covers the whole window with the capture, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, move events arrive only while a button is held, and neither the hover
    // highlight nor the cursor shape would follow the mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setGeometry(_virtual);
}

ScreenshotOverlay::~ScreenshotOverlay() {
    discardTextBox();
}

void ScreenshotOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), _capture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    if (_session.hasSelection()) {
        paintSelection(painter);
    } else {
        painter.fillRect(rect(), kDim);
        paintHint(painter);
    }
    paintToolbar(painter, _session.layout());
}

void ScreenshotOverlay::paintSelection(QPainter& painter) {
    const Edges s = _session.selection();
    const QRect box = s.toRect();

    // The marks: mosaics as pixels from the untouched capture, then the
    // vector marks above them, inside the selection only.
    std::vector<const Annotation*> mosaics;
    for (const Annotation& a : _session.annotations()) {
        if (a.kind == Mosaic) {
            mosaics.push_back(&a);
        }
    }
    // The mark still being drawn is not in annotations() yet, so it is added here, last, to be
    // visible during the drag.
    if (_session.drawing() && _session.pending().kind == Mosaic) {
        mosaics.push_back(&_session.pending());
    }
    if (!mosaics.empty()) {
        QImage pixels = _capture.copy(box).convertToFormat(QImage::Format_RGB32);
        applyMosaics(_capture, s, mosaics, pixels);
        painter.drawImage(box.topLeft(), pixels);
    }
    painter.save();
    painter.setClipRect(box);
    for (const Annotation& a : _session.annotations()) {
        if (a.kind != Mosaic) {
            drawAnnotation(painter, a);
        }
    }
    if (_session.drawing() && _session.pending().kind != Mosaic) {
        drawAnnotation(painter, _session.pending());
    }
    painter.restore();

    const int w = width();
    const int h = height();
    // Four strips dim what lies around the selection without overlapping, since an overlap would
    // look darker. In a 1000 by 800 window with a selection from (200, 100) to (600, 400) they
    // measure 1000x100 above, 1000x400 below, 200x300 on the left and 400x300 on the right.
    painter.fillRect(QRect(0, 0, w, s.top), kDim);
    painter.fillRect(QRect(0, s.bottom, w, h - s.bottom), kDim);
    painter.fillRect(QRect(0, s.top, s.left, s.height()), kDim);
    painter.fillRect(QRect(s.right, s.top, w - s.right, s.height()), kDim);

    // Drawn after the strips because the two pixel border is centred on the selection's edge, so
    // half of it lies over them.
    painter.setPen(QPen(kAccent, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rectF(s));
    painter.setPen(QPen(kAccent, 1.5));
    painter.setBrush(Qt::white);
    // Relies on the handle constants running without gaps from TopLeftHandle to LeftHandle.
    for (int handle = TopLeftHandle; handle <= LeftHandle; ++handle) {
        painter.drawRect(QRectF(handleSquare(s, handle)));
    }

    // The size label sits above the selection if there is room, else just inside it. With the top
    // at 32 it spans 2 to 26, leaving a gap of 6; with the top at 31 it moves down to 37.
    const QRectF label(s.left, s.top >= 32 ? s.top - 30 : s.top + 6, 96, 24);
    fillRounded(painter, label, 6, withAlpha(0x161A24, 200), Qt::NoPen);
    painter.setPen(QColor(255, 255, 255, 245));
    painter.setFont(uiFont(12, false));
    painter.drawText(label, Qt::AlignCenter, QStringLiteral("%1 × %2").arg(s.width()).arg(s.height()));
}

void ScreenshotOverlay::paintHint(QPainter& painter) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect monitor = screen->geometry();
    // Screen geometry is global, so the window's own origin is subtracted. For a monitor 1920 wide
    // at x 0 and a desktop that starts at -1920, the hint begins at 0 + 960 - 130 + 1920 = 2750,
    // which centres its 260 pixels on that monitor.
    const QRectF hint(monitor.left() + monitor.width() / 2 - 130 - _virtual.x(),
                      monitor.top() + 28 - _virtual.y(), 260, 36);
    fillRounded(painter, hint, 18, withAlpha(0x181C26, 210), Qt::NoPen);
    painter.setPen(withAlpha(0xF2F5FF, 245));
    painter.setFont(uiFont(13, false));
    painter.drawText(hint, Qt::AlignCenter, QStringLiteral("拖动框选区域 · Esc 取消"));
}

void ScreenshotOverlay::paintToolbar(QPainter& painter, const ToolbarLayout& bar) {
    if (bar.empty()) {
        return;
    }
    drawPanel(painter, bar.toolbar, 10);
    // An open text box counts as something to undo, because undo() discards it before touching the
    // session's marks.
    const bool undoable = !_session.annotations().empty() || _textBox != nullptr;
    for (const ToolbarButton& button : bar.buttons) {
        // The first test limits the chosen look to kinds up to Text, the ones that can be matched
        // with the session's tool.
        const bool chosen = button.kind <= Text && button.kind == _session.tool();
        const bool enabled = button.kind != UndoButton || undoable;
        const bool hovered = button.kind == _session.hovered();
        const QRectF r = rectF(button.rect);
        if (button.kind == ConfirmButton) {
            fillRounded(painter, r, 7, QColor(hovered ? 0x2DB954 : 0x22A848), Qt::NoPen);
        } else if (chosen) {
            fillRounded(painter, r, 7, withAlpha(0x409EFF, 65), Qt::NoPen);
        } else if (hovered && enabled) {
            fillRounded(painter, r, 7, QColor(255, 255, 255, 45), Qt::NoPen);
        }
        QColor icon = withAlpha(0xECF0F8, 245);
        // The order decides the colour: confirm and cancel keep their own, and a disabled button
        // is greyed before the chosen state is looked at.
        if (button.kind == ConfirmButton) {
            icon = Qt::white;
        } else if (button.kind == CancelButton) {
            icon = QColor(0xFF6E69);
        } else if (!enabled) {
            icon = withAlpha(0xDCE0EC, 95);
        } else if (chosen) {
            icon = kChosen;
        }
        drawToolIcon(painter, button.kind, button.rect, icon);
        if (button.kind == UndoButton) {
            painter.setPen(QPen(withAlpha(0x78849C, 110), 1));
            const qreal x = button.rect.right + 5.5;
            painter.drawLine(QPointF(x, bar.toolbar.top + 9), QPointF(x, bar.toolbar.bottom - 9));
        }
    }
    // An empty list of widths means there is no style row, so the panel and the colours are
    // skipped with it.
    if (bar.widths.empty()) {
        return;
    }
    drawPanel(painter, bar.styleRow, 9);
    for (const StyleChoice& choice : bar.widths) {
        const QRectF r = rectF(choice.rect);
        const bool current = choice.value == _session.width();
        if (current) {
            fillRounded(painter, r, 6, withAlpha(0x409EFF, 65), Qt::NoPen);
        }
        const qreal radius = widthDotRadiusFor(choice.value);
        painter.setPen(Qt::NoPen);
        painter.setBrush(current ? kChosen : withAlpha(0xE0E6F0, 220));
        painter.drawEllipse(r.center(), radius, radius);
    }
    for (const StyleChoice& choice : bar.colours) {
        const QRectF r = rectF(choice.rect);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(static_cast<QRgb>(choice.value)));
        painter.drawEllipse(QRectF(r.left() + 2, r.top() + 2, 16, 16));
        const bool current = static_cast<QRgb>(choice.value) == _session.colour();
        painter.setPen(current ? QPen(kChosen, 2.2) : QPen(QColor(255, 255, 255, 150), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(r.left() + 0.5, r.top() + 0.5, 19, 19));
    }
}

void ScreenshotOverlay::updateCursor(QPoint p) {
    setCursor(_session.cursorAt(p));
}

void ScreenshotOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint p = event->position().toPoint();
    using Press = ScreenshotSession::Press;
    // The session has already changed its tool, width or colour when press returns; the cases
    // bring the text box into line with that. Confirm, Cancel and Nothing return early and so skip
    // the repaint at the end.
    switch (_session.press(p, _textBox != nullptr)) {
        case Press::Nothing:
            return;
        case Press::Confirm:
            confirm();
            return;
        case Press::Cancel:
            // Discarding first drops the unfinished text, so it never becomes a mark in the
            // session.
            discardTextBox();
            emit cancelled();
            return;
        case Press::Undo:
            undo();
            break;
        case Press::ToolChanged:
            commitTextBox(true);
            break;
        case Press::WidthChanged:
        case Press::ColourChanged:
            restyleTextBox();
            break;
        case Press::OpenText:
            openTextBox(p);
            break;
        case Press::CommitText:
            commitTextBox(false);
            break;
        // The old text is stored before the new box moves _textAnchor; otherwise it would end up
        // at the new position.
        case Press::CommitTextAndOpen:
            commitTextBox(false);
            openTextBox(p);
            break;
        case Press::Repaint:
            break;
    }
    update();
}

void ScreenshotOverlay::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (_session.move(p)) {
        update();
    }
    // During a drag the cursor keeps the shape it had at the press, even if the pointer leaves the
    // handle or the selection; the release sets it again.
    if (_session.dragMode() == DragMode::None) {
        updateCursor(p);
    }
}

void ScreenshotOverlay::mouseReleaseEvent(QMouseEvent* event) {
    // A right click takes back one level at a time: first the open text box, then the selection
    // with its marks, and with neither left it cancels the capture.
    if (event->button() == Qt::RightButton) {
        if (_textBox != nullptr) {
            discardTextBox();
            setFocus();
        } else if (!_session.hasSelection()) {
            emit cancelled();
            return;
        } else {
            _session.clearSelection();
        }
        update();
        return;
    }
    // release() returns false when no drag was running, as after a press on a toolbar button, and
    // then nothing needs repainting.
    if (event->button() == Qt::LeftButton && _session.release()) {
        update();
        updateCursor(event->position().toPoint());
    }
}

// Confirms only while no tool is chosen, since with a tool a press inside the selection draws or
// opens a text box.
void ScreenshotOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _session.tool() == NoTool && _session.hasSelection() &&
        _session.selection().contains(event->position().toPoint())) {
        confirm();
    }
}

// Handles keys while the overlay itself has the focus; keys typed in the text box pass through
// eventFilter first. Enter and Ctrl+C do nothing until there is a usable selection.
void ScreenshotOverlay::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        if (_textBox != nullptr) {
            discardTextBox();
            setFocus();
            update();
        } else {
            emit cancelled();
        }
    } else if (isEnter(key) || (ctrl && key == Qt::Key_C)) {
        if (_session.hasSelection()) {
            confirm();
        }
    } else if (ctrl && key == Qt::Key_Z) {
        undo();
        update();
    }
}

// Sees the text box's key presses before the box does. Returning true keeps a key from the editor,
// and returning false lets it be typed as usual.
bool ScreenshotOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _textBox || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        discardTextBox();
        setFocus();
        update();
        return true;
    }
    // Ctrl+Enter commits the text and confirms the capture, Shift+Enter adds a line break, and
    // Enter with neither commits the text and gives the focus back to the overlay. Ctrl is tested
    // first, so it wins when both are held.
    if (isEnter(key->key())) {
        if (key->modifiers().testFlag(Qt::ControlModifier)) {
            confirm();
        } else if (key->modifiers().testFlag(Qt::ShiftModifier)) {
            _textBox->insertPlainText(QStringLiteral("\n"));
        } else {
            commitTextBox(true);
        }
        return true;
    }
    return false;
}

// The commit comes before the signal so that a receiver reading the session finds the text among
// its marks.
void ScreenshotOverlay::confirm() {
    commitTextBox(false);
    emit confirmed();
}

// Treats an open text box as the newest mark: the first undo drops the box, and the next one
// removes a stored mark.
void ScreenshotOverlay::undo() {
    if (_textBox != nullptr) {
        discardTextBox();
        setFocus();
    } else {
        _session.undo();
    }
}

// Keeps at most one box open by committing an earlier one first. Nothing opens if the point lies
// outside the selection.
void ScreenshotOverlay::openTextBox(QPoint at) {
    commitTextBox(false);
    const Edges s = _session.selection();
    if (!s.contains(at)) {
        return;
    }
    _textAnchor = at;
    auto* box = new QPlainTextEdit(this);
    box->setObjectName(QStringLiteral("screenshot-text-box"));
    // The box takes the room left to the selection's edge, within 140 to 320 wide and 34 to 120
    // high. With the right edge at 500 and a press at x 400, the 100 pixels left are raised to
    // 140, so the box reaches past the selection.
    box->setGeometry(at.x(), at.y(), std::max(std::min(s.right - at.x(), 320), 140),
                     std::max(std::min(s.bottom - at.y(), 120), 34));
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->document()->setDocumentMargin(3);
    box->installEventFilter(this);
    // Has to be set before restyleTextBox, which returns at once when _textBox is null.
    _textBox = box;
    restyleTextBox();
    box->show();
    box->setFocus();
}

// Gives the box the session's current colour and the text size that belongs to the current line
// width, the same inputs addText uses for the stored mark. Does nothing when no box is open, so
// callers need not check.
void ScreenshotOverlay::restyleTextBox() {
    if (_textBox == nullptr) {
        return;
    }
    QFont font = uiFont(textSizeFor(_session.width()), false);
    font.setWeight(QFont::DemiBold);
    _textBox->setFont(font);
    const QColor text(_session.colour());
    _textBox->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                       "selection-background-color: %3; }")
            .arg(kTextBoxBackground.name(), text.name(), kAccent.name()));
}

// Stores the text at the point where the box was opened and closes the box, even if addText
// refuses the text as blank. With refocus the overlay takes the keyboard back, so its own
// shortcuts work again.
void ScreenshotOverlay::commitTextBox(bool refocus) {
    if (_textBox == nullptr) {
        return;
    }
    _session.addText(_textAnchor, _textBox->toPlainText());
    discardTextBox();
    if (refocus) {
        setFocus();
    }
    update();
}

// Closes the box without storing its text. _textBox is cleared first, so events caused by hiding
// the box find none open. deleteLater is needed because eventFilter may be running for a key event
// of this very box, which must survive until that event is done.
void ScreenshotOverlay::discardTextBox() {
    if (_textBox == nullptr) {
        return;
    }
    QPlainTextEdit* box = _textBox;
    _textBox = nullptr;
    box->removeEventFilter(this);
    box->hide();
    box->deleteLater();
}

}  // namespace corvena::host::screenshot

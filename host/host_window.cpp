/*
 * Runs the frameless main window, which has no system border to drag. It works out the resize
 * edges from the pointer position, shows the matching cursor and hands the drag itself to the
 * window system. Presses and moves share one hit test, so the cursor agrees with what a press will
 * do. Closing only hides the window, and bringToFront() brings it back.
 */
#include "host/host_window.h"

#include <QCloseEvent>
#include <QMouseEvent>

namespace corvena::host {
namespace {

// Needs at least one edge: an empty set would fall through to the vertical cursor.
Qt::CursorShape cursorFor(Qt::Edges edges) {
    const bool left = edges.testFlag(Qt::LeftEdge);
    const bool right = edges.testFlag(Qt::RightEdge);
    const bool top = edges.testFlag(Qt::TopEdge);
    const bool bottom = edges.testFlag(Qt::BottomEdge);
    if ((top && left) || (bottom && right)) {
        return Qt::SizeFDiagCursor;
    }
    if ((top && right) || (bottom && left)) {
        return Qt::SizeBDiagCursor;
    }
    return (left || right) ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

}  // namespace

Qt::Edges resizeEdgesAt(QPointF pos, QSize size) {
    const int band = HostWindow::kResizeBand;
    Qt::Edges edges;
    // At 1100 x 720, x up to 7 is left and x from 1092 is right, so (3, 715) gives left and
    // bottom. Opposite edges never combine.
    if (pos.x() <= band - 1) {
        edges |= Qt::LeftEdge;
    } else if (pos.x() >= size.width() - band) {
        edges |= Qt::RightEdge;
    }
    if (pos.y() <= band - 1) {
        edges |= Qt::TopEdge;
    } else if (pos.y() >= size.height() - band) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

HostWindow::HostWindow() {
    setTitle(QStringLiteral("Corvena"));
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint);
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    setGeometry(kInitialX, kInitialY, kInitialWidth, kInitialHeight);
    setColor(QColor(QStringLiteral("#10131a")));
    // The signal comes with each frame and may come from the render thread; the context object
    // makes the lambda run in the window's own thread.
    connect(this, &QQuickWindow::frameSwapped, this, [this] {
        if (!_firstFrameSeen) {
            _firstFrameSeen = true;
            emit firstFrameShown();
        }
    });
}

void HostWindow::bringToFront() {
    if (windowStates() & Qt::WindowMinimized) {
        // Clears just the minimised bit, so a maximised window comes back maximised.
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    requestActivate();
}

void HostWindow::closeEvent(QCloseEvent* event) {
    // Closing never ends the program: the window waits in the tray.
    event->ignore();
    hide();
}

Qt::Edges HostWindow::resizableEdgesAt(QPointF pos) const {
    if (windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        return {};
    }
    return resizeEdgesAt(pos, size());
}

void HostWindow::mousePressEvent(QMouseEvent* event) {
    const Qt::Edges edges = resizableEdgesAt(event->position());
    // Where the platform cannot start the resize, the press goes on to the scene as an ordinary
    // click.
    if (event->button() == Qt::LeftButton && edges != Qt::Edges() && startSystemResize(edges)) {
        event->accept();
        return;
    }
    QQuickWindow::mousePressEvent(event);
}

void HostWindow::mouseMoveEvent(QMouseEvent* event) {
    QQuickWindow::mouseMoveEvent(event);
    if (event->buttons() != Qt::NoButton) {
        return;
    }
    const Qt::Edges edges = resizableEdgesAt(event->position());
    if (edges != Qt::Edges()) {
        setCursor(cursorFor(edges));
        _resizeCursorShown = true;
    } else if (_resizeCursorShown) {
        // Done only after a resize cursor was set here, so other moves leave the window's cursor
        // alone.
        unsetCursor();
        _resizeCursorShown = false;
    }
}

}  // namespace corvena::host

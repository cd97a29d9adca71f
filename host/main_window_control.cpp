/*
 * Drives a QWindow through a guarded pointer that turns null when the window is destroyed, so each
 * method tests it before acting. Entering full screen stores the window's state and geometry and
 * leaving reads them back, so the two calls belong in pairs.
 */
#include "host/main_window_control.h"

#include <QMetaObject>

namespace corvena::host {
namespace {

// How long the window asks for attention after it was brought forward.
constexpr int kAlertMs = 3000;

}  // namespace

QtMainWindowControl::QtMainWindowControl(QWindow* window) : _window(window) {}

void QtMainWindowControl::minimize() {
    if (_window) {
        _window->showMinimized();
    }
}

void QtMainWindowControl::maximize() {
    if (_window) {
        _window->showMaximized();
    }
}

void QtMainWindowControl::restore() {
    if (_window) {
        _window->showNormal();
    }
}

bool QtMainWindowControl::isMaximized() const {
    return _window && _window->windowStates().testFlag(Qt::WindowMaximized);
}

void QtMainWindowControl::requestClose() {
    if (_window) {
        // Posted: the caller is answered before the window goes.
        QMetaObject::invokeMethod(_window.data(), &QWindow::close, Qt::QueuedConnection);
    }
}

void QtMainWindowControl::startDrag() {
    if (_window) {
        _window->startSystemMove();
    }
}

bool QtMainWindowControl::isForeground() const {
    return _window && _window->isVisible() && _window->isActive();
}

void QtMainWindowControl::enterFullscreen() {
    if (!_window) {
        return;
    }
    // Read before showFullScreen changes it. Maximized is a flag of its own, so a window maximized
    // beforehand goes back to maximized.
    _savedStates = _window->windowStates() & ~Qt::WindowFullScreen;
    _savedGeometry = _window->geometry();
    _window->showFullScreen();
}

void QtMainWindowControl::leaveFullscreen() {
    if (!_window) {
        return;
    }
    if (_savedStates.testFlag(Qt::WindowMaximized)) {
        _window->showMaximized();
    } else {
        _window->showNormal();
        // A rectangle that was never filled is invalid, so leaving without having entered only
        // shows the window normally.
        if (_savedGeometry.isValid()) {
            _window->setGeometry(_savedGeometry);
        }
    }
}

void QtMainWindowControl::bringForward() {
    if (!_window) {
        return;
    }
    // Only the minimized bit is cleared, so a window minimized while maximized comes back
    // maximized; showNormal would lose that.
    if (_window->windowStates().testFlag(Qt::WindowMinimized)) {
        _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    }
    _window->show();
    _window->raise();
    _window->requestActivate();
    _window->alert(kAlertMs);
}

}  // namespace corvena::host

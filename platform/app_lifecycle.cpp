/*
 * Reduces the quit flag, the main window and the application state to a single lifecycle state.
 * Signals from Qt and calls to setWindow all end in update, which gathers the inputs, has derive
 * choose the state and emits only when it differs from the last one.
 */
#include "platform/app_lifecycle.h"

#include <QGuiApplication>

namespace corvena {

AppLifecycle::State AppLifecycle::derive(const Inputs& inputs) {
    // The tests run from strongest to weakest and the first match wins: a minimised window in an
    // active application gives hidden, and quitting overrides everything.
    if (inputs.quitting || !inputs.hasWindow) {
        return State::detached;
    }
    if (inputs.applicationState == Qt::ApplicationSuspended) {
        return State::paused;
    }
    if (inputs.applicationState == Qt::ApplicationHidden || inputs.visibility == QWindow::Hidden ||
        inputs.visibility == QWindow::Minimized) {
        return State::hidden;
    }
    if (inputs.applicationState == Qt::ApplicationInactive || !inputs.windowActive) {
        return State::inactive;
    }
    return State::resumed;
}

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The signal reports later changes only, so the current state is read once here.
        _applicationState = QGuiApplication::applicationState();
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &AppLifecycle::onApplicationStateChanged);
        connect(app, &QCoreApplication::aboutToQuit, this, &AppLifecycle::onAboutToQuit);
    }
}

void AppLifecycle::setWindow(QWindow* window) {
    if (window == _window) {
        return;
    }
    // Without this the previous window would go on triggering updates.
    disconnect(_visibilityConnection);
    disconnect(_activeConnection);
    disconnect(_destroyedConnection);
    _window = window;
    if (window != nullptr) {
        _visibilityConnection = connect(window, &QWindow::visibilityChanged, this, &AppLifecycle::update);
        _activeConnection = connect(window, &QWindow::activeChanged, this, &AppLifecycle::update);
        _destroyedConnection = connect(window, &QObject::destroyed, this, &AppLifecycle::onWindowDestroyed);
    }
    update();
}

void AppLifecycle::onWindowDestroyed() {
    // The window is half torn down here: read nothing from it.
    disconnect(_visibilityConnection);
    disconnect(_activeConnection);
    disconnect(_destroyedConnection);
    // Cleared before update, which then skips the window and arrives at detached.
    _window = nullptr;
    update();
}

void AppLifecycle::onApplicationStateChanged(Qt::ApplicationState state) {
    _applicationState = state;
    update();
}

void AppLifecycle::onAboutToQuit() {
    // Never reset, so the state stays detached from here on.
    _quitting = true;
    update();
}

void AppLifecycle::update() {
    Inputs inputs;
    inputs.quitting = _quitting;
    inputs.hasWindow = !_window.isNull();
    if (inputs.hasWindow) {
        inputs.visibility = _window->visibility();
        inputs.windowActive = _window->isActive();
    }
    inputs.applicationState = _applicationState;
    const State next = derive(inputs);
    if (next == _state) {
        return;
    }
    // Stored before the signal, so a slot that calls state() sees the new value.
    _state = next;
    emit stateChanged(next);
}

}  // namespace corvena

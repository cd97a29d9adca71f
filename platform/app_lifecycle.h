#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace corvena {

// The application's lifecycle state as the app's logic sees it, derived
// from the main window (visible, minimised, focused), the application state
// and the end of the event loop. Emits stateChanged only on a real change.
class AppLifecycle : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum class State {
        resumed,   // shown and focused
        inactive,  // shown but another window has the focus
        hidden,    // minimised or hidden (closed to the tray)
        paused,    // the system suspended the application
        detached,  // no window yet, the window is gone, or the app is quitting
    };
    Q_ENUM(State)

    // What the state is derived from.
    struct Inputs {
        bool quitting = false;
        bool hasWindow = false;
        QWindow::Visibility visibility = QWindow::Hidden;
        bool windowActive = false;
        Qt::ApplicationState applicationState = Qt::ApplicationActive;
    };
    static State derive(const Inputs& inputs);

    // Follows the running QGuiApplication (when there is one).
    explicit AppLifecycle(QObject* parent = nullptr);

    // The window that stands for the app; nullptr detaches.
    void setWindow(QWindow* window);
    QWindow* window() const { return _window; }

    State state() const { return _state; }

signals:
    void stateChanged(corvena::AppLifecycle::State state);

private:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onAboutToQuit();
    void onWindowDestroyed();
    void update();

    QPointer<QWindow> _window;
    QMetaObject::Connection _visibilityConnection;
    QMetaObject::Connection _activeConnection;
    QMetaObject::Connection _destroyedConnection;
    Qt::ApplicationState _applicationState = Qt::ApplicationActive;
    bool _quitting = false;
    State _state = State::detached;
};

}  // namespace corvena

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <string>

#include "ui/kit/owned_task.h"

namespace corvena::desktop {
class WindowsWindow;
}

namespace corvena::ui {

// The app's own title bar: whether the host window is maximised, and the
// caption buttons' window operations. A maximise or restore that the system
// does (a shortcut, snapping) is picked up once the window stops resizing.
class WindowsTitleBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(bool maximized READ maximized NOTIFY maximizedChanged)

public:
    static constexpr std::chrono::milliseconds kMetricsSettle{140};

    // Watches `window`'s size and state when given; asks the host once at once.
    WindowsTitleBarState(desktop::WindowsWindow& host, QWindow* window, QObject* parent = nullptr);

    bool maximized() const { return _maximized; }
    bool metricsTimerActive() const { return _metricsTimer.isActive(); }

    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleMaximize();
    // The host hides the window to the tray; the app keeps running.
    Q_INVOKABLE void close();
    Q_INVOKABLE void startDrag();

signals:
    void maximizedChanged();

private:
    OwnedTask<void> _invoke(std::string method);
    OwnedTask<void> _syncMaximized();
    void start(QCoro::Task<void> task);

    desktop::WindowsWindow& _host;
    bool _maximized = false;
    QTimer _metricsTimer;
};

}  // namespace corvena::ui

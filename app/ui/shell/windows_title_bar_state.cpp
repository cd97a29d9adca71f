/*
 * Runs the caption buttons' operations on the host window and keeps the maximized flag in step
 * with it. Button calls go through _invoke(), size and state changes through a timer to
 * _syncMaximized(), and start() launches both kinds of task without waiting for them.
 */
#include "ui/shell/windows_title_bar_state.h"

#include <optional>

#include "core/desktop/windows_window.h"

namespace corvena::ui {

WindowsTitleBarState::WindowsTitleBarState(desktop::WindowsWindow& host, QWindow* window, QObject* parent)
    : QObject(parent), _host(host) {
    _metricsTimer.setSingleShot(true);
    _metricsTimer.setInterval(kMetricsSettle);
    connect(&_metricsTimer, &QTimer::timeout, this, [this] { start(_syncMaximized()); });
    if (window != nullptr) {
        // Starting a running timer restarts it, so changes at 0, 50 and 100 ms lead to one
        // question to the host, at about 240 ms.
        const auto restart = [this] { _metricsTimer.start(); };
        connect(window, &QWindow::widthChanged, this, restart);
        connect(window, &QWindow::heightChanged, this, restart);
        connect(window, &QWindow::visibilityChanged, this, restart);
        connect(window, &QWindow::windowStateChanged, this, restart);
    }
    start(_syncMaximized());
}

void WindowsTitleBarState::minimize() {
    start(_invoke("minimize"));
}

void WindowsTitleBarState::toggleMaximize() {
    start(_invoke("toggleMaximize"));
}

void WindowsTitleBarState::close() {
    start(_invoke("close"));
}

void WindowsTitleBarState::startDrag() {
    start(_invoke("startDrag"));
}

void WindowsTitleBarState::start(QCoro::Task<void> task) {
    // Neither task throws: the host's failures are dropped on the way.
    QCoro::connect(std::move(task), this, [] {});
}

OwnedTask<void> WindowsTitleBarState::_invoke(std::string method) {
    const QPointer<WindowsTitleBarState> self(this);
    // Decided before the string is moved into the host call below.
    const bool toggling = method == "toggleMaximize";
    auto sending = _host.invoke(std::move(method));
    co_await std::move(sending);
    if (self && toggling) {
        co_await _syncMaximized();
    }
}

OwnedTask<void> WindowsTitleBarState::_syncMaximized() {
    const QPointer<WindowsTitleBarState> self(this);
    auto asking = _host.isMaximized();
    const std::optional<bool> maximized = co_await std::move(asking);
    // No answer keeps the last known state, and an unchanged one emits no signal.
    if (!self || !maximized || *maximized == _maximized) {
        co_return;
    }
    _maximized = *maximized;
    emit maximizedChanged();
}

}  // namespace corvena::ui

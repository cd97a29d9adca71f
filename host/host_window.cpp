#include "host/host_window.h"

namespace corvena::host {

HostWindow::HostWindow() {
    setTitle(QStringLiteral("Corvena"));
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint);
    setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    setGeometry(kInitialX, kInitialY, kInitialWidth, kInitialHeight);
    setColor(QColor(QStringLiteral("#10131a")));
    connect(this, &QQuickWindow::frameSwapped, this, [this] {
        if (!_firstFrameSeen) {
            _firstFrameSeen = true;
            emit firstFrameShown();
        }
    });
}

void HostWindow::bringToFront() {
    if (windowStates() & Qt::WindowMinimized) {
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    requestActivate();
}

}  // namespace corvena::host

#pragma once

#include <QQuickWindow>

namespace corvena::host {

// The main window: frameless (the app draws its own title bar and starts
// moves through the window channel), 1100 x 720 at 10,10, titled "Corvena".
// It stays hidden until the app has built its root view in it.
class HostWindow : public QQuickWindow {
    Q_OBJECT

public:
    static constexpr int kInitialX = 10;
    static constexpr int kInitialY = 10;
    static constexpr int kInitialWidth = 1100;
    static constexpr int kInitialHeight = 720;
    static constexpr int kMinimumWidth = 1100;
    static constexpr int kMinimumHeight = 700;

    HostWindow();

    // Shows the window, restores it from minimised or hidden and raises it.
    void bringToFront();

signals:
    // Once, after the first frame has been drawn on screen.
    void firstFrameShown();

private:
    bool _firstFrameSeen = false;
};

}  // namespace corvena::host

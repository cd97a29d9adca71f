#pragma once

#include <QQuickWindow>

namespace corvena::host {

// The edges a press at `pos` resizes in a frameless window of `size`: the
// band is 8 pixels wide on every side and a corner wins where two bands meet.
Qt::Edges resizeEdgesAt(QPointF pos, QSize size);

// The main window: frameless (the app draws its own title bar and starts
// moves through the window channel), 1100 x 720 at 10,10, titled "Corvena".
// It stays hidden until the app has built its root view in it. Closing it
// hides it; the program goes on in the tray.
class HostWindow : public QQuickWindow {
    Q_OBJECT

public:
    static constexpr int kInitialX = 10;
    static constexpr int kInitialY = 10;
    static constexpr int kInitialWidth = 1100;
    static constexpr int kInitialHeight = 720;
    static constexpr int kMinimumWidth = 1100;
    static constexpr int kMinimumHeight = 700;
    static constexpr int kResizeBand = 8;

    HostWindow();

    // Shows the window, restores it from minimised or hidden and raises it.
    void bringToFront();

signals:
    // Once, after the first frame has been drawn on screen.
    void firstFrameShown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    Qt::Edges resizableEdgesAt(QPointF pos) const;

    bool _firstFrameSeen = false;
    bool _resizeCursorShown = false;
};

}  // namespace corvena::host

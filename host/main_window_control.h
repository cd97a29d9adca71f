#pragma once

#include <QPointer>
#include <QRect>
#include <QWindow>

namespace corvena::host {

// What the host's services do to the main window. The channels act only
// through this, so they can be checked without a display.
class MainWindowControl {
public:
    virtual ~MainWindowControl() = default;

    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void restore() = 0;
    virtual bool isMaximized() const = 0;
    // Asks the window to close; closing the main window hides it.
    virtual void requestClose() = 0;
    // Lets the window manager move the window with the pressed mouse button.
    virtual void startDrag() = 0;
    // Visible and holding the input focus.
    virtual bool isForeground() const = 0;
    virtual void enterFullscreen() = 0;
    // Back to the state and place the window had before entering.
    virtual void leaveFullscreen() = 0;
    // Shows the window from the tray, un-minimised, raised and asking for attention.
    virtual void bringForward() = 0;
};

// The real main window. Does nothing once the window is gone.
class QtMainWindowControl final : public MainWindowControl {
public:
    explicit QtMainWindowControl(QWindow* window);

    void minimize() override;
    void maximize() override;
    void restore() override;
    bool isMaximized() const override;
    void requestClose() override;
    void startDrag() override;
    bool isForeground() const override;
    void enterFullscreen() override;
    void leaveFullscreen() override;
    void bringForward() override;

private:
    QPointer<QWindow> _window;
    Qt::WindowStates _savedStates;
    QRect _savedGeometry;
};

}  // namespace corvena::host

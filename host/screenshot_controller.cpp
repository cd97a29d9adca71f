/*
 * Takes one capture from its trigger to the clipboard. Start grabs the desktop into an image,
 * begins the session at that size and opens an overlay on both; the overlay's signals then lead to
 * ConfirmSelection or CloseOverlay. Confirming composes and copies the picture while the overlay,
 * which holds the capture, still exists. _hostWasInFront is read before the overlay opens and
 * decides at the end between bringing the main window forward and showing the toast.
 */
#include "host/screenshot_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "host/global_hotkey.h"
#include "host/screenshot_annotation.h"

namespace corvena::host {

using screenshot::CopiedToast;
using screenshot::ScreenshotOverlay;

namespace {
constexpr std::uint32_t kKeysymA = 0x61;
}

// The overlay and the toast are dropped in slots run by their own signals, so deleting them on the
// spot would destroy an object that is still emitting.
void ScreenshotController::LaterDeleter::operator()(QObject* object) const {
    if (object != nullptr) {
        object->deleteLater();
    }
}

ScreenshotController::ScreenshotController(MainWindowControl& window, QWindow* hostWindow,
                                           CopiedCallback copied, Options options)
    : _window(window), _hostWindow(hostWindow), _copied(std::move(copied)) {
    if (options.globalHotkey) {
        _hotkey = std::make_unique<GlobalHotkey>(kKeysymA);
        connect(_hotkey.get(), &GlobalHotkey::activated, this, [this] { Start(); });
    }
    if (_hostWindow) {
        _hostWindow->installEventFilter(this);
    }
}

ScreenshotController::~ScreenshotController() {
    if (_hostWindow) {
        _hostWindow->removeEventFilter(this);
    }
    // Nothing of theirs is running now, so they go at once rather than later.
    delete _overlay.release();
    delete _toast.release();
}

bool ScreenshotController::IsHotKeyRegistered() const {
    return _hotkey && _hotkey->isRegistered();
}

bool ScreenshotController::eventFilter(QObject* watched, QEvent* event) {
    // The window's own shortcut gives way once the desktop-wide hotkey is registered.
    if (watched == _hostWindow && event->type() == QEvent::KeyPress && !IsHotKeyRegistered()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must equal Alt exactly, so Alt+Shift+A passes through, and a held key
        // starts only one capture.
        if (key->key() == Qt::Key_A && key->modifiers() == Qt::AltModifier && !key->isAutoRepeat()) {
            Start();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool ScreenshotController::Start() {
    // A second start keeps the open overlay with its marks and only brings it back to the front.
    if (_overlay) {
        _overlay->raise();
        _overlay->activateWindow();
        return true;
    }
    // The toast must not end up in the picture.
    DestroyToast();
    // Must be read before the overlay is activated, since that takes the foreground from the main
    // window.
    _hostWasInFront = _window.isForeground();
    QImage capture = CaptureVirtualScreen(_virtual);
    if (capture.isNull()) {
        _hostWasInFront = false;
        return false;
    }
    _session.begin(_virtual.size());
    _overlay.reset(new ScreenshotOverlay(_session, std::move(capture), _virtual));
    connect(_overlay.get(), &ScreenshotOverlay::confirmed, this, &ScreenshotController::ConfirmSelection);
    connect(_overlay.get(), &ScreenshotOverlay::cancelled, this, &ScreenshotController::CloseOverlay);
    _overlay->show();
    _overlay->raise();
    _overlay->activateWindow();
    _overlay->setFocus();
    return true;
}

QImage ScreenshotController::CaptureVirtualScreen(QRect& geometry) const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return {};
    }
    geometry = screens.front()->virtualGeometry();
    if (geometry.width() <= 0 || geometry.height() <= 0) {
        return {};
    }
    // Each monitor is grabbed on its own and laid into the virtual desktop at
    // its place, so a monitor left of the primary one lands at x 0.
    QImage desktop(geometry.size(), QImage::Format_RGB32);
    desktop.fill(Qt::black);
    QPainter painter(&desktop);
    bool any = false;
    for (QScreen* screen : screens) {
        const QPixmap shot = screen->grabWindow(0);
        if (shot.isNull()) {
            continue;
        }
        const QRect place = screen->geometry().translated(-geometry.topLeft());
        // Drawing into a rectangle scales the grab to the screen's geometry: 3840 pixels grabbed
        // from a screen 1920 wide still fill 1920.
        painter.drawPixmap(place, shot);
        any = true;
    }
    painter.end();
    // One successful grab is enough; a screen that failed stays black.
    return any ? desktop : QImage();
}

void ScreenshotController::ConfirmSelection() {
    if (!_overlay) {
        return;
    }
    if (!_session.hasSelection()) {
        CloseOverlay();
        return;
    }
    const screenshot::Edges local = _session.selection();
    // The selection counts from the overlay's corner, the toast needs desktop coordinates: with
    // the desktop starting at x -1920, a left edge of 100 becomes -1820.
    const QRect screenRect = local.toRect().translated(_virtual.topLeft());
    const QImage image = screenshot::composeSelection(_overlay->capture(), local, _session.annotations());
    const bool copied =
        !image.isNull() &&
        screenshot::copyImageToClipboard(*QGuiApplication::clipboard(), image, screenshot::encodePng(image));
    // CloseOverlay clears the member, so its value is kept here first.
    const bool hostWasInFront = _hostWasInFront;
    CloseOverlay();
    if (!copied) {
        return;
    }
    if (hostWasInFront) {
        _window.bringForward();
        _copied(true);
        return;
    }
    _copied(false);
    ShowCopiedToast(screenRect);
}

void ScreenshotController::CloseOverlay() {
    if (_overlay) {
        // Deletion waits for the event loop, so hiding is what takes the overlay off the screen
        // now.
        _overlay->hide();
    }
    _overlay.reset();
    _hostWasInFront = false;
}

void ScreenshotController::ShowCopiedToast(const QRect& screenRect) {
    DestroyToast();
    // The centre can fall in a gap between monitors of different sizes, where no screen is found.
    QScreen* screen = QGuiApplication::screenAt(screenRect.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect workArea = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    _toast.reset(new CopiedToast(workArea));
    connect(_toast.get(), &CopiedToast::expired, this, &ScreenshotController::DestroyToast);
    _toast->show();
}

void ScreenshotController::DestroyToast() {
    if (_toast) {
        _toast->hide();
    }
    _toast.reset();
}

}  // namespace corvena::host

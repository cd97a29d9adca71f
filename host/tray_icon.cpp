/*
 * Draws the program's icon and shows it in the notification area with a two-item menu. Clicks on
 * the icon, the menu items and the messages arrive as Qt signals and leave through the callbacks
 * in `_events`. A callback is looked up when its signal arrives, so callbacks may be set or
 * replaced after construction, and an empty one is skipped.
 */
#include "host/tray_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvena::host {
namespace {

QPixmap drawIcon(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The measures below are shares of `side`, so the sizes look alike. At 64 pixels the corners
    // have a radius of about 14, the line is about 9 wide and the ring's box is inset by about 17.
    const QRectF frame(0, 0, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3b, 0x6c, 0xf6));
    painter.drawRoundedRect(frame, side * 0.22, side * 0.22);
    // An open ring: the letter C.
    QPen ring(QColor(0xef, 0xef, 0xfb));
    ring.setWidthF(side * 0.14);
    ring.setCapStyle(Qt::RoundCap);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = side * 0.27;
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc runs from 45 to 315 degrees, which leaves the 90-degree gap on the right.
    painter.drawArc(frame.adjusted(inset, inset, -inset, -inset), 45 * 16, 270 * 16);
    return pixmap;
}

}  // namespace

QIcon programIcon() {
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(drawIcon(side));
    }
    return icon;
}

QtTrayIcon::QtTrayIcon(const QIcon& icon)
    : _menu(std::make_unique<QMenu>()), _icon(std::make_unique<QSystemTrayIcon>(icon)) {
    _menu->setObjectName(QLatin1String(kMenuName));
    QAction* show = _menu->addAction(QStringLiteral("显示 Corvena"));
    show->setObjectName(QLatin1String(kShowItemName));
    _menu->addSeparator();
    QAction* quit = _menu->addAction(QStringLiteral("退出 Corvena"));
    quit->setObjectName(QLatin1String(kQuitItemName));
    connect(show, &QAction::triggered, this, [this] {
        if (_events.showChosen) {
            _events.showChosen();
        }
    });
    connect(quit, &QAction::triggered, this, [this] {
        if (_events.quitChosen) {
            _events.quitChosen();
        }
    });

    _icon->setToolTip(QStringLiteral("Corvena"));
    // The tray icon does not take ownership of the menu; `_menu` keeps it alive.
    _icon->setContextMenu(_menu.get());
    connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that opens the menu, are not passed on.
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) &&
            _events.activated) {
            _events.activated();
        }
    });
    connect(_icon.get(), &QSystemTrayIcon::messageClicked, this, [this] {
        if (_events.messageClicked) {
            _events.messageClicked();
        }
    });
}

// The icon leaves the notification area before its menu goes.
QtTrayIcon::~QtTrayIcon() {
    _icon.reset();
}

void QtTrayIcon::setEvents(Events events) {
    _events = std::move(events);
}

bool QtTrayIcon::isAdded() const {
    // The visible flag is set by `show` even when there is no notification area, so both
    // conditions are needed. `add` can therefore return false and this can become true later.
    return _icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayIcon::add() {
    // Shown even without a notification area yet: Qt puts it there once
    // one appears.
    _icon->show();
    return isAdded();
}

void QtTrayIcon::showMessage(const QString& title, const QString& body, int timeoutMs) {
    _icon->showMessage(title, body, QSystemTrayIcon::Information, timeoutMs);
}

}  // namespace corvena::host

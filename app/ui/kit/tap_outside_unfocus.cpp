/*
 * Filters a window's input events and clears the focus of a text field when a press lands outside
 * it. Mouse and pen presses act at once through fieldOutside() and unfocus(). A finger press is
 * only stored in _downPosition, and onTouch() decides at its release.
 */
#include "ui/kit/tap_outside_unfocus.h"

#include <QLineF>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTabletEvent>
#include <QTouchEvent>

namespace corvena::ui {

namespace {

// TextField and TextArea are built on these two, and so is every kit field.
bool isTextField(const QQuickItem* item) {
    return item != nullptr && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

void unfocus(QQuickItem* field) {
    // A field may lose the focus, or be destroyed, between a finger's press and its release; both
    // cases end here without effect.
    if (field != nullptr && field->hasActiveFocus()) {
        field->setFocus(false);
    }
}

}  // namespace

TapOutsideUnfocus* TapOutsideUnfocus::install(QQuickWindow* window) {
    // The instance is a direct child of the window, so a second call finds it and no second filter
    // is installed.
    if (auto* existing = window->findChild<TapOutsideUnfocus*>(QString(), Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    // The window owns it (QObject parent).
    return new TapOutsideUnfocus(window);
}

TapOutsideUnfocus::TapOutsideUnfocus(QQuickWindow* window) : QObject(window), _window(window) {
    window->installEventFilter(this);
}

bool TapOutsideUnfocus::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A finger's press that the system or Qt turned into a mouse
            // press is handled as the touch it was.
            if (mouse->pointingDevice() != nullptr &&
                mouse->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen) {
                break;
            }
            unfocus(fieldOutside(mouse->scenePosition()));
            break;
        }
        case QEvent::TabletPress:
            unfocus(fieldOutside(static_cast<QTabletEvent*>(event)->scenePosition()));
            break;
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            onTouch(*static_cast<QTouchEvent*>(event));
            break;
        default:
            break;
    }
    // Returning false passes the event on to the window as usual.
    return false;
}

QQuickItem* TapOutsideUnfocus::fieldOutside(QPointF scenePosition) const {
    QQuickItem* focused = _window->activeFocusItem();
    if (!isTextField(focused)) {
        return nullptr;
    }
    return focused->contains(focused->mapFromScene(scenePosition)) ? nullptr : focused;
}

void TapOutsideUnfocus::onTouch(const QTouchEvent& event) {
    // Only touch screens press at a place; a touchpad moves the cursor.
    if (event.pointingDevice() == nullptr ||
        event.pointingDevice()->type() != QInputDevice::DeviceType::TouchScreen) {
        return;
    }
    if (event.type() == QEvent::TouchCancel) {
        // A cancelled touch is no tap, so its press is forgotten.
        _downPosition.reset();
        return;
    }
    for (const QEventPoint& point : event.points()) {
        if (point.state() == QEventPoint::Pressed) {
            // A press inside the field stores nothing, so its release does nothing. With several
            // fingers, the latest press outside replaces the earlier one.
            if (QQuickItem* field = fieldOutside(point.scenePosition())) {
                _downPosition = TouchDown{point.id(), point.scenePosition(), field};
            }
        } else if (point.state() == QEventPoint::Released && _downPosition &&
                   _downPosition->pointId == point.id()) {
            const TouchDown down = *_downPosition;
            _downPosition.reset();
            // Only the two end points count, not the path between them. A release 10 right and 14
            // below the press is about 17.2 away and unfocuses; exactly 18 does not.
            if (QLineF(down.position, point.scenePosition()).length() < kTapSlop) {
                unfocus(down.field);
            }
        }
    }
}

}  // namespace corvena::ui

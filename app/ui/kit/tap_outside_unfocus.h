#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <optional>

class QQuickItem;
class QQuickWindow;
class QTouchEvent;

namespace corvena::ui {

// Takes the keyboard focus away from a text field when the user presses
// outside it: with a mouse or a pen at once, with a finger only when the
// touch ends within 18 logical pixels of where it began, so a touch that
// scrolls keeps the field (and its keyboard). It watches the window's input
// and never takes an event away from the items; a press on another text
// field therefore just moves the focus there.
class TapOutsideUnfocus : public QObject {
    Q_OBJECT

public:
    // How far a touch may travel and still count as a tap.
    static constexpr qreal kTapSlop = 18.0;

    // The window's one instance, made and installed on first use; the window
    // owns it.
    static TapOutsideUnfocus* install(QQuickWindow* window);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TapOutsideUnfocus(QQuickWindow* window);

    // The text field holding the keyboard focus, when the press at
    // `scenePosition` lies outside it; nullptr otherwise.
    QQuickItem* fieldOutside(QPointF scenePosition) const;
    void onTouch(const QTouchEvent& event);

    struct TouchDown {
        int pointId = -1;
        QPointF position;
        QPointer<QQuickItem> field;
    };

    QQuickWindow* _window;
    std::optional<TouchDown> _downPosition;
};

}  // namespace corvena::ui

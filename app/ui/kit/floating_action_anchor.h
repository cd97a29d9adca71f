#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "core/base/clock.h"

class QQuickWindow;

namespace corvena::ui {

// Remembers where the last pointer went down in a window, so that a panel
// opened by that tap opens next to it. It watches the window's events without
// taking any: every press still reaches what is under the pointer.
class FloatingActionAnchor : public QObject {
    Q_OBJECT

public:
    // A tap is recent while fewer than this many whole seconds have passed.
    static constexpr std::chrono::seconds kRecentFor{3};

    explicit FloatingActionAnchor(std::shared_ptr<const Clock> clock, QObject* parent = nullptr);
    ~FloatingActionAnchor() override;

    // Watches `window` (none: nothing) instead of any earlier one.
    void watch(QQuickWindow* window);

    // The last press, in window coordinates, when fewer than 3 whole seconds
    // passed since; else none.
    std::optional<QPointF> recent() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Press {
        QPointF position;
        std::chrono::milliseconds at;
    };

    std::shared_ptr<const Clock> _clock;
    // Held as a QObject: the filter still hears the window while it is being destroyed.
    QPointer<QObject> _window;
    std::optional<Press> _last;
};

}  // namespace corvena::ui

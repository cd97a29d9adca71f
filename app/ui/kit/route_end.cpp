#include "ui/kit/route_end.h"

#include <memory>

#include "core/api/async_result.h"

namespace corvena::ui {

QCoro::Task<void> routeEnd(QPointer<Navigator> navigator, int route) {
    if (!navigator) {
        co_return;
    }
    // One decided result rather than a signal awaited in a loop: closing several
    // routes at once emits several times before the waiter runs again. Queued, so
    // that the opener goes on after the navigator has finished closing.
    const auto ended = std::make_shared<api::AsyncResult<bool>>();
    const QMetaObject::Connection closing = QObject::connect(
        navigator.data(), &Navigator::routeClosed, navigator.data(),
        [route, ended](int id, const QString&) {
            if (id == route) {
                ended->setValue(true);
            }
        },
        Qt::QueuedConnection);
    // A queued closing dies with the navigator; its end is told at once.
    const QMetaObject::Connection destroying =
        QObject::connect(navigator.data(), &QObject::destroyed, [ended] { ended->setValue(false); });
    auto waiting = api::AsyncResult<bool>::wait(ended);
    co_await waiting;
    QObject::disconnect(closing);
    QObject::disconnect(destroying);
}

void whenRouteEnds(QPointer<Navigator> navigator, int route, QObject* context, std::function<void()> then) {
    QCoro::connect(routeEnd(navigator, route), context, [navigator, then = std::move(then)] {
        // The navigator's end clears the pointer before it tells routeEnd.
        if (navigator) {
            then();
        }
    });
}

}  // namespace corvena::ui

/*
 * Keeps the stack of open routes and tells the view by signals which pages to add or remove. The
 * closing methods find an index and hand it to `closeFrom`, which takes that route and those above
 * it off. A controller belongs to its route while that is open, then waits in `_leaving` until its
 * page is destroyed.
 */
#include "ui/kit/navigator.h"

#include <algorithm>

namespace corvena::ui {

namespace {

// The page may still be finishing the click that closed it.
void deleteSoon(QObject* object) {
    object->deleteLater();
}

}  // namespace

Navigator::Navigator(QObject* parent) : QObject(parent) {}

Navigator::~Navigator() = default;

int Navigator::push(const QString& name, const QUrl& view, QObject* controller, QVariantMap properties) {
    Route route;
    route.id = _nextId++;
    route.name = name;
    if (controller != nullptr) {
        // The route becomes the one owner; a parent left in place would delete the controller too.
        controller->setParent(nullptr);
        route.controller = {controller, &deleteSoon};
        properties.insert(QStringLiteral("controller"), QVariant::fromValue(controller));
    }
    // The id is kept apart because the route is moved into the stack, and a listener may already
    // have closed it when the signals return.
    const int id = route.id;
    _routes.push_back(std::move(route));
    emit focusDropRequested();
    emit pushRequested(id, view, properties);
    emit depthChanged();
    return id;
}

void Navigator::pop() {
    if (!_routes.empty()) {
        closeFrom(_routes.size() - 1);
    }
}

void Navigator::close(const QObject* controller) {
    const auto found = std::find_if(_routes.begin(), _routes.end(), [controller](const Route& route) {
        return route.controller.get() == controller;
    });
    // Routes without a controller hold null, so a null argument would match one of them; this
    // check stops that.
    if (controller != nullptr && found != _routes.end()) {
        closeFrom(static_cast<std::size_t>(found - _routes.begin()));
    }
}

void Navigator::closeRoute(int id) {
    const auto found =
        std::find_if(_routes.begin(), _routes.end(), [id](const Route& route) { return route.id == id; });
    if (found != _routes.end()) {
        closeFrom(static_cast<std::size_t>(found - _routes.begin()));
    }
}

void Navigator::popToHome() {
    if (!_routes.empty()) {
        closeFrom(0);
    }
}

bool Navigator::returnTo(const QString& name) {
    const auto found = std::find_if(_routes.rbegin(), _routes.rend(),
                                    [&name](const Route& route) { return route.name == name; });
    if (found == _routes.rend()) {
        return false;
    }
    // The index just above the route found.
    const auto above = static_cast<std::size_t>(_routes.rend() - found);
    if (above < _routes.size()) {
        closeFrom(above);
    } else {
        emit focusDropRequested();
    }
    return true;
}

bool Navigator::contains(const QString& name) const {
    return std::any_of(_routes.begin(), _routes.end(),
                       [&name](const Route& route) { return route.name == name; });
}

QString Navigator::topName() const {
    return _routes.empty() ? QString() : _routes.back().name;
}

QObject* Navigator::topController() const {
    return _routes.empty() ? nullptr : _routes.back().controller.get();
}

void Navigator::pageShown(int id, QObject* page) {
    const auto found =
        std::find_if(_routes.begin(), _routes.end(), [id](const Route& route) { return route.id == id; });
    // The id may be of a route that has closed in the meantime; its page is then ignored.
    if (found != _routes.end()) {
        found->page = page;
    }
}

void Navigator::keepWhilePageLives(Route& route) {
    // Without a reported page nothing is kept here, and the controller is deleted later, once
    // `closeFrom` lets its routes go.
    if (!route.controller || route.page.isNull()) {
        return;
    }
    // The address serves as a key for comparing and is not dereferenced; the QPointer is already
    // empty when `destroyed` is emitted.
    const QObject* page = route.page.data();
    _leaving.emplace_back(page, std::move(route.controller));
    connect(route.page.data(), &QObject::destroyed, this, [this, page] {
        std::erase_if(_leaving, [page](const auto& leaving) { return leaving.first == page; });
    });
}

// `index` must be below the stack's size, since `closed.front()` needs at least one route.
void Navigator::closeFrom(std::size_t index) {
    // Take the routes off first: a listener may push or close again.
    std::vector<Route> closed(std::make_move_iterator(_routes.begin() + static_cast<std::ptrdiff_t>(index)),
                              std::make_move_iterator(_routes.end()));
    _routes.erase(_routes.begin() + static_cast<std::ptrdiff_t>(index), _routes.end());
    emit popRequested(closed.front().id);
    emit focusDropRequested();
    emit depthChanged();
    // Closings are reported from the top down, while `closed` still holds the controllers, so
    // listeners can still reach them.
    for (auto route = closed.rbegin(); route != closed.rend(); ++route) {
        emit routeClosed(route->id, route->name);
    }
    for (Route& route : closed) {
        keepWhilePageLives(route);
    }
}

}  // namespace corvena::ui

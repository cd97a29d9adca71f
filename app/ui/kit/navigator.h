#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace corvena::ui {

// The app's page stack: routes pushed by controllers, shown by a QML
// StackView (NavigatorHost.qml). A route may own a controller, which the view
// receives as its "controller" property and which lives exactly as long as
// the route. Openers learn that their page closed through the controller's
// own signals or `routeClosed`.
//
// Every push and every pop takes the keyboard focus away from whatever holds
// it (`focusDropRequested`), so that changing pages ends text editing.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)

public:
    explicit Navigator(QObject* parent = nullptr);
    ~Navigator() override;

    int depth() const { return static_cast<int>(_routes.size()); }
    // Pushes `view` under `name`; takes ownership of `controller` (may be null).
    // Answers the route's id.
    int push(const QString& name, const QUrl& view, QObject* controller, QVariantMap properties = {});
    // Closes the top route.
    Q_INVOKABLE void pop();
    // Closes the route that owns `controller` and every route above it.
    void close(const QObject* controller);
    // Closes the route of that id and every route above it.
    Q_INVOKABLE void closeRoute(int id);
    // Every route closes (the home stays).
    Q_INVOKABLE void popToHome();
    // Closes every route above the last route named `name` and answers true;
    // answers false when no route has that name (the caller then pushes).
    Q_INVOKABLE bool returnTo(const QString& name);
    bool contains(const QString& name) const;
    QString topName() const;
    // The controller of the top route, or nullptr.
    QObject* topController() const;
    // The view tells which page shows the route. The page keeps its bindings
    // to the controller while it animates out, so a closed route's controller
    // lives until its page is gone.
    Q_INVOKABLE void pageShown(int id, QObject* page);

signals:
    void depthChanged();
    // For the view: show this page on top.
    void pushRequested(int id, const QUrl& view, const QVariantMap& properties);
    // For the view: remove the pages down to (and including) this route.
    void popRequested(int id);
    // After the route and its controller were taken off the stack.
    void routeClosed(int id, const QString& name);
    // For the view: take the keyboard focus away from whatever holds it.
    // Comes before a push, so that a new page may take the focus for itself,
    // and after a pop, so that the page below does not resume editing.
    void focusDropRequested();

private:
    using Controller = std::unique_ptr<QObject, void (*)(QObject*)>;
    struct Route {
        int id = 0;
        QString name;
        Controller controller{nullptr, nullptr};
        QPointer<QObject> page;
    };
    void closeFrom(std::size_t index);
    // Keeps the controller of a closed route until its page is destroyed.
    void keepWhilePageLives(Route& route);

    std::vector<Route> _routes;
    // Controllers of closed routes whose pages are still on their way out.
    std::vector<std::pair<const QObject*, Controller>> _leaving;
    int _nextId = 1;
};

}  // namespace corvena::ui

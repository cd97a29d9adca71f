#include "ui/app_root.h"

#include <QQmlComponent>
#include <QQuickStyle>
#include <stdexcept>

namespace corvena::ui {

QUrl AppRoot::viewUrl(const QString& fileName) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Corvena/Ui/") + fileName);
}

AppRoot::AppRoot(const embedding::AppLaunch& launch)
    : _messenger(launch.messenger), _window(launch.window), _engine(std::make_unique<QQmlEngine>()) {
    if (_window.isNull()) {
        throw std::runtime_error("the host gave no window");
    }
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));

    QQmlComponent component(_engine.get(), viewUrl(QStringLiteral("RootView.qml")));
    if (component.isError()) {
        throw std::runtime_error(component.errorString().toStdString());
    }
    QObject* object = component.beginCreate(_engine->rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr) {
        delete object;
        throw std::runtime_error("the root view is not a visual item");
    }
    item->setParentItem(_window->contentItem());
    component.completeCreate();
    _root = item;
}

AppRoot::~AppRoot() {
    // The root view goes before the engine that created it.
    delete _root.data();
}

}  // namespace corvena::ui

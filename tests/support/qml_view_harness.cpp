/*
 * Puts one QML view into a window and lets a test drive it by polling. load creates the view in
 * steps, places it under the window's content item and returns once a frame has been swapped. The
 * waiting methods end in waitUntil, which runs the event loop between looks at a condition. The
 * frameSwapped signal raises _frames, and load and waitForFrame tell from that counter that
 * something was drawn. Lookups by name start at _root, so they find nothing before load.
 */
#include "support/qml_view_harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

namespace corvena::testing {

QmlViewHarness::QmlViewHarness(QSize size)
    : _engine(std::make_unique<QQmlEngine>()), _window(std::make_unique<QQuickWindow>()) {
    _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    _window->resize(size);
    QObject::connect(_window.get(), &QQuickWindow::frameSwapped, _window.get(), [this] { ++_frames; });
}

// The view goes first, while the window and engine it uses still exist. With recording on, the
// engine is then destroyed by hand, so that warnings from its teardown are in the list before the
// list is read.
QmlViewHarness::~QmlViewHarness() {
    delete _root;
    _window.reset();
    if (_warnings) {
        // What the view's teardown warns about counts too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _engine.reset();
        for (const QString& warning : _warnings->warnings()) {
            ADD_FAILURE() << "QML warning: " << warning.toStdString();
        }
    }
}

void QmlViewHarness::failOnQmlWarnings() {
    // A second call keeps the recorder and what it holds; making another beside it would throw.
    if (!_warnings) {
        _warnings = std::make_unique<QmlWarningRecorder>();
    }
}

QStringList QmlViewHarness::qmlWarnings() const {
    return _warnings ? _warnings->warnings() : QStringList();
}

void QmlViewHarness::setContextProperty(const QString& name, QObject* object) {
    _engine->rootContext()->setContextProperty(name, object);
}

QQuickItem* QmlViewHarness::load(const QUrl& url, const QVariantMap& initialProperties) {
    QQmlComponent component(_engine.get(), url);
    if (component.isError()) {
        throw std::runtime_error(component.errorString().toStdString());
    }
    // Creation is split so that the initial properties and the visual parent are in place before
    // completeCreate finishes the bindings and runs the completion handlers.
    QObject* object = component.beginCreate(_engine->rootContext());
    if (object != nullptr && !initialProperties.isEmpty()) {
        component.setInitialProperties(object, initialProperties);
    }
    auto* item = qobject_cast<QQuickItem*>(object);
    // The cast also yields null when creation itself failed; deleting a null object does nothing.
    if (item == nullptr) {
        delete object;
        throw std::runtime_error(("not a visual item: " + component.errorString()).toStdString());
    }
    // This sets the visual parent, not the owner: the destructor still has to delete the item.
    item->setParentItem(_window->contentItem());
    component.completeCreate();
    // Pages size themselves to their container, as a stack view sizes them.
    if (item->width() <= 0 || item->height() <= 0) {
        // One missing dimension replaces both: a view 300 wide and 0 high in a window of 1100 by
        // 720 becomes 1100 by 720.
        item->setSize(_window->size());
    }
    // Stored before the wait, so the destructor frees the view even when no frame comes.
    _root = item;
    _window->show();
    if (!waitUntil([this] { return _frames > 0; })) {
        throw std::runtime_error("the view drew no frame");
    }
    return item;
}

bool QmlViewHarness::saveScreen(const QString& name) {
    const QString folder = qEnvironmentVariable("CORVENA_SCREENS_DIR");
    if (folder.isEmpty()) {
        // The scratch folder vanishes on return, so without a target folder this checks just that
        // grabbing and writing work.
        QTemporaryDir scratch;
        return grabPng(scratch.filePath(name + QStringLiteral(".png")));
    }
    QDir().mkpath(folder);
    return grabPng(QDir(folder).filePath(name + QStringLiteral(".png")));
}

QQuickItem* QmlViewHarness::find(const QString& objectName) const {
    if (_root == nullptr) {
        return nullptr;
    }
    if (_root->objectName() == objectName) {
        return _root;
    }
    // findChild follows QObject parents and looks at descendants, which is why the root was
    // compared above.
    if (auto* item = _root->findChild<QQuickItem*>(objectName)) {
        return item;
    }
    // Delegates of repeaters and views hang in the visual tree only, and
    // popups in the window's overlay.
    std::function<QQuickItem*(QQuickItem*)> visual = [&](QQuickItem* parent) -> QQuickItem* {
        for (QQuickItem* child : parent->childItems()) {
            if (child->objectName() == objectName) {
                return child;
            }
            if (QQuickItem* found = visual(child)) {
                return found;
            }
        }
        return nullptr;
    };
    if (QQuickItem* found = visual(_root)) {
        return found;
    }
    return visual(_window->contentItem());
}

// Aims at the middle in scene coordinates: an unscaled item of 100 by 40 at (20, 10) is clicked at
// (70, 30).
void QmlViewHarness::click(QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

bool QmlViewHarness::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // Tested after the condition, so one that came true in the last round of events still
        // counts.
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool QmlViewHarness::waitUntilPagesRest() {
    const QString name = QStringLiteral("navigator-host");
    QQuickItem* host = _root != nullptr && _root->objectName() == name ? _root : find(name);
    // A missing host fails at once instead of waiting for the timeout.
    return host != nullptr && waitUntil([host] { return !host->property("busy").toBool(); });
}

bool QmlViewHarness::waitUntilPopupIn(QQuickItem* item) {
    // The popup may be destroyed while events run; the pointer then turns null and the wait ends
    // in false.
    QPointer<QQuickItem> popup = item;
    while (popup != nullptr && !popup->inherits("QQuickPopupItem")) {
        popup = popup->parentItem();
    }
    return popup != nullptr &&
           waitUntil([&] { return popup != nullptr && popup->opacity() > 0.999 && popup->scale() > 0.999; });
}

bool QmlViewHarness::waitForFrame() {
    const int seen = _frames;
    // A scene at rest draws nothing by itself, so a frame is requested.
    _window->update();
    return waitUntil([&] { return _frames > seen; });
}

QImage QmlViewHarness::grab() {
    return _window->grabWindow();
}

bool QmlViewHarness::grabPng(const QString& path) {
    return grab().save(path, "PNG");
}

}  // namespace corvena::testing

#pragma once

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>

#include "support/qml_warnings.h"

namespace corvena::testing {

// Loads one QML view into an offscreen window (software backend), lets a
// test drive it and grabs what it drew.
class QmlViewHarness {
public:
    explicit QmlViewHarness(QSize size = QSize(1100, 720));
    ~QmlViewHarness();

    QQmlEngine& engine() { return *_engine; }

    // From now on every QML warning (a TypeError, a binding loop, a deprecated
    // handler parameter) fails the test, up to the harness's end with the
    // view's teardown. Call before load.
    void failOnQmlWarnings();
    // The QML warnings recorded so far (empty without failOnQmlWarnings).
    QStringList qmlWarnings() const;
    QQuickWindow& window() { return *_window; }
    // Frames the window has drawn since it was shown.
    int frames() const { return _frames; }

    void setContextProperty(const QString& name, QObject* object);
    // Creates the view, shows the window and waits for its first frame.
    // Throws std::runtime_error with the QML errors on failure.
    QQuickItem* load(const QUrl& url, const QVariantMap& initialProperties = {});
    QQuickItem* root() const { return _root; }

    // The first item below the root with this objectName, or nullptr.
    QQuickItem* find(const QString& objectName) const;
    void click(QQuickItem* item);
    // Runs the event loop until the condition holds or the time is up (generous, for the
    // sanitizer builds under a full suite; a condition that holds returns at once).
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Waits until the popup that holds `item` has come in: fully opaque and
    // grown to full size. Until then its place may still change at the next
    // frame's layout, so a click aimed at it could land beside it.
    bool waitUntilPopupIn(QQuickItem* item);
    // Waits until the navigator's pages have ended their transition: the
    // stack takes no input while a page still slides.
    bool waitUntilPagesRest();
    // Waits for the next drawn frame: what was shown or resized since is laid
    // out by then.
    bool waitForFrame();
    QImage grab();
    // Grabs into a PNG file; returns whether it was written.
    bool grabPng(const QString& path);
    // Grabs the screen `name` ("root-error-dark") into the folder named by
    // CORVENA_SCREENS_DIR (scripts/screens sets it), else into a temporary one.
    bool saveScreen(const QString& name);

private:
    std::unique_ptr<QmlWarningRecorder> _warnings;
    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;
    QQuickItem* _root = nullptr;
    int _frames = 0;
};

}  // namespace corvena::testing

#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "embedding/app_entry.h"

namespace corvena::ui {

// The running app inside the host's window: one QML engine and the root
// view placed in the window's content.
class AppRoot final : public embedding::AppInstance {
public:
    // Throws std::runtime_error with the QML errors when the root view
    // cannot be built.
    explicit AppRoot(const embedding::AppLaunch& launch);
    ~AppRoot() override;

    QQmlEngine& engine() { return *_engine; }
    QQuickItem* rootItem() const { return _root; }

    // Where the app's views live inside the resources.
    static QUrl viewUrl(const QString& fileName);

private:
    embedding::BinaryMessenger* _messenger;
    QPointer<QQuickWindow> _window;
    std::unique_ptr<QQmlEngine> _engine;
    QPointer<QQuickItem> _root;
};

}  // namespace corvena::ui

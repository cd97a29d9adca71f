#include "scene_rebuild.h"

#include <QtQuick/private/qquickwindow_p.h>
#include <QtQuick/private/qsgrenderloop_p.h>

#include <QQuickWindow>
#include <cstring>

namespace corvena::ui {

// Qt keeps a shown window's scene until the window is hidden; the threaded
// loop's own hide and expose, run here without unmapping the window, are the
// path Qt takes for a window that keeps no scene while hidden. Only that loop
// is known to rebuild on expose, so the others are left alone.
bool rebuildScene(QQuickWindow& window) {
    if (!window.isVisible() || !window.isExposed()) {
        return false;
    }
    QSGRenderLoop* loop = QQuickWindowPrivate::get(&window)->windowManager;
    if (loop == nullptr || std::strcmp(loop->metaObject()->className(), "QSGThreadedRenderLoop") != 0) {
        return false;
    }
    const bool persistentScene = window.isPersistentSceneGraph();
    const bool persistentGraphics = window.isPersistentGraphics();
    // The graphics context stays: making it again would compile every shader anew.
    window.setPersistentGraphics(true);
    window.setPersistentSceneGraph(false);
    loop->hide(&window);
    window.setPersistentSceneGraph(persistentScene);
    window.setPersistentGraphics(persistentGraphics);
    loop->exposureChanged(&window);
    return true;
}

}  // namespace corvena::ui

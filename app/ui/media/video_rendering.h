#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQuickWindow>

namespace corvena::ui {

// How the windows draw videos: Qt Multimedia's VideoOutput needs a GPU scene
// graph, and under the software renderer a painted view takes the frames. Known
// before any window is drawn, so that a video page has its output when its
// player starts: an output handed over while the player opens its source fails
// the stream.
class VideoRendering : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool painted READ painted CONSTANT)

public:
    using QObject::QObject;

    // The scene graph backend named by the program or by QT_QUICK_BACKEND.
    static bool painted() { return QQuickWindow::sceneGraphBackend() == QLatin1String("software"); }
};

}  // namespace corvena::ui

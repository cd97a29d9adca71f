/*
 * Settles two Qt Quick choices for the whole process: the atlas size through environment variables
 * and the drawing API through QQuickWindow. The renderer decision depends only on the environment
 * and device folder passed in, and chooseRenderer hands it the real ones.
 */
#include "host/scene_graph_tuning.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace corvena::host {

namespace {

// Mesa's reading of a yes in its boolean variables.
bool isYes(const QString& value) {
    const QString word = value.trimmed().toLower();
    return word == QLatin1String("1") || word == QLatin1String("true") || word == QLatin1String("yes") ||
           word == QLatin1String("y");
}

}  // namespace

void limitTextureAtlas() {
    const QByteArray side = QByteArray::number(kTextureAtlasSide);
    for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        // Width and height are tested apart, so a user who set only the width still gets 512 for
        // the height.
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, side);
        }
    }
}

bool prefersSoftwareRenderer(const QProcessEnvironment& environment, const QString& devices) {
    for (const char* chosen : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        // A variable that is set but empty counts as no choice.
        if (!environment.value(QString::fromLatin1(chosen)).isEmpty()) {
            return false;
        }
    }
    if (isYes(environment.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE")))) {
        return true;
    }
    // A display-only device (a plain frame buffer, a virtual machine's screen)
    // has a card node but no render node.
    const QStringList renderNodes = QDir(devices + QStringLiteral("/dri"))
                                        .entryList({QStringLiteral("renderD*")}, QDir::Files | QDir::System);
    // Either device is enough for a false: a render node, or nvidiactl alone. A missing dri folder
    // simply lists nothing.
    return renderNodes.isEmpty() && !QFileInfo::exists(devices + QStringLiteral("/nvidiactl"));
}

void chooseRenderer() {
    if (prefersSoftwareRenderer(QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev"))) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace corvena::host

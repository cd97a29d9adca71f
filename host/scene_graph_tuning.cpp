#include "host/scene_graph_tuning.h"

#include <QByteArray>

namespace corvena::host {

void limitTextureAtlas() {
    const QByteArray side = QByteArray::number(kTextureAtlasSide);
    for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, side);
        }
    }
}

}  // namespace corvena::host

/*
 * Asks Qt for the folder anew at each call, falling back when the answer is empty.
 */
#include "host/runtime_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace corvena::host {

QString runtimeFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        dir = QDir::tempPath();
    }
    return dir;
}

}  // namespace corvena::host

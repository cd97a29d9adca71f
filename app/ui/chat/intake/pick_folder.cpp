#include "ui/chat/intake/pick_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace corvena::media {

QUrl pickStartFolder() {
    for (const auto location : {QStandardPaths::PicturesLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Without a folder of its own the location falls back to the home folder.
        if (!folder.isEmpty() && folder != QDir::homePath() && QDir(folder).exists()) {
            return QUrl::fromLocalFile(folder);
        }
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

}  // namespace corvena::media

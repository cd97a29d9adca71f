#include "ui/kit/dialog_folders.h"

#include <QDir>

namespace corvena::ui {

QUrl DialogFolders::firstOf(std::initializer_list<QStandardPaths::StandardLocation> locations) {
    for (const auto location : locations) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Without a folder of its own the location falls back to the home folder.
        if (!folder.isEmpty() && folder != QDir::homePath() && QDir(folder).exists()) {
            return QUrl::fromLocalFile(folder);
        }
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

}  // namespace corvena::ui

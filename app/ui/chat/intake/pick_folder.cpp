/*
 * Names the preferred start folders, pictures before documents, and leaves the choice to
 * DialogFolders::firstOf().
 */
#include "ui/chat/intake/pick_folder.h"

#include "ui/kit/dialog_folders.h"

namespace corvena::media {

QUrl pickStartFolder() {
    return ui::DialogFolders::firstOf({QStandardPaths::PicturesLocation, QStandardPaths::DocumentsLocation});
}

}  // namespace corvena::media

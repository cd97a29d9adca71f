#pragma once

#include <QUrl>

namespace corvena::media {

// Where a dialog that picks attachments starts: the user's pictures folder,
// else the documents folder, else the home folder.
QUrl pickStartFolder();

}  // namespace corvena::media

#pragma once

#include <QString>
#include <QStringList>

namespace corvena::host {

// Whether the desktop's file chooser can be reached through the
// xdg-desktop-portal: a session bus, the portal service that the bus starts
// on demand, and a portal back end that offers a file chooser, all found in
// the data folders (XDG_DATA_DIRS).
bool desktopPortalOffersFileChooser(const QStringList& dataFolders, const QString& sessionBusAddress);

// Before the application exists: asks Qt for the portal's file dialogs where
// the desktop offers them and nobody chose a platform theme; elsewhere Qt's
// own dialogs stay.
void preferDesktopPortalDialogs();

}  // namespace corvena::host

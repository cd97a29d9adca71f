/*
 * Decides whether Qt should show the desktop portal's file dialogs and, if so, names the portal's
 * platform theme in the environment. The data folders are searched for the portal's D-Bus service
 * file and for a back end that lists a file chooser, and the two may lie in different folders. A
 * theme that is already set, a missing plugin or an empty session bus address leaves the
 * environment as it was.
 */
#include "host/desktop_portal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

namespace corvena::host {

namespace {

// The back end's "[portal]" group: "Interfaces=a;b;".
bool offersFileChooser(const QString& portalFile) {
    QFile file(portalFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Skipping 11 characters drops "Interfaces=", and comparing whole entries keeps a longer
        // interface name from matching.
        if (line.startsWith(QLatin1String("Interfaces=")) &&
            line.mid(11)
                .split(QLatin1Char(';'), Qt::SkipEmptyParts)
                .contains(QLatin1String("org.freedesktop.impl.portal.FileChooser"))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool desktopPortalOffersFileChooser(const QStringList& dataFolders, const QString& sessionBusAddress) {
    if (sessionBusAddress.trimmed().isEmpty()) {
        return false;
    }
    bool service = false;
    bool chooser = false;
    for (const QString& folder : dataFolders) {
        const QDir data(folder);
        // Either flag stays true once found, so a later folder without the file cannot undo it.
        service = service || QFileInfo::exists(data.filePath(
                                 QStringLiteral("dbus-1/services/org.freedesktop.portal.Desktop.service")));
        const QDir portals(data.filePath(QStringLiteral("xdg-desktop-portal/portals")));
        for (const QString& name : portals.entryList({QStringLiteral("*.portal")}, QDir::Files)) {
            chooser = chooser || offersFileChooser(portals.filePath(name));
        }
    }
    return service && chooser;
}

void preferDesktopPortalDialogs() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME")) {
        return;
    }
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platformthemes/libqxdgdesktopportal.so");
    if (!QFileInfo::exists(plugin)) {
        return;
    }
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    if (desktopPortalOffersFileChooser(dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts),
                                       qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"))) {
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
    }
}

}  // namespace corvena::host

// Whether the host asks for the portal's file dialogs: only where a session
// bus, the portal service and a back end with a file chooser are all found.
#include "host/desktop_portal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace corvena::host {
namespace {

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(DesktopPortalTest, TheFileChooserNeedsTheBusTheServiceAndABackEndThatOffersIt) {
    const QByteArray service = "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n";
    const QByteArray gtk =
        "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
        "Interfaces=org.freedesktop.impl.portal.AppChooser;org.freedesktop.impl.portal.FileChooser;\n";
    const QByteArray secretsOnly = "[portal]\nInterfaces=org.freedesktop.impl.portal.Secret\n";
    struct Case {
        const char* name;
        QString bus;
        bool withService;
        QByteArray backEnd;  // empty: none
        bool offered;
    } cases[] = {
        {"all there", "unix:path=/run/user/1000/bus", true, gtk, true},
        {"no session bus", "", true, gtk, false},
        {"no portal service", "unix:path=/run/user/1000/bus", false, gtk, false},
        {"a back end without a file chooser", "unix:path=/run/user/1000/bus", true, secretsOnly, false},
        {"no back end", "unix:path=/run/user/1000/bus", true, {}, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir system;
        QTemporaryDir local;
        // The service and the back end may lie in different data folders.
        if (c.withService) {
            write(system.filePath("dbus-1/services/org.freedesktop.portal.Desktop.service"), service);
        }
        if (!c.backEnd.isEmpty()) {
            write(local.filePath("xdg-desktop-portal/portals/backend.portal"), c.backEnd);
        }
        EXPECT_EQ(desktopPortalOffersFileChooser({local.path(), system.path()}, c.bus), c.offered) << c.name;
    }
}

}  // namespace
}  // namespace corvena::host

/*
 * Reports a failed update to the log, then to standard error, and last in a modal box, so the
 * message is already recorded before Qt has to reach a display.
 */
#include "updater/update_error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "updater/update_messages.h"

namespace corvena::updater {
namespace {

// A variable that is set but empty counts as no display.
bool hasDesktopSession() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

void ShowUpdateError(const UpdaterLog& log, const QString& message) {
    log.AppendUpdaterLog(QStringLiteral("ERROR: ") + message);
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    std::fflush(stderr);
    if (!hasDesktopSession()) {
        return;
    }
    // Only a real display: a box nobody can see would never be closed.
    qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    // QApplication keeps references to argc and argv, so both are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "CorvenaUpdater";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(messages::kBoxCaption), message,
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace corvena::updater

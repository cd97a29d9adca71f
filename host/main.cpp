#include <QApplication>
#include <QTextStream>
#include <cstdio>
#include <memory>

#include "embedding/app_entry.h"
#include "embedding/local_messenger.h"
#include "host/app_module.h"
#include "host/host_window.h"
#include "host/single_instance.h"

using namespace corvena;

namespace {

void printError(const QString& text) {
    std::fprintf(stderr, "Corvena: %s\n", qPrintable(text));
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvena"));
    QApplication::setOrganizationName(QStringLiteral("Corvena"));

    host::SingleInstance instance(QStringLiteral("Corvena.Desktop.SingleInstance"));
    if (instance.claim() == host::SingleInstance::Role::Secondary) {
        return 0;
    }

    host::AppModule module(host::AppModule::defaultPath());
    if (!module.load()) {
        printError(QStringLiteral("cannot load the application module %1: %2").arg(module.path(), module.errorString()));
        return 1;
    }

    embedding::LocalMessengerLink channels;
    auto window = std::make_unique<host::HostWindow>();
    QObject::connect(&instance, &host::SingleInstance::activationRequested, window.get(),
                     &host::HostWindow::bringToFront);

    embedding::AppLaunch launch;
    launch.messenger = &channels.app();
    launch.window = window.get();
    launch.arguments = QApplication::arguments().mid(1);
    std::unique_ptr<embedding::AppInstance> app = module.start(launch);
    if (!app) {
        printError(QStringLiteral("the application module %1 did not start").arg(module.path()));
        return 1;
    }

    window->show();
    const int code = QApplication::exec();
    app.reset();
    window.reset();
    return code;
}

#include <QApplication>
#include <cstdio>
#include <memory>

#include "embedding/app_entry.h"
#include "embedding/local_messenger.h"
#include "embedding/program_version.h"
#include "host/allocator_tuning.h"
#include "host/app_module.h"
#include "host/desktop_portal.h"
#include "host/host_services.h"
#include "host/host_window.h"
#include "host/scene_graph_tuning.h"
#include "host/single_instance.h"
#include "host/tray_icon.h"
#include "host/update_ready_signal.h"

using namespace corvena;

namespace {

void printError(const QString& text) {
    std::fprintf(stderr, "Corvena: %s\n", qPrintable(text));
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the heaps are made per thread.
    host::tuneAllocator();
    host::limitTextureAtlas();
    host::chooseRenderer();
    // Qt WebEngine (the CAPTCHA web view) needs shared OpenGL contexts, set before the application
    // exists, whatever draws the windows: it reads the shared context's format even when it
    // composes its pages in software.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The platform theme is chosen while the application is made.
    host::preferDesktopPortalDialogs();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvena"));
    QApplication::setOrganizationName(QStringLiteral("Corvena"));
    QApplication::setWindowIcon(host::programIcon());
    // Closing the main window hides it; only the tray menu ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    host::SingleInstance instance(QStringLiteral("Corvena.Desktop.SingleInstance"));
    if (instance.claim() == host::SingleInstance::Role::Secondary) {
        return 0;
    }

    host::AppModule module(host::AppModule::defaultPath());
    if (!module.load()) {
        printError(QStringLiteral("cannot load the application module %1: %2")
                       .arg(module.path(), module.errorString()));
        return 1;
    }

    embedding::LocalMessengerLink channels;
    auto window = std::make_unique<host::HostWindow>();
    QObject::connect(&instance, &host::SingleInstance::activationRequested, window.get(),
                     &host::HostWindow::bringToFront);

    // The host's channels are open before the app's first call.
    auto services = std::make_unique<host::HostServices>(channels.host(), *window,
                                                         QString::fromLatin1(embedding::kProgramFileVersion));

    host::UpdateReadySignal updateReady = host::UpdateReadySignal::fromEnvironment();
    QObject::connect(window.get(), &host::HostWindow::firstFrameShown, window.get(),
                     [&updateReady] { updateReady.SignalUpdateReady(); });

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
    services.reset();
    window.reset();
    return code;
}

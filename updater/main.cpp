#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <clocale>
#include <csignal>

#include "host/runtime_folder.h"
#include "updater/new_version_start.h"
#include "updater/update_error_box.h"
#include "updater/update_installer.h"
#include "updater/update_options.h"
#include "updater/updater_log.h"

// Installs a downloaded update:
//   CorvenaUpdater --zip <archive> --target <installation folder> --exe Corvena
//                  --sha256 <archive digest> --signer <publisher certificate digest> --pid <app>
// Exit code 0 when the new version is running, 1 after any failure.
int main(int argc, char** argv) {
    // A write over a file size limit or into a closed pipe fails as an
    // error instead of ending the installer halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Names are UTF-8 on disk as in the archive, whatever the locale says.
    std::setlocale(LC_CTYPE, "C.UTF-8");

    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QFile::decodeName(argv[i]));
    }
    const corvena::updater::UpdaterLog log = corvena::updater::UpdaterLog::inTemporaryFolder();
    const corvena::updater::UpdateInstaller installer(
        corvena::updater::UpdateOptions::parse(arguments), log, corvena::host::runtimeFolder(), ::getpid(),
        corvena::updater::NewVersionStart::readyTimeoutFromEnvironment());
    const std::optional<QString> failure = installer.run();
    if (failure) {
        corvena::updater::ShowUpdateError(log, *failure);
        return 1;
    }
    return 0;
}

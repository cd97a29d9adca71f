#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include "host/update_ready_signal.h"

// Stands in for the installed program in the installer's tests. Its
// installation folder says who it is: "version" (the release) and
// "probe-mode": "ready" signals the installer and ends, "exit" ends without
// signalling, "hang" stays silent, anything else just ends. Every start
// appends "<version> <mode> <ready variable set?> <working folder>" to the
// file named by CORVENA_PROBE_LOG.
namespace {

QByteArray fileText(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray mode = fileText("probe-mode");
    QFile log(qEnvironmentVariable("CORVENA_PROBE_LOG"));
    if (log.open(QIODevice::Append)) {
        const bool variable = qEnvironmentVariableIsSet(corvena::host::UpdateReadySignal::kVariable);
        log.write(fileText("version") + ' ' + mode + ' ' + (variable ? "env" : "noenv") + ' ' +
                  QFile::encodeName(QDir::currentPath()) + '\n');
        log.close();
    }
    if (mode == "ready") {
        return corvena::host::UpdateReadySignal::fromEnvironment().SignalUpdateReady() ? 0 : 2;
    }
    if (mode == "exit") {
        return 3;
    }
    if (mode == "hang") {
        QThread::sleep(120);
    }
    return 0;
}

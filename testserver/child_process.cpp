/*
 * Runs a helper program beside the test server. Callers locate the program, write its
 * configuration into a temporary folder owned by the object, and then start it, which blocks until
 * its output shows that it is ready. Later output goes to a callback and, if an environment
 * variable names one, a log file. Destroying the object ends the program.
 */
#include "child_process.h"

#include <sys/prctl.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <stdexcept>

namespace corvena::testserver {

ChildProcess::ChildProcess() {
    if (!_folder.isValid()) {
        throw std::runtime_error("no folder for a child process's configuration");
    }
}

ChildProcess::~ChildProcess() {
    if (_process.state() == QProcess::NotRunning) {
        return;
    }
    // Asks first and forces after 3 seconds; the second wait collects the killed process, so
    // destruction can take about 6 seconds.
    _process.terminate();
    if (!_process.waitForFinished(3000)) {
        _process.kill();
        _process.waitForFinished(3000);
    }
}

QString ChildProcess::locate(const QString& program, const QString& name) {
    // A given path is returned unchecked; a wrong one shows up only in start().
    const QString found = program.isEmpty() ? QStandardPaths::findExecutable(name) : program;
    if (found.isEmpty()) {
        throw std::runtime_error(name.toStdString() + " is not installed (scripts/setup installs it)");
    }
    return found;
}

QString ChildProcess::write(const QString& name, const QString& text) {
    QFile file(_folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
    }
    return file.fileName();
}

void ChildProcess::start(const QString& program, const QStringList& arguments, const QByteArray& ready,
                         const char* logVariable, std::function<void(const QByteArray&)> onLog) {
    // Capturing by reference is enough, because the check is used only while this call blocks.
    start(
        program, arguments, [&ready](const QByteArray& log) { return log.contains(ready); }, logVariable,
        std::move(onLog));
}

void ChildProcess::start(const QString& program, const QStringList& arguments,
                         const std::function<bool(const QByteArray& log)>& ready, const char* logVariable,
                         std::function<void(const QByteArray&)> onLog) {
    const std::string name = QFileInfo(program).fileName().toStdString();
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the program does: the kernel then ends it even if this process dies
    // without running destructors. The signal is tied to the thread that called start().
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _process.start(program, arguments);
    if (!_process.waitForStarted(5000)) {
        throw std::runtime_error(name + " did not start");
    }
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    // The check sees all output so far, so a marker split over two reads is still found.
    while (!ready(output)) {
        if (_process.state() != QProcess::Running || clock.elapsed() > 15000) {
            output += _process.readAll();
            throw std::runtime_error(name + " stopped while starting: " + output.right(600).toStdString());
        }
        // A short wait, so that an exit or the 15-second limit is noticed even in silence.
        _process.waitForReadyRead(200);
        output += _process.readAll();
    }
    const QString log = qEnvironmentVariable(logVariable);
    if (QFile file(log); !log.isEmpty() && file.open(QIODevice::Append)) {
        file.write(output);  // the start too, which tells how the program came up
    }
    // Connected only now, as an earlier handler would take output from the loop above. The
    // callback therefore never sees the startup text.
    QObject::connect(&_process, &QProcess::readyRead, &_process, [this, log, onLog = std::move(onLog)] {
        const QByteArray text = _process.readAll();
        if (onLog) {
            onLog(text);
        }
        if (!log.isEmpty()) {
            QFile file(log);
            if (file.open(QIODevice::Append)) {
                file.write(text);
            }
        }
    });
}

}  // namespace corvena::testserver

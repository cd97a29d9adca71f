/*
 * Starts a private Xvfb server, runs programs in an environment that points at it, and watches
 * their windows through xdotool. The constructors do not report failure, so a caller asks
 * problem() before using a session. environment() is the common base: start() and the xdotool
 * calls both use it, so the program and its observer see the same display. Waits have time limits,
 * and running out of time shows in the return value.
 */
#include "xvfb_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace corvena::testing {

QString binDir() {
    return qEnvironmentVariable("CORVENA_BIN_DIR");
}

VirtualDisplay::VirtualDisplay() {
    _server.setProgram(QStringLiteral("Xvfb"));
    // -displayfd 1: the server picks a free display and prints its number.
    _server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")});
    _server.start();
    if (!_server.waitForStarted(10000)) {
        return;
    }
    QDeadlineTimer deadline(20000);
    QByteArray out;
    // The number can arrive in pieces, so output is collected until the newline that ends it:
    // reading 9 and then 9 with a newline must give display 99, not 9.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        _server.waitForReadyRead(200);
        out += _server.readAllStandardOutput();
    }
    const QByteArray number = out.trimmed();
    if (!number.isEmpty()) {
        _display = QStringLiteral(":") + QString::fromLatin1(number);
    }
}

VirtualDisplay::~VirtualDisplay() {
    // Asks the server to exit and allows five seconds; the QProcess destructor kills it if it is
    // still running.
    _server.terminate();
    _server.waitForFinished(5000);
}

// _runtimePath is copied from _runtime, so it has to stay declared after it in the class.
DesktopSession::DesktopSession() : _runtimePath(_runtime.path()) {
    if (_runtime.isValid()) {
        // XDG_RUNTIME_DIR is required to be accessible to its owner alone.
        QFile::setPermissions(_runtimePath,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

QString DesktopSession::problem() const {
    if (binDir().isEmpty()) {
        return QStringLiteral("CORVENA_BIN_DIR is not set");
    }
    if (_display.name().isEmpty()) {
        return QStringLiteral("Xvfb did not start");
    }
    if (!_runtime.isValid()) {
        return QStringLiteral("no runtime folder");
    }
    return {};
}

QProcessEnvironment DesktopSession::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtimePath);
    // With this inherited, a program could reach the user's Wayland desktop instead of the virtual
    // display.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("CORVENA_UPDATE_READY_EVENT"));
    // No session bus: nothing is started on the user's real one, and no bus
    // is launched on demand for the virtual display.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + _runtimePath + QStringLiteral("/no-session-bus"));
    return env;
}

bool DesktopSession::start(QProcess& process, const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& extra) const {
    QProcessEnvironment env = environment();
    // Applied last, so a caller's value wins over the session's for the same key.
    for (const QString& key : extra.keys()) {
        env.insert(key, extra.value(key));
    }
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    return process.waitForStarted(10000);
}

std::optional<int> DesktopSession::runToEnd(const QString& program, QByteArray* errors) const {
    QProcess process;
    if (!start(process, program)) {
        return std::nullopt;
    }
    if (!process.waitForFinished(30000)) {
        // The second wait lets the killed process end before its QProcess is destroyed. `errors`
        // is left untouched on this path.
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (errors != nullptr) {
        *errors = process.readAllStandardError();
    }
    return process.exitCode();
}

QStringList DesktopSession::mainWindows() const {
    // The pattern is a regular expression; without the anchors, a longer title containing the name
    // would match too.
    return visibleWindows(QStringLiteral("^Corvena$"));
}

QStringList DesktopSession::visibleWindows(const QString& pattern) const {
    QProcess search;
    search.setProcessEnvironment(environment());
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), pattern});
    search.waitForFinished(10000);
    // Output has one window id per line, and skipping empty parts drops the piece after the last
    // newline. No match gives an empty list.
    return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool DesktopSession::xdotool(const QStringList& arguments) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

std::optional<Geometry> DesktopSession::geometry(const QString& window) const {
    QProcess info;
    info.setProcessEnvironment(environment());
    info.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
    info.waitForFinished(10000);
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    // "Position: 100,80" and "Geometry: 1280x720" become {100, 80, 1280, 720}; both must be
    // present, else there is no result.
    const auto pos = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(out);
    const auto size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
    if (!pos.hasMatch() || !size.hasMatch()) {
        return std::nullopt;
    }
    return Geometry{pos.captured(1).toInt(), pos.captured(2).toInt(), size.captured(1).toInt(),
                    size.captured(2).toInt()};
}

QStringList DesktopSession::waitForMainWindow() const {
    QStringList found;
    // Keeps the list from the search that succeeded, as a second search could find something else.
    // After a timeout the list is empty.
    waitUntil([&] { return !(found = mainWindows()).isEmpty(); });
    return found;
}

bool DesktopSession::waitForNoMainWindow() const {
    return waitUntil([&] { return mainWindows().isEmpty(); });
}

bool DesktopSession::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so it is checked at least once, and one that
    // comes true during the last sleep still counts.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Another process is being watched; nothing in this one moves it on.
        QThread::msleep(100);
    }
    return true;
}

QString installHost(const QTemporaryDir& folder, const QString& module) {
    const QString program = folder.filePath(QStringLiteral("Corvena"));
    // QFile::copy does not overwrite, so a second install into the same folder returns an empty
    // path.
    if (!QFile::copy(binDir() + QStringLiteral("/Corvena"), program)) {
        return {};
    }
    if (!module.isEmpty()) {
        // QFile::copy creates no folders, so data has to exist before the module is copied.
        if (!QDir(folder.path()).mkpath(QStringLiteral("data")) ||
            !QFile::copy(module, folder.filePath(QStringLiteral("data/libapp.so")))) {
            return {};
        }
    }
    return program;
}

}  // namespace corvena::testing

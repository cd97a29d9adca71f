#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace corvena::testing {

// The folder the build puts the programs in.
QString binDir();

// A private X server for one test, on a display it picks itself.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when the server did not start.
    const QString& name() const { return _display; }

private:
    QProcess _server;
    QString _display;
};

struct Geometry {
    int x, y, width, height;
};

// A desktop session of its own for running the real host program: the X
// server, a private runtime folder and no session bus, looked at from
// outside as a user's desktop would.
class DesktopSession {
public:
    DesktopSession();

    // Empty when the session is usable, else why not.
    QString problem() const;
    const QString& runtimePath() const { return _runtimePath; }

    QProcessEnvironment environment() const;

    // Starts `program` in the session with `extra` added to its environment.
    bool start(QProcess& process, const QString& program, const QStringList& arguments = {},
               const QProcessEnvironment& extra = {}) const;
    // Runs a program to its end; nullopt when it did not end in time.
    std::optional<int> runToEnd(const QString& program, QByteArray* errors = nullptr) const;

    // The visible top-level windows titled "Corvena".
    QStringList mainWindows() const;
    // The visible windows whose title matches `pattern`.
    QStringList visibleWindows(const QString& pattern) const;
    // Sends keys and mouse input as a user would; false when xdotool failed.
    bool xdotool(const QStringList& arguments) const;
    std::optional<Geometry> geometry(const QString& window) const;
    QStringList waitForMainWindow() const;
    bool waitForNoMainWindow() const;

    // Polls `done` until it holds or `timeoutMs` is up.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

private:
    VirtualDisplay _display;
    QTemporaryDir _runtime;
    QString _runtimePath;
};

// A copy of the host program in a folder of its own, with `module` as its
// application module; empty when the copy failed.
QString installHost(const QTemporaryDir& folder, const QString& module);

}  // namespace corvena::testing

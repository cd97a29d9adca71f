#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace corvena::testserver {

// A program the test server runs beside itself (the media server, the TURN
// relay) with configuration files in a folder of its own (the owner's only,
// so secrets stay out of command lines and logs). The program ends with the
// server, even when the server is killed; its log is read as it comes, so a
// full pipe never stalls it.
class ChildProcess {
public:
    // Throws std::runtime_error when the folder cannot be made.
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The program given, or `name` found on PATH; throws when there is none.
    static QString locate(const QString& program, const QString& name);

    QString path() const { return _folder.path(); }
    QString filePath(const QString& name) const { return _folder.filePath(name); }
    // Writes a file into the folder and returns its path; throws when it cannot.
    QString write(const QString& name, const QString& text);

    // Starts the program and waits until its log holds `ready`; throws with the
    // log's tail when it stops or stays silent before that. Later log text goes
    // to `onLog`, and is appended to the file the environment variable
    // `logVariable` names, if any.
    void start(const QString& program, const QStringList& arguments, const QByteArray& ready,
               const char* logVariable, std::function<void(const QByteArray&)> onLog = {});
    // The same, ready once `ready` holds for the log so far; it throws
    // std::runtime_error itself when the log tells the program cannot serve.
    void start(const QString& program, const QStringList& arguments,
               const std::function<bool(const QByteArray& log)>& ready, const char* logVariable,
               std::function<void(const QByteArray&)> onLog = {});

private:
    QTemporaryDir _folder;
    QProcess _process;
};

}  // namespace corvena::testserver

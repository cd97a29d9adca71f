#pragma once

#include <QLibrary>
#include <QString>
#include <memory>

#include "embedding/app_entry.h"

namespace corvena::host {

// The application module: loaded by its file name from the "data" folder
// beside the program, then asked to start inside the host's window.
class AppModule {
public:
    explicit AppModule(QString path);
    ~AppModule();

    const QString& path() const { return _path; }
    // Loads the library and finds its entry point. On failure returns false
    // and errorString() says why.
    bool load();
    // Starts the app; nullptr when it refused (it printed the reason).
    std::unique_ptr<embedding::AppInstance> start(const embedding::AppLaunch& launch);
    QString errorString() const { return _error; }

    static QString defaultPath();

private:
    QString _path;
    QLibrary _library;
    embedding::AppCreateFunction _create = nullptr;
    QString _error;
};

}  // namespace corvena::host

#include "host/app_module.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace corvena::host {

AppModule::AppModule(QString path) : _path(std::move(path)), _library(_path) {
    // Resolve everything at load so a module with missing symbols fails here,
    // not in the middle of a run.
    _library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
}

// The library stays mapped until the process ends: objects the app created
// (QML types, static data) may outlive the instance by an event-loop turn.
AppModule::~AppModule() = default;

QString AppModule::defaultPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/") +
           QString::fromLatin1(embedding::kAppModuleFileName);
}

bool AppModule::load() {
    if (!QFileInfo::exists(_path)) {
        _error = QStringLiteral("the file does not exist");
        return false;
    }
    if (!_library.load()) {
        _error = _library.errorString();
        return false;
    }
    _create = reinterpret_cast<embedding::AppCreateFunction>(_library.resolve(embedding::kAppCreateSymbol));
    if (_create == nullptr) {
        _error = QStringLiteral("the module has no entry point %1")
                     .arg(QLatin1String(embedding::kAppCreateSymbol));
        return false;
    }
    return true;
}

std::unique_ptr<embedding::AppInstance> AppModule::start(const embedding::AppLaunch& launch) {
    if (_create == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<embedding::AppInstance>(_create(&launch));
}

}  // namespace corvena::host

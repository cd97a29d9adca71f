/*
 * Stands in for the FFmpeg backend by loading a shared library on demand and forwarding to the
 * object its entry function returns. Requests go through backend(), which tries the load once per
 * instance and keeps the outcome, null included, so a failed load is not retried.
 */
#include "host/media_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace corvena::host::media {

MediaModule::MediaModule(QString path) : _path(std::move(path)), _library(_path) {
    // Symbols are resolved while loading, so an unresolved one fails in load() with an error text
    // instead of at some later call.
    _library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
}

QString MediaModule::defaultPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kFileName));
}

MediaBackend* MediaModule::backend() {
    // Concurrent first callers wait here until the load is over, so all of them see the same
    // pointer.
    std::call_once(_loaded, [this] {
        QString error;
        if (!QFileInfo::exists(_path)) {
            error = QStringLiteral("the file does not exist");
        } else if (!_library.load()) {
            error = _library.errorString();
        } else if (auto entry = reinterpret_cast<MediaModuleEntry>(_library.resolve(kMediaModuleEntry))) {
            _backend = entry();
        } else {
            error = QStringLiteral("the module has no entry point %1").arg(QLatin1String(kMediaModuleEntry));
        }
        // Also reached when the entry function itself returned null; error is then still empty.
        if (_backend == nullptr) {
            qWarning("cannot load the media module %s: %s; videos and their pictures cannot be read",
                     qPrintable(_path),
                     qPrintable(error.isEmpty() ? QStringLiteral("it gave no backend") : error));
        }
    });
    return _backend;
}

int MediaModule::openReader(const QString& path, std::unique_ptr<SourceReader>& reader) {
    MediaBackend* loaded = backend();
    return loaded != nullptr ? loaded->openReader(path, reader) : kUnavailable;
}

int MediaModule::createWriter(const QString& path, std::unique_ptr<SinkWriter>& writer) {
    MediaBackend* loaded = backend();
    return loaded != nullptr ? loaded->createWriter(path, writer) : kUnavailable;
}

QImage MediaModule::readVideoFrame(const QString& path, QSize bound, std::optional<std::int64_t> positionMs) {
    MediaBackend* loaded = backend();
    return loaded != nullptr ? loaded->readVideoFrame(path, bound, positionMs) : QImage();
}

}  // namespace corvena::host::media

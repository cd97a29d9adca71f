#pragma once

#include <QLibrary>
#include <QString>
#include <cerrno>
#include <mutex>

#include "host/media_backend.h"

namespace corvena::host::media {

// The media module (FFmpeg and the codec libraries it pulls in), loaded the
// first time a reader, a writer or a frame is asked for: until then none of
// it is mapped. A module that cannot be loaded is logged once, and every
// call then fails as for a file that cannot be read.
class MediaModule final : public MediaBackend {
public:
    static constexpr const char* kFileName = "libcorvena_host_media.so";
    // What the calls return when the module is not there.
    static constexpr int kUnavailable = -ENOSYS;  // FFmpeg's AVERROR(ENOSYS)

    explicit MediaModule(QString path);
    // The library stays mapped until the process ends: the readers and
    // writers it made may be let go of by other objects' destructors.
    ~MediaModule() override = default;
    MediaModule(const MediaModule&) = delete;
    MediaModule& operator=(const MediaModule&) = delete;

    // The module beside the program.
    static QString defaultPath();

    int openReader(const QString& path, std::unique_ptr<SourceReader>& reader) override;
    int createWriter(const QString& path, std::unique_ptr<SinkWriter>& writer) override;
    QImage readVideoFrame(const QString& path, QSize bound, std::optional<std::int64_t> positionMs) override;

private:
    // The module's backend, loaded on the first call; null when it cannot be.
    MediaBackend* backend();

    QString _path;
    QLibrary _library;
    std::once_flag _loaded;
    MediaBackend* _backend = nullptr;
};

}  // namespace corvena::host::media

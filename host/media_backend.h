#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/media_io.h"

namespace corvena::host::media {

// The host's one door to FFmpeg: linked in by the thumbnail helper and the
// tests, loaded on first use by the program (`MediaModule`). Safe to call
// from any thread. Results are FFmpeg error codes: negative means failure.
class MediaBackend {
public:
    virtual ~MediaBackend() = default;

    // Opens a local file; only the file itself is read, never what it refers to.
    virtual int openReader(const QString& path, std::unique_ptr<SourceReader>& reader) = 0;
    virtual int createWriter(const QString& path, std::unique_ptr<SinkWriter>& writer) = 0;

    // `readVideoFrame` of host/video_frame.h.
    virtual QImage readVideoFrame(const QString& path, QSize bound,
                                  std::optional<std::int64_t> positionMs) = 0;
};

// The media module's single entry: the backend it holds for the life of the process.
inline constexpr const char* kMediaModuleEntry = "corvena_host_media_backend";
using MediaModuleEntry = MediaBackend* (*)();

}  // namespace corvena::host::media

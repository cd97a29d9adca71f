#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "host/media_backend.h"

namespace corvena::host {

// What "compress" asks of an export.
struct CompressRequest {
    QString path;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;  // 0: the end of the video
    bool removeAudio = false;
    std::int32_t rotationDegrees = 0;  // 0, 90, 180 or 270, on top of the file's own
    std::optional<double> aspectRatio;
};

struct ExportedVideo {
    QString path;
    std::int64_t byteSize = 0;
    std::int64_t durationMs = 0;  // where the last frame written ends
};

struct ExportFailure {
    std::string code;
    std::string message;
};

using ExportOutcome = std::variant<ExportedVideo, ExportFailure>;

// A new file name in `folder` (created when missing): a random UUID and
// ".mp4". Empty when the folder cannot be made.
QString MakeStagingOutputPath(const QString& folder);

// Re-encodes one video into an MP4 in the staging folder: the range kept,
// turned, cropped around the centre, at most 1280 pixels on its longer side,
// H.264 and (unless removed or absent) AAC, read and written through `media`.
// Runs on the calling thread; on any failure no output file remains.
class VideoExport {
public:
    struct Hooks {
        // Asked before every read and once after the last: true ends the export as cancelled.
        std::function<bool()> stopRequested;
        // 1 at the start, up to 98 while encoding, 100 just before success.
        std::function<void(std::int32_t)> progress;
    };

    VideoExport(CompressRequest request, QString stagingFolder, Hooks hooks, media::MediaBackend& media);

    ExportOutcome run();

private:
    CompressRequest _request;
    QString _stagingFolder;
    Hooks _hooks;
    media::MediaBackend& _media;
};

}  // namespace corvena::host

#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"

namespace corvena::desktop {

// What the host read of a local video.
struct VideoFacts {
    int width = 0;
    int height = 0;
    std::int64_t durationMs = 0;
    bool hasAudio = false;
    std::int64_t byteSize = 0;
};

// What an export should make of a video.
struct VideoExportRequest {
    QString path;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool removeAudio = false;
    int rotationDegrees = 0;
    // Width / height; none keeps the source's frame.
    std::optional<double> aspectRatio;
};

// The app's side of the host's video-edit channel for looking into local
// videos: their facts ("inspect") and single frames ("frame"), and for
// exporting an edited copy ("compress", stopped by "cancel"). The host's
// errors, an answer of the wrong shape and a host without the channel are
// thrown as PlatformException.
class VideoEditChannel {
public:
    static constexpr const char* kChannel = "ruvex/video-edit";
    static constexpr std::int64_t kMaxDurationSeconds = 3600;

    explicit VideoEditChannel(embedding::BinaryMessenger& messenger) : _messenger(messenger) {}

    QCoro::Task<VideoFacts> inspect(QString path);
    // A JPEG of the frame at `positionMs`, at most `maxEdge` pixels on its longer edge.
    QCoro::Task<QByteArray> frame(QString path, int maxEdge, std::int64_t positionMs);
    // The host's answer as it came: its shape is the caller's to check.
    QCoro::Task<embedding::EncodableValue> compress(VideoExportRequest request);
    QCoro::Task<void> cancel();
    embedding::BinaryMessenger& messenger() const { return _messenger; }

    // Whole seconds a post shows for a length in milliseconds: rounded up and
    // kept within 1..3600; none for a length that is not above 0.
    static std::optional<std::int64_t> durationSeconds(std::int64_t durationMs);

private:
    embedding::BinaryMessenger& _messenger;
};

}  // namespace corvena::desktop

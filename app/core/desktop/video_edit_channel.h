#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "embedding/binary_messenger.h"

namespace corvena::desktop {

// What the host read of a local video.
struct VideoFacts {
    int width = 0;
    int height = 0;
    std::int64_t durationMs = 0;
    bool hasAudio = false;
    std::int64_t byteSize = 0;
};

// The app's side of the host's video-edit channel for looking into local
// videos: their facts ("inspect") and single frames ("frame"). The host's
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

    // Whole seconds a post shows for a length in milliseconds: rounded up and
    // kept within 1..3600; none for a length that is not above 0.
    static std::optional<std::int64_t> durationSeconds(std::int64_t durationMs);

private:
    embedding::BinaryMessenger& _messenger;
};

}  // namespace corvena::desktop

#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace corvena::ui {

// The audio player of one voice message. The source stays loaded after
// playback ends ("stop" release mode), so a later play starts at once.
// Failures are PlatformExceptions.
class VoicePlayer {
public:
    virtual ~VoicePlayer() = default;
    // Starts the bytes from their beginning; completes once they play.
    virtual QCoro::Task<void> play(QByteArray bytes, QString mimeType) = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> resume() = 0;
    // Without waiting.
    virtual void stop() = 0;
    virtual std::optional<qint64> positionMs() const = 0;
    virtual std::optional<qint64> durationMs() const = 0;
    virtual bool isPlaying() const = 0;
};

// Qt Multimedia's player on the default audio output.
std::unique_ptr<VoicePlayer> makeMultimediaVoicePlayer();

}  // namespace corvena::ui

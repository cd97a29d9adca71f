#pragma once

#include <QString>
#include <memory>

#include "core/base/capture_access.h"
#include "core/base/clock.h"

class QAudioSource;
class QIODevice;

namespace corvena::media {
class WavWriter;
}

namespace corvena::ui {

// What a finished recording left: its file and how long it really ran.
struct VoiceRecording {
    QString path;
    qint64 elapsedMs = 0;
};

// Records the microphone into a file. One recording at a time; the voice
// input makes a new recorder for each.
class VoiceRecorder {
public:
    virtual ~VoiceRecorder() = default;
    // Whether there is a microphone and the app may use it.
    virtual CaptureAccess access() = 0;
    // Starts recording into `path`; throws when the microphone or the file fails.
    virtual void start(const QString& path) = 0;
    // Ends the recording and closes its file.
    virtual VoiceRecording stop() = 0;
    // Ends the recording without keeping it; never throws.
    virtual void cancel() = 0;
};

// The default input device through Qt Multimedia into a 16 kHz mono 16-bit
// WAV file (32,000 bytes a second, so 299 s stay under the 10 MiB audio cap).
// The elapsed time is the monotonic clock's, from start to stop.
class AudioSourceRecorder final : public VoiceRecorder {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kChannels = 1;

    explicit AudioSourceRecorder(std::shared_ptr<const Clock> clock);
    ~AudioSourceRecorder() override;

    CaptureAccess access() override;
    void start(const QString& path) override;
    VoiceRecording stop() override;
    void cancel() override;

private:
    void drain();

    std::shared_ptr<const Clock> _clock;
    std::unique_ptr<QAudioSource> _source;
    std::unique_ptr<media::WavWriter> _writer;
    QIODevice* _input = nullptr;  // owned by _source
    QString _path;
    std::chrono::milliseconds _startedAt{0};
};

}  // namespace corvena::ui

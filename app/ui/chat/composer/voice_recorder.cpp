/*
 * Records the default microphone into a WAV file. start opens the writer and then the audio
 * source, readyRead moves captured bytes into the writer through drain, and stop or cancel takes
 * both down again. Only cancel removes the file, while stop gives its path to the caller. Either
 * ending empties the members, so the destructor's cancel finds nothing left to do after a stop.
 */
#include "ui/chat/composer/voice_recorder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QFile>
#include <QMediaDevices>

#include "core/base/errors.h"
#include "core/media/wav_writer.h"

namespace corvena::ui {

AudioSourceRecorder::AudioSourceRecorder(std::shared_ptr<const Clock> clock) : _clock(std::move(clock)) {}

AudioSourceRecorder::~AudioSourceRecorder() {
    cancel();
}

CaptureAccess AudioSourceRecorder::access() {
    // The desktop asks no permission: only a missing input device keeps the
    // recording from starting.
    return QMediaDevices::defaultAudioInput().isNull() ? CaptureAccess::missing : CaptureAccess::ready;
}

void AudioSourceRecorder::start(const QString& path) {
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull() || !device.isFormatSupported(format)) {
        throw StateException("no input device records 16 kHz mono 16-bit audio");
    }
    // The file opens before the device starts, so a path that cannot be written throws before any
    // audio is captured.
    _writer = std::make_unique<media::WavWriter>(kSampleRate, kChannels);
    _writer->open(path);
    _path = path;
    _source = std::make_unique<QAudioSource>(device, format);
    _input = _source->start();
    // cancel comes before the throw so that the half-started source is stopped and the new file
    // removed.
    if (_input == nullptr || _source->error() != QAudio::NoError) {
        cancel();
        throw StateException("the audio input did not start");
    }
    QObject::connect(_input, &QIODevice::readyRead, _input, [this] { drain(); });
    _startedAt = _clock->elapsed();
}

void AudioSourceRecorder::drain() {
    if (_input && _writer) {
        _writer->append(_input->readAll());
    }
}

VoiceRecording AudioSourceRecorder::stop() {
    if (!_source || !_writer) {
        throw StateException("no recording runs");
    }
    // The time is taken first, so draining and closing the file do not count as recording.
    const qint64 elapsed = (_clock->elapsed() - _startedAt).count();
    // One last drain picks up bytes that arrived since the last readyRead; once the source is
    // gone, _input no longer points to a device.
    drain();
    _source->stop();
    _input = nullptr;
    _source.reset();
    _writer->finish();
    _writer.reset();
    // Emptying _path here keeps the destructor's cancel from deleting the file just handed over.
    return VoiceRecording{std::exchange(_path, QString()), elapsed};
}

void AudioSourceRecorder::cancel() {
    if (_source) {
        _source->stop();
        _source.reset();
    }
    _input = nullptr;
    if (_writer) {
        _writer->abandon();
        _writer.reset();
    }
    if (!_path.isEmpty()) {
        QFile::remove(std::exchange(_path, QString()));
    }
}

}  // namespace corvena::ui

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>

namespace corvena::media {

// Writes 16-bit PCM into a RIFF/WAVE file as it arrives: a 44-byte header
// whose sizes are filled in by `finish`. Voice messages are 16 kHz mono,
// 32,000 bytes a second.
class WavWriter {
public:
    static constexpr int kHeaderBytes = 44;

    WavWriter(int sampleRate, int channels);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or replaces) the file and writes the header. Throws
    // StorageException with the user's text for the errno on failure.
    void open(const QString& path);
    void append(const QByteArray& pcm);
    // Writes the final sizes and closes the file.
    void finish();
    // Closes without finishing; the caller removes the file.
    void abandon();

    std::int64_t dataBytes() const { return _dataBytes; }
    int bytesPerSecond() const { return _sampleRate * _channels * 2; }

    // The header for `dataBytes` of PCM.
    static QByteArray header(int sampleRate, int channels, std::uint32_t dataBytes);

private:
    [[noreturn]] void fail();

    int _sampleRate;
    int _channels;
    QFile _file;
    std::int64_t _dataBytes = 0;
};

}  // namespace corvena::media

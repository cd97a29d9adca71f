/*
 * Streams PCM whose length is unknown at the start. open() writes a header with a data size of
 * zero, append() adds samples and counts their bytes, and finish() overwrites the header with the
 * real count. A failed write closes the file and throws, after which append() and finish() do
 * nothing until the next open().
 */
#include "core/media/wav_writer.h"

#include <QtEndian>
#include <cerrno>
#include <cstring>

#include "core/base/errors.h"
#include "core/media/file_errors.h"

namespace corvena::media {
namespace {

void putU32(QByteArray& out, std::uint32_t value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putU16(QByteArray& out, std::uint16_t value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

}  // namespace

WavWriter::WavWriter(int sampleRate, int channels) : _sampleRate(sampleRate), _channels(channels) {}

WavWriter::~WavWriter() {
    abandon();
}

QByteArray WavWriter::header(int sampleRate, int channels, std::uint32_t dataBytes) {
    QByteArray out;
    out.reserve(kHeaderBytes);
    // Two bytes per sample: 16 kHz mono gives 2 bytes per frame and a byte rate of 32,000.
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * 2);
    out.append("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36, so 32,000 data bytes give
    // 32,036.
    putU32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    putU32(out, 16);  // PCM format chunk
    putU16(out, 1);   // integer PCM
    putU16(out, static_cast<std::uint16_t>(channels));
    putU32(out, static_cast<std::uint32_t>(sampleRate));
    putU32(out, static_cast<std::uint32_t>(sampleRate) * blockAlign);
    putU16(out, blockAlign);
    putU16(out, 16);
    out.append("data", 4);
    putU32(out, dataBytes);
    return out;
}

void WavWriter::open(const QString& path) {
    abandon();
    _dataBytes = 0;
    _file.setFileName(path);
    // Cleared so that fail() does not report an error left by an earlier call.
    errno = 0;
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail();
    }
    const QByteArray head = header(_sampleRate, _channels, 0);
    if (_file.write(head) != head.size()) {
        fail();
    }
}

void WavWriter::append(const QByteArray& pcm) {
    if (!_file.isOpen() || pcm.isEmpty()) {
        return;
    }
    errno = 0;
    if (_file.write(pcm) != pcm.size()) {
        fail();
    }
    _dataBytes += pcm.size();
}

void WavWriter::finish() {
    if (!_file.isOpen()) {
        return;
    }
    errno = 0;
    const QByteArray head = header(_sampleRate, _channels, static_cast<std::uint32_t>(_dataBytes));
    // The new header has the same length, so the samples stay untouched. The explicit flush brings
    // a late write error out while it can still be reported.
    if (!_file.seek(0) || _file.write(head) != head.size() || !_file.flush()) {
        fail();
    }
    _file.close();
}

void WavWriter::abandon() {
    if (_file.isOpen()) {
        _file.close();
    }
}

void WavWriter::fail() {
    // Copied first, since closing the file may change errno.
    const int error = errno;
    abandon();
    throw StorageException(writeErrorText(error).toStdString());
}

}  // namespace corvena::media

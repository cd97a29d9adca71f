/*
 * Finds a recording's length from the headers of its container, without decoding any audio.
 * mediaDurationSeconds() picks the format from the first bytes; wavSeconds() then walks the chunks
 * until it meets the data, while mp4Seconds() uses eachBox() twice, at the top level and again
 * inside "moov". Offsets are positions in the whole array, and the le32, be32 and be64 readers
 * check no bounds, so their callers must do so first.
 */
#include "media_duration.h"

#include <QtEndian>

namespace corvena::testserver {

namespace {

quint32 le32(const QByteArray& bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint32 be32(const QByteArray& bytes, qsizetype at) {
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

quint64 be64(const QByteArray& bytes, qsizetype at) {
    return qFromBigEndian<quint64>(bytes.constData() + at);
}

// `perSecond` must not be zero. 16001 bytes at 8000 a second give (16001 + 7999) / 8000 = 3.
qint64 roundedUp(quint64 units, quint64 perSecond) {
    return static_cast<qint64>((units + perSecond - 1) / perSecond);
}

std::optional<qint64> wavSeconds(const QByteArray& bytes) {
    std::optional<quint32> byteRate;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = le32(bytes, at + 4);
        // The byte rate sits 8 bytes into the chunk's body, so at + 16 up to at + 20.
        if (id == "fmt " && size >= 16 && at + 20 <= bytes.size()) {
            byteRate = le32(bytes, at + 16);
        } else if (id == "data") {
            if (!byteRate || *byteRate == 0) {
                return std::nullopt;
            }
            // A recording still being written may declare more than it holds.
            const quint64 data = std::min<quint64>(size, quint64(bytes.size() - at - 8));
            return roundedUp(data, *byteRate);
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + qsizetype(size) + qsizetype(size & 1);
    }
    return std::nullopt;
}

// The boxes of [from, to): calls `visit(type, bodyStart, end)` for each.
template <typename Visit>
bool eachBox(const QByteArray& bytes, qsizetype from, qsizetype to, Visit visit) {
    qsizetype at = from;
    while (at + 8 <= to) {
        quint64 size = be32(bytes, at);
        qsizetype header = 8;
        if (size == 1 && at + 16 <= to) {
            size = be64(bytes, at + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(to - at);
        }
        // A size below its own header would stall the walk; one beyond the rest would leave the
        // range.
        if (size < quint64(header) || size > quint64(to - at)) {
            return false;
        }
        if (visit(bytes.mid(at + 4, 4), at + header, at + qsizetype(size))) {
            return true;
        }
        at += qsizetype(size);
    }
    return false;
}

std::optional<qint64> mp4Seconds(const QByteArray& bytes) {
    std::optional<qint64> seconds;
    eachBox(bytes, 0, bytes.size(), [&](const QByteArray& type, qsizetype body, qsizetype end) {
        if (type != "moov") {
            return false;
        }
        return eachBox(bytes, body, end, [&](const QByteArray& inner, qsizetype at, qsizetype stop) {
            if (inner != "mvhd" || at + 4 > stop) {
                return false;
            }
            const bool wide = bytes.at(at) == 1;
            // Two times precede the scale, 8 bytes each in version 1 and 4 in version 0, which
            // puts it at + 20 or at + 12.
            const qsizetype scaleAt = at + 4 + (wide ? 16 : 8);
            if (scaleAt + (wide ? 12 : 8) > stop) {
                return false;
            }
            const quint32 scale = be32(bytes, scaleAt);
            const quint64 duration = wide ? be64(bytes, scaleAt + 4) : be32(bytes, scaleAt + 4);
            if (scale != 0) {
                seconds = roundedUp(duration, scale);
            }
            // Ends both walks, as the outer visitor returns this result.
            return true;
        });
    });
    return seconds;
}

}  // namespace

std::optional<qint64> mediaDurationSeconds(const QByteArray& bytes) {
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE") {
        return wavSeconds(bytes);
    }
    if (bytes.size() >= 8 && bytes.mid(4, 4) == "ftyp") {
        return mp4Seconds(bytes);
    }
    return std::nullopt;
}

}  // namespace corvena::testserver

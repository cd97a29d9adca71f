#pragma once

#include <QByteArray>

namespace corvena::apitest {

// Bytes that differ from part to part, so a misplaced range shows in the digest.
inline QByteArray patternBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

}  // namespace corvena::apitest

// What the engines' test patterns show: one solid colour, read in the middle
// of a frame and compared with the tolerance of a lossy video codec.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdlib>

#include "core/calls/rtc_engine.h"

namespace corvena::calls {

// The colour in the middle of the picture, as 0xRRGGBB.
inline quint32 centreColour(const VideoFrame& frame) {
    const auto offset = (static_cast<qsizetype>(frame.height / 2) * frame.width + frame.width / 2) * 4;
    const auto* p = reinterpret_cast<const unsigned char*>(frame.rgba.constData() + offset);
    return (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | quint32(p[2]);
}

inline bool near(quint32 a, quint32 b) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 40) {
            return false;
        }
    }
    return true;
}

// A desktop capture for the source id "colour:RRGGBB": a solid colour, so a
// test can tell a shared screen from a camera; empty for any other id.
inline QString solidColourCapture(const QString& sourceId, double) {
    return sourceId.startsWith(u"colour:")
               ? QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=%1")
                     .arg(0xFF000000U | sourceId.mid(7).toUInt(nullptr, 16))
               : QString();
}

}  // namespace corvena::calls

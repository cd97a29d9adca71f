// Camera pictures for the call and meeting views' scripted media.
#pragma once

#include <QColor>

#include "core/calls/rtc_engine.h"

namespace corvena::testing {

// A picture with a soft diagonal of two colours, as a camera might send.
inline calls::VideoFrame picture(int width, int height, QColor from, QColor to) {
    calls::VideoFrame frame{width, height, QByteArray(width * height * 4, '\0')};
    auto* bytes = reinterpret_cast<unsigned char*>(frame.rgba.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = double(x + y) / double(width + height);
            unsigned char* p = bytes + (y * width + x) * 4;
            p[0] = static_cast<unsigned char>(from.red() + (to.red() - from.red()) * t);
            p[1] = static_cast<unsigned char>(from.green() + (to.green() - from.green()) * t);
            p[2] = static_cast<unsigned char>(from.blue() + (to.blue() - from.blue()) * t);
            p[3] = 255;
        }
    }
    return frame;
}

}  // namespace corvena::testing

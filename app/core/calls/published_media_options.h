#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace corvena::calls {

// What a member sends to the media server and how its peer connections reach
// it; the call engine and the meeting room take the same settings.
struct PublishedMediaOptions {
    // Only these local addresses take part in ICE ("127.0.0.1" keeps the
    // media on loopback); every interface when empty.
    QStringList localAddresses;
    bool relayOnly = false;
    // Plays received audio on the default output when a sound server runs.
    bool playAudio = true;
    // The first camera and the default microphone; a device this machine
    // lacks sends black or silence. Without devices a moving test pattern
    // and a tone stand in (as under Xvfb in tests).
    bool useDevices = true;
    QString pattern = QStringLiteral("ball");
    // A solid picture of this colour (0xRRGGBB) instead of the pattern.
    std::optional<quint32> solidColour;
    int toneHertz = 440;
    int width = 320;
    int height = 240;
    int framesPerSecond = 15;
};

}  // namespace corvena::calls

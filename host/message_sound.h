#pragma once

#include <QSoundEffect>
#include <memory>

#include "host/desktop_notifications.h"

namespace corvena::host {

// The message chime, a short WAV built into the program. Played without
// waiting; when no audio output can play it, the system beep stands in.
class QtMessageSound final : public SoundPlayer {
public:
    static constexpr const char* kSource = "qrc:/corvena/sounds/message.wav";

    QtMessageSound();
    ~QtMessageSound() override;

    void play() override;

private:
    // Created on first use: no audio connection is opened for a program
    // that never plays a sound.
    std::unique_ptr<QSoundEffect> _effect;
};

}  // namespace corvena::host

#pragma once

#include "core/calls/livekit_room.h"

namespace corvena::ui {

// The machine's microphones, audio outputs and cameras as Qt Multimedia
// lists them; the ids are the ones the GStreamer sources take (the
// PulseAudio source or sink name, the camera's device path).
class QtMediaHardware final : public calls::livekit::Hardware {
public:
    QCoro::Task<std::vector<calls::livekit::MediaDevice>> audioInputs() override;
    QCoro::Task<std::vector<calls::livekit::MediaDevice>> audioOutputs() override;
    QCoro::Task<std::vector<calls::livekit::MediaDevice>> videoInputs() override;
};

}  // namespace corvena::ui

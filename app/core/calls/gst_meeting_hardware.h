#pragma once

#include "core/calls/livekit_room.h"

namespace corvena::calls {

// The devices of this machine: the sound server's default input and output
// and the V4L2 cameras; or, for a room that does not use the devices, its
// stand-ins (a tone and a pattern), which are always there.
class GstMeetingHardware final : public livekit::Hardware {
public:
    explicit GstMeetingHardware(bool useDevices = true) : _useDevices(useDevices) {}
    QCoro::Task<std::vector<livekit::MediaDevice>> audioInputs() override;
    QCoro::Task<std::vector<livekit::MediaDevice>> audioOutputs() override;
    QCoro::Task<std::vector<livekit::MediaDevice>> videoInputs() override;

private:
    bool _useDevices;
};

}  // namespace corvena::calls

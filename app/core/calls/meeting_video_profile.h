#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>
#include <vector>

#include "core/api/api_values.h"
#include "core/calls/livekit_room.h"

namespace corvena::calls {

// How a meeting encodes its camera and its screen share.
struct MeetingVideoProfile {
    livekit::VideoParameters camera;
    int screenFps = 8;
    livekit::VideoParameters screen;
};

// The tier of the meeting's size, with the server's overrides from
// `videoProfile` ("camera" and "screen" maps). An override entry that is
// neither null nor a number throws TypeException.
MeetingVideoProfile liveKitVideoProfileFromServer(const std::optional<api::Json>& videoProfile,
                                                  int participantCount);

// One screen or window that a meeting may share.
struct LiveKitDesktopSource {
    QString id;
    QString name;
    bool isScreen = false;
};

// The capturer's screens and windows, without the app's own window, screens
// first, each kind by name.
QCoro::Task<std::vector<LiveKitDesktopSource>> listLiveKitDesktopSources(livekit::DesktopCapturer& capturer);

}  // namespace corvena::calls

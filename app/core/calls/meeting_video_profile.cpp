/*
 * Works out how a meeting encodes its video and which desktop sources it can offer for sharing.
 * The encoding starts from a row chosen by the participant count, and usable server values then
 * replace single settings, so a partial override still gives a complete profile. The source
 * listing is independent of that: it waits for the capturer, filters its answer and sorts what
 * remains.
 */
#include "core/calls/meeting_video_profile.h"

#include <algorithm>
#include <cmath>

#include "core/base/errors.h"
#include "core/model/record_fields.h"

namespace corvena::calls {

namespace {

using livekit::VideoParameters;

VideoParameters parameters(int width, int height, int fps, int bitrate) {
    return VideoParameters{{width, height}, {fps, bitrate}};
}

// The bounds are inclusive: 150 members still get the first row, 151 to 300 the second, and 301
// the third. The second figure in each row is screenFps and equals the frame rate of the row's
// screen track.
MeetingVideoProfile tier(int participantCount) {
    if (participantCount <= 150) {
        return {parameters(640, 480, 20, 420'000), 8, parameters(1280, 720, 8, 500'000)};
    }
    if (participantCount <= 300) {
        return {parameters(640, 360, 15, 360'000), 8, parameters(1280, 720, 8, 500'000)};
    }
    return {parameters(640, 360, 15, 300'000), 8, parameters(1280, 720, 8, 480'000)};
}

// A number truncated toward zero; absent and null give none.
std::optional<long long> number(const api::Json& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end() || found->is_null()) {
        return std::nullopt;
    }
    if (found->is_number()) {
        // Past the 64-bit range a figure holds at its end; the caller clamps it further.
        if (const auto value = model::clampedIntegerOf(&*found)) {
            return *value;
        }
        // Reached by a number that has no integer form, such as NaN; it is reported rather than
        // silently replaced by the default.
        throw TypeException(std::string("video profile ") + key + " is not a finite number");
    }
    throw TypeException(std::string("video profile ") + key + " is not a number");
}

int clampInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, std::numeric_limits<int>::max()));
}

// Each setting falls back by itself, but width and height count only as a pair: a camera override
// with just width 1920 in a small meeting stays at 640x480. All four are read before one is
// applied, so a wrongly typed entry throws even if it would not be used.
VideoParameters parseTrack(const api::Json* value, const VideoParameters& defaults) {
    if (value == nullptr || !value->is_object()) {
        return defaults;
    }
    const auto width = number(*value, "width");
    const auto height = number(*value, "height");
    const auto bitrate = number(*value, "maxBitrate");
    const auto fps = number(*value, "maxFramerate");
    VideoParameters result = defaults;
    if (width && height && *width >= 1 && *height >= 1) {
        result.dimensions = {clampInt(*width), clampInt(*height)};
    }
    // Values are truncated first, so 0.5 becomes 0 and, like a negative figure, keeps the default.
    if (bitrate && *bitrate >= 1) {
        result.encoding.maxBitrate = clampInt(*bitrate);
    }
    if (fps && *fps >= 1) {
        result.encoding.maxFramerate = clampInt(*fps);
    }
    return result;
}

// The pointer leads into the given map and must not outlive it; a missing key gives nullptr, which
// parseTrack answers with its defaults.
const api::Json* entry(const api::Json& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

}  // namespace

MeetingVideoProfile liveKitVideoProfileFromServer(const std::optional<api::Json>& videoProfile,
                                                  int participantCount) {
    const MeetingVideoProfile row = tier(participantCount);
    if (!videoProfile || !videoProfile->is_object()) {
        return row;
    }
    MeetingVideoProfile profile;
    profile.camera = parseTrack(entry(*videoProfile, "camera"), row.camera);
    profile.screen = parseTrack(entry(*videoProfile, "screen"), row.screen);
    // Taken from the finished screen track, so a server frame rate of 15 shows up in both places.
    profile.screenFps = profile.screen.encoding.maxFramerate;
    return profile;
}

QCoro::Task<std::vector<LiveKitDesktopSource>> listLiveKitDesktopSources(livekit::DesktopCapturer& capturer) {
    using livekit::DesktopSourceKind;
    auto listing = capturer.getSources({DesktopSourceKind::screen, DesktopSourceKind::window});
    const auto sources = co_await std::move(listing);
    std::vector<LiveKitDesktopSource> result;
    for (const auto& source : sources) {
        const bool screen = source.kind == DesktopSourceKind::screen;
        if (source.id.isEmpty()) {
            continue;
        }
        // The app never offers its own main window.
        if (!screen && source.name.trimmed().toLower() == u"corvena") {
            // Applies to windows only and needs the whole name, ignoring case and outer spaces: "
            // Corvena " is dropped, "Corvena notes" stays.
            continue;
        }
        result.push_back({source.id, source.name, screen});
    }
    // Case-sensitive order puts "Zeta" before "alpha"; sources of one kind with equal names keep
    // the capturer's order.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        if (a.isScreen != b.isScreen) {
            return a.isScreen;
        }
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    co_return result;
}

}  // namespace corvena::calls

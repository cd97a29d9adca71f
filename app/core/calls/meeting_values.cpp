/*
 * Reads typed values out of the call map that the controller holds, falling back to a default or
 * none when a key is absent or unusable. Lookups start at callOf(), so a missing call behaves like
 * an empty map and the getters need no check of their own. The permission helpers combine map
 * flags with the controller's role and state, while the share helpers bring two server layouts
 * into one list. Nothing is cached here: each call reads the map as it is at that moment.
 */
#include "core/calls/meeting_values.h"

#include <cmath>

#include "core/base/checked_count.h"
#include "core/calls/call_controller.h"
#include "core/calls/call_map.h"
#include "core/model/record_fields.h"

namespace corvena::calls::meeting {

namespace {

// The fallback object is static, so the returned reference stays valid without a call. A reference
// to a real call is good only while the controller keeps that call, which is why the getters
// return copies.
const Json& callOf(const CallController& calls) {
    static const Json empty = Json::object();
    return calls.call() ? *calls.call() : empty;
}

// Blank text counts as absent: "  " gives none, so a caller's value_or default applies to it too.
std::optional<QString> trimmed(const Json& map, const char* key) {
    auto value = map::text(map, key);
    if (!value || value->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return value->trimmed();
}

}  // namespace

// None covers a map that is no object, a missing key and a value that yields no integer, so
// callers choose their own default with value_or.
std::optional<qint64> wholeNumber(const Json& map, const char* key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto found = map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    return model::clampedIntegerOf(&*found);
}

// Ids are compared as text throughout, so the number 42 and the string "42" name the same member.
// Entries without an id all give "", so they would also match each other.
QString userIdOf(const Json& entry) {
    if (!entry.is_object()) {
        return {};
    }
    const auto found = entry.find("userId");
    if (found == entry.end() || found->is_null()) {
        return {};
    }
    // Strings are read directly because dump() would keep the JSON quotes around them.
    if (found->is_string()) {
        return QString::fromStdString(found->get<std::string>());
    }
    if (found->is_number_integer()) {
        return QString::fromStdString(found->dump());  // exact also past 2^63
    }
    return QString::fromStdString(found->dump());
}

std::optional<Json> self(const CallController& calls) {
    const auto& call = callOf(calls);
    const auto found = call.find("self");
    if (found == call.end() || !found->is_object()) {
        return std::nullopt;
    }
    return *found;
}

bool screenShareAllowed(const CallController& calls) {
    const auto& call = callOf(calls);
    const auto found = call.find("screenShareEnabled");
    // Only an explicit false forbids sharing; a missing key, null or the text "false" leaves it
    // allowed.
    const bool forbidden = found != call.end() && found->is_boolean() && !found->get<bool>();
    return calls.isGroup() && calls.accepted() && !forbidden;
}

bool cameraAllowed(const CallController& calls) {
    return calls.canManageGroupMeeting() || map::flag(callOf(calls), "participantCameraAllowed");
}

// The meeting-wide switch binds everybody. Beyond it a manager needs nothing more, while another
// member needs both the right to speak and the right to use the camera.
bool canShareScreen(const CallController& calls) {
    return screenShareAllowed(calls) &&
           (calls.canManageGroupMeeting() || (calls.groupCanSpeak() && cameraAllowed(calls)));
}

std::vector<Json> participants(const CallController& calls) {
    std::vector<Json> result;
    const auto& call = callOf(calls);
    const auto found = call.find("participants");
    if (found != call.end() && found->is_array()) {
        for (const auto& entry : *found) {
            if (entry.is_object()) {
                result.push_back(entry);
            }
        }
    }
    return result;
}

// The server may give a "screenShares" array or a single "screenShare" object. The array wins
// whenever it is present, and the single form is brought into the same shape as an array entry.
std::vector<Json> screenShares(const CallController& calls) {
    std::vector<Json> result;
    const auto& call = callOf(calls);
    const auto list = call.find("screenShares");
    if (list != call.end() && list->is_array()) {
        for (const auto& entry : *list) {
            // An entry without a state counts as running here, whereas the single form below must
            // carry one.
            if (entry.is_object() && map::text(entry, "state") != u"inactive" && map::has(entry, "userId")) {
                result.push_back(entry);
            }
        }
        // Returns even when nothing was kept: an empty array means no shares, and the single form
        // is not consulted.
        return result;
    }
    const auto single = call.find("screenShare");
    if (single == call.end() || !single->is_object() || !map::has(*single, "state") ||
        map::text(*single, "state") == u"inactive" || !map::has(*single, "userId")) {
        return result;
    }
    // Only keys that exist are copied, so an absent field stays absent instead of turning into
    // null.
    Json share = Json::object();
    for (const char* key : {"userId", "state", "updatedAt"}) {
        if (single->contains(key)) {
            share[key] = (*single)[key];
        }
    }
    const QString user = userIdOf(*single);
    // The single form is completed with the sharer's details from the member list; the first entry
    // with the same id is used, and without a match the share goes out with its own fields alone.
    for (const auto& entry : participants(calls)) {
        if (userIdOf(entry) == user) {
            for (const char* key : {"uid", "displayName", "avatarUrl"}) {
                if (entry.contains(key)) {
                    share[key] = entry[key];
                }
            }
            break;
        }
    }
    result.push_back(std::move(share));
    return result;
}

// The member's own "self" entry takes precedence, then the first share under the controller's user
// id. Such a share without a state reads as "active", in line with how the list treats it.
QString selfScreenShareState(const CallController& calls) {
    if (const auto mine = self(calls)) {
        if (const auto state = map::text(*mine, "screenShareState"); state && !state->isEmpty()) {
            return *state;
        }
    }
    for (const auto& share : screenShares(calls)) {
        if (userIdOf(share) == calls.userId()) {
            return map::text(share, "state").value_or(QStringLiteral("active"));
        }
    }
    return QStringLiteral("inactive");
}

bool locked(const CallController& calls) {
    return map::flag(callOf(calls), "locked");
}

bool videoQuotaExhausted(const CallController& calls) {
    return map::flag(callOf(calls), "videoQuotaExhausted");
}

int audioOnlyDefaultThreshold(const CallController& calls) {
    return clampedInt(wholeNumber(callOf(calls), "audioOnlyDefaultThreshold").value_or(50));
}

// The server's figure is used whenever it is a number, even 0; only without one are the listed
// members counted.
int activeVideoStreamCount(const CallController& calls) {
    if (const auto count = wholeNumber(callOf(calls), "activeVideoStreamCount")) {
        return clampedInt(*count);
    }
    int running = 0;
    for (const auto& entry : participants(calls)) {
        // Counts members, not tracks: one with both camera and screen share on adds 1, not 2.
        running += map::flag(entry, "cameraEnabled") || map::flag(entry, "screenSharing") ? 1 : 0;
    }
    return running;
}

QString videoQualityLabel(const CallController& calls) {
    return trimmed(callOf(calls), "videoQualityLabel").value_or(QStringLiteral("标清（省流）"));
}

std::optional<QString> videoQualityTier(const CallController& calls) {
    return trimmed(callOf(calls), "videoQualityTier");
}

std::optional<QString> customPlanLabel(const CallController& calls) {
    return trimmed(callOf(calls), "customPlanLabel");
}

// A server count of 0 or less is ignored. With a count of 0 and four listed entries the result is
// 4; with no entries it is 1. The raw array size is used, so entries that participants() would
// skip still count.
int participantCount(const CallController& calls) {
    const auto& call = callOf(calls);
    if (const auto count = map::integer(call, "participantCount"); count && *count > 0) {
        return clampedInt(*count);
    }
    const auto found = call.find("participants");
    const int listed = found != call.end() && found->is_array() ? static_cast<int>(found->size()) : 0;
    return listed > 0 ? listed : 1;
}

// Anything but an object reads as none, which leaves the video profile at the defaults for the
// meeting's size.
std::optional<Json> videoProfile(const CallController& calls) {
    const auto& call = callOf(calls);
    const auto found = call.find("videoProfile");
    if (found == call.end() || !found->is_object()) {
        return std::nullopt;
    }
    return *found;
}

int raisedHandCount(const CallController& calls) {
    return clampedInt(wholeNumber(callOf(calls), "raisedHandCount").value_or(0));
}

bool handRaised(const CallController& calls) {
    const auto mine = self(calls);
    return mine && map::flag(*mine, "handRaised");
}

bool allMicrophonesDisabled(const CallController& calls) {
    return map::flag(callOf(calls), "allMicrophonesDisabled");
}

bool participantsTruncated(const CallController& calls) {
    return map::flag(callOf(calls), "participantsTruncated");
}

int maxActiveVideoStreams(const CallController& calls) {
    return clampedInt(wholeNumber(callOf(calls), "maxActiveVideoStreams").value_or(3));
}

double videoQualityMultiplier(const CallController& calls) {
    const auto& call = callOf(calls);
    const auto found = call.find("videoQualityMultiplier");
    // Anything but a finite number falls back to the neutral factor 1.0; zero and negative figures
    // pass through unchanged.
    if (found != call.end() && found->is_number() && std::isfinite(found->get<double>())) {
        return found->get<double>();
    }
    return 1.0;
}

std::vector<Json> qualityTiers(const CallController& calls) {
    std::vector<Json> result;
    const auto& call = callOf(calls);
    const auto found = call.find("qualityTiers");
    if (found != call.end() && found->is_array()) {
        for (const auto& entry : *found) {
            if (entry.is_object()) {
                result.push_back(entry);
            }
        }
    }
    return result;
}

bool cameraTierBlocked(const CallController& calls) {
    return map::flag(callOf(calls), "cameraTierBlocked");
}

bool screenTierBlocked(const CallController& calls) {
    return map::flag(callOf(calls), "screenTierBlocked");
}

bool participantCameraAllowed(const CallController& calls) {
    return map::flag(callOf(calls), "participantCameraAllowed");
}

}  // namespace corvena::calls::meeting

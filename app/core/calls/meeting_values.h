#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "core/api/api_values.h"

namespace corvena::calls {

class CallController;

// The meeting's values that the meeting views and the policy read from the
// held call map, beside the controller's own getters.
namespace meeting {

using api::Json;

// "self" as an object, or none.
std::optional<Json> self(const CallController& calls);
bool screenShareAllowed(const CallController& calls);
bool cameraAllowed(const CallController& calls);
bool canShareScreen(const CallController& calls);
// Shares that are running or paused, each with a user id, in the server's order.
std::vector<Json> screenShares(const CallController& calls);
QString selfScreenShareState(const CallController& calls);
bool locked(const CallController& calls);
bool videoQuotaExhausted(const CallController& calls);
int audioOnlyDefaultThreshold(const CallController& calls);
int activeVideoStreamCount(const CallController& calls);
QString videoQualityLabel(const CallController& calls);
std::optional<QString> videoQualityTier(const CallController& calls);
std::optional<QString> customPlanLabel(const CallController& calls);
// The count the server gives, else the listed members; at least 1.
int participantCount(const CallController& calls);
std::optional<Json> videoProfile(const CallController& calls);
// The object entries of "participants", in order.
std::vector<Json> participants(const CallController& calls);

int raisedHandCount(const CallController& calls);
// "self"."handRaised".
bool handRaised(const CallController& calls);
bool allMicrophonesDisabled(const CallController& calls);
bool participantsTruncated(const CallController& calls);
// Cameras and screen shares that may run at once; 3 unless the server says.
int maxActiveVideoStreams(const CallController& calls);
double videoQualityMultiplier(const CallController& calls);
// The object entries of "qualityTiers", in order.
std::vector<Json> qualityTiers(const CallController& calls);
bool cameraTierBlocked(const CallController& calls);
bool screenTierBlocked(const CallController& calls);
// "participantCameraAllowed" exactly true (the host's switch, whoever reads it).
bool participantCameraAllowed(const CallController& calls);

// A whole number from an integer or a real (truncated), or none.
std::optional<qint64> wholeNumber(const Json& map, const char* key);
// A participant's user id as text ("" when absent).
QString userIdOf(const Json& entry);

}  // namespace meeting
}  // namespace corvena::calls

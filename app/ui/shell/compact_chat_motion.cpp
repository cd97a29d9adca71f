/*
 * Computes how long the chat slide takes to settle.
 */
#include "ui/shell/compact_chat_motion.h"

#include <algorithm>
#include <cmath>

namespace corvena::ui {

int CompactChatMotion::settleDuration(double distance, double velocity, int baseMs) {
    distance = std::abs(distance);
    if (baseMs <= 0 || distance == 0) {
        return 0;
    }
    const double throwFactor = std::clamp(std::abs(velocity) / 1600.0, 0.0, 0.45);
    // Distance 0.5, velocity 800 and baseMs 300 give 300 * 0.725 * 0.55, so 120 ms; the throw
    // factor is capped at 0.45.
    const double ms = std::round(baseMs * (distance * 0.55 + 0.45) * (1 - throwFactor));
    return std::clamp(static_cast<int>(ms), 110, 250);
}

}  // namespace corvena::ui

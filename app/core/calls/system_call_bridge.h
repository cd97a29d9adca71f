#pragma once

#include <QString>

namespace corvena::calls {

// The link to a phone's system call screen. The desktop has none: nothing is
// registered, no system event arrives and the system never holds call audio.
class SystemCallBridge {
public:
    void start() {}
    void sync(const QString& callId, const QString& status) {
        Q_UNUSED(callId);
        Q_UNUSED(status);
    }
    bool hasAudio(const QString& callId) const {
        Q_UNUSED(callId);
        return false;
    }
    void dispose() {}
};

}  // namespace corvena::calls

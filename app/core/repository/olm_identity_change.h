#pragma once

#include <QString>

#include "core/api/api_exceptions.h"

namespace corvena::repository {

// A peer device whose identity key changed since it was pinned here. The
// conversation shows it until the user confirms the new key.
struct OlmPendingIdentityChange {
    QString userId;
    // The server's id of the device record.
    QString deviceRowId;
    QString deviceId;
    QString previousKey;
    QString newKey;

    bool operator==(const OlmPendingIdentityChange&) const = default;
};

// A send met a changed peer key: nothing goes out until the user confirms it.
class OlmIdentityConfirmationRequiredException : public api::ApiException {
public:
    static constexpr const char* kText = "设备安全密钥已变化，请在聊天顶部核实新设备";
    OlmIdentityConfirmationRequiredException() : api::ApiException(409, QString::fromUtf8(kText)) {}
};

}  // namespace corvena::repository

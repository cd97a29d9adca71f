#pragma once

#include <QString>

#include "embedding/program_version.h"

namespace corvena::api {

// The build's version name and code, sent with every request.
inline constexpr const char* kAppVersion = embedding::kProgramVersion;
inline constexpr int kAppVersionCode = embedding::kProgramVersionCode;

struct ClientDeviceMetadata {
    QString platform;   // "Windows"
    QString osVersion;  // first line of the system's version text, at most 120 characters
};

// What the client says about the device: the platform name the service knows
// the desktop app by, and the operating system's own version text.
ClientDeviceMetadata loadPlatformDeviceMetadata();

// The first line (split at runs of CR and LF), trimmed and cut to 120 characters.
QString firstVersionLine(const QString& versionText);

}  // namespace corvena::api

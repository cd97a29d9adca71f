#pragma once

#include <QString>

#include "embedding/program_version.h"

namespace corvena::api {

// The build's version name and code, sent with every request.
inline constexpr const char* kAppVersion = embedding::kProgramVersion;
inline constexpr int kAppVersionCode = embedding::kProgramVersionCode;

// The platform as the service's device lists spell it.
inline constexpr const char* kPlatformKey = "linux";

struct ClientDeviceMetadata {
    QString platform;   // "Linux"
    QString osVersion;  // first line of the system's version text, at most 120 characters
    QString hostName;   // the machine's name; may be empty
    // The name of this computer in the login devices: "studio (Linux)".
    QString deviceName() const;
    // The name of this installation in the encryption devices: "studio (Linux
    // desktop)"; it names the desktop app, so the list shows a computer.
    QString encryptionDeviceName() const;
};

// What the client says about the device: the platform the app runs on, the
// operating system's own version text and the machine's name.
ClientDeviceMetadata loadPlatformDeviceMetadata();

// The first line (split at runs of CR and LF), trimmed and cut to 120 characters.
QString firstVersionLine(const QString& versionText);

}  // namespace corvena::api

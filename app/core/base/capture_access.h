#pragma once

#include <stdexcept>
#include <string>

namespace corvena {

// Whether a microphone or camera can be used: a missing device is not a
// refused permission, and the user is told which it is.
enum class CaptureAccess { ready, missing, refused };

// No device of the kind is connected.
class DeviceMissingException : public std::runtime_error {
public:
    explicit DeviceMissingException(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace corvena

#pragma once

#include <QString>
#include <string>

#include "core/base/errors.h"

namespace corvena {

// A per-account service whose subsystem is not part of this build yet: it
// can be created and disposed, but every operation that would do real work
// fails with this, so nothing is silently reported as done.
class ServiceUnavailableException : public StateException {
public:
    ServiceUnavailableException(const char* service, const char* member)
        : StateException(std::string(service) + "." + member + " is not available") {}
    // A repository member whose subsystem is not built yet.
    explicit ServiceUnavailableException(const char* member)
        : StateException(std::string(member) + " is not available") {}
};

}  // namespace corvena

#pragma once

#include <string>

namespace corvena::olm {

// The reply to one call as JSON text: the operation's result or its error, in the envelope the
// library answers with. Empty only when not even the fixed panic reply could be made.
std::string run_request(const char* name, const char* request) noexcept;

}  // namespace corvena::olm

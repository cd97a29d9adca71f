#pragma once

#include <stdexcept>
#include <string>

namespace corvena::olm {

// A check that failed: its text is the error of the reply. Any other exception is an internal fault.
class OperationFailure : public std::runtime_error {
public:
    explicit OperationFailure(const std::string& text) : std::runtime_error(text) {}
};

// Ends the operation with `text` as the error of its reply.
[[noreturn]] void fail(const std::string& text);

// A broken assumption about libolm or the system: reported as "native panic", never as a text.
[[noreturn]] void internal_fault(const char* what);

}  // namespace corvena::olm

/*
 * Throws the two kinds of exception that run_request turns into error replies.
 */
#include "failures.h"

namespace corvena::olm {

[[noreturn]] void fail(const std::string& text) {
    throw OperationFailure(text);
}

[[noreturn]] void internal_fault(const char* what) {
    throw std::logic_error(what);
}

}  // namespace corvena::olm

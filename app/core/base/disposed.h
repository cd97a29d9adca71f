#pragma once

#include <exception>

#include "core/base/errors.h"

namespace corvena {

// The failure of a call on a repository, or a part of one, that was given up.
inline constexpr const char* kDisposedText = "Repository is disposed";

[[noreturn]] inline void throwDisposed() {
    throw StateException(kDisposedText);
}

inline std::exception_ptr disposedFailure() {
    return std::make_exception_ptr(StateException(kDisposedText));
}

}  // namespace corvena

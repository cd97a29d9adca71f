#pragma once

#include <QString>
#include <exception>
#include <optional>

#include "core/api/api_exceptions.h"

namespace corvena::api {

// The HTTP status of a failure the service answered, or none for any other failure.
inline std::optional<int> failureStatus(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& refused) {
        return refused.statusCode();
    } catch (...) {
        return std::nullopt;
    }
}

// The service's own message of a failure it answered, else `fallback`.
inline QString failureMessage(const std::exception_ptr& failure, const QString& fallback) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& refused) {
        return refused.message();
    } catch (...) {
        return fallback;
    }
}

}  // namespace corvena::api

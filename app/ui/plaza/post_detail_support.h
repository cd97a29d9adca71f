// What the post detail page's files share: the ceilings of its counters and
// the reading of a failure's status.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>

#include "core/api/api_exceptions.h"
#include "core/model/social_models.h"

namespace corvena::ui::post_detail {

inline constexpr std::int64_t kPostCountCeiling = 2147483648LL;
inline constexpr std::int64_t kCommentLikeCeiling = 1073741824LL;

// The HTTP status of an ApiException; 0 for any other failure.
inline int statusOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        return refused.statusCode();
    } catch (...) {
        return 0;
    }
}

inline bool isNotFound(const std::exception_ptr& failure) {
    return statusOf(failure) == 404;
}

inline std::int64_t clamped(std::int64_t value, std::int64_t ceiling) {
    return std::clamp<std::int64_t>(value, 0, ceiling);
}

inline model::PostInteractions withComments(const model::PostInteractions& state, std::int64_t comments) {
    return model::PostInteractions(state.postId(), state.liked(), state.likesCount(), comments,
                                   state.viewCount());
}

}  // namespace corvena::ui::post_detail

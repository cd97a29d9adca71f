#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace corvena {

// Counts, revisions and sizes that came from outside may sit at the ends of the 64-bit
// range; their steps and sums hold there instead of wrapping (which would also be
// undefined behaviour).
constexpr std::int64_t saturatingAdd(std::int64_t left, std::int64_t right) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(left, right, &sum)) {
        return right > 0 ? std::numeric_limits<std::int64_t>::max()
                         : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

constexpr std::int64_t saturatingMultiply(std::int64_t left, std::int64_t right) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(left, right, &product)) {
        return (left < 0) != (right < 0) ? std::numeric_limits<std::int64_t>::min()
                                         : std::numeric_limits<std::int64_t>::max();
    }
    return product;
}

constexpr std::int64_t nextCount(std::int64_t count) {
    return saturatingAdd(count, 1);
}

constexpr std::int64_t previousCount(std::int64_t count) {
    return saturatingAdd(count, -1);
}

// A 64-bit value narrowed for a view or an API that takes int, held at int's ends.
constexpr int clampedInt(std::int64_t value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace corvena

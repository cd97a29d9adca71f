#include "core/base/big_int.h"

#include <algorithm>

namespace corvena {

std::optional<BigInt> parseBigInt(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > kMaxBigIntDigits) {
        return std::nullopt;
    }
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (digits.front() == '0' && (digits.size() > 1 || negative)) {
        return std::nullopt;
    }
    // The digits are checked, so the constructor sees plain decimal (it would
    // otherwise read "0x" as hex and a leading zero as octal).
    BigInt value{std::string(digits)};
    if (negative) {
        value = -value;
    }
    return value;
}

std::string toDecimal(const BigInt& value) {
    return value.str();
}

}  // namespace corvena

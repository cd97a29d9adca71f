#include "core/base/big_int.h"

#include <algorithm>

namespace corvena {

bool isBigIntText(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > kMaxBigIntDigits) {
        return false;
    }
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return digits.front() != '0' || (digits.size() == 1 && !negative);
}

std::optional<BigInt> parseBigInt(std::string_view text) {
    if (!isBigIntText(text)) {
        return std::nullopt;
    }
    const bool negative = text.front() == '-';
    // The digits are checked, so the constructor sees plain decimal (it would
    // otherwise read "0x" as hex and a leading zero as octal).
    BigInt value{std::string(negative ? text.substr(1) : text)};
    if (negative) {
        value = -value;
    }
    return value;
}

std::string toDecimal(const BigInt& value) {
    return value.str();
}

}  // namespace corvena

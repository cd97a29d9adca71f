#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvena {

// Message sequences, read positions, counters and money in minor units.
// Always carried as decimal text on the wire and on disk.
using BigInt = boost::multiprecision::cpp_int;

// Strict decimal: optional leading '-', then digits only, no '+', no spaces,
// no leading zeros except "0" itself ("-0" is refused: every value has one
// text). At most kMaxBigIntDigits digits, so hostile input cannot make the
// quadratic conversion run for seconds. Anything else gives nullopt.
inline constexpr std::size_t kMaxBigIntDigits = 4096;
std::optional<BigInt> parseBigInt(std::string_view text);
// The text rule of parseBigInt alone, without the conversion: every check of a
// decimal field uses it, so a text that passes is one parseBigInt reads.
bool isBigIntText(std::string_view text);
// Like parseBigInt, but also takes a JSON integer; a float, bool or other
// value gives nullopt.
template <typename Json>
std::optional<BigInt> bigIntFromJson(const Json& value);
std::string toDecimal(const BigInt& value);

}  // namespace corvena

#include "core/base/big_int_json.inl"

/*
 * Checks the big integer helpers: text to value and back, ordering and arithmetic past 64 bits,
 * and reading from JSON. A number has one accepted spelling, so accepted text must come back
 * unchanged from toDecimal. Refused input is reported as nullopt, not as an exception.
 */
#include "core/base/big_int.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace corvena {
namespace {

TEST(BigIntTest, ParsesOnlyCanonicalDecimal) {
    const std::string huge = "123456789012345678901234567890123456789012345678901234567890";
    // The values step over the 64-bit edges: 9223372036854775807 is the largest signed value, and
    // 18446744073709551616 is 2^64. The last entry has exactly the permitted number of digits.
    for (const std::string& text : std::vector<std::string>{
             "0", "7", "-7", "10", "9223372036854775807", "9223372036854775808", "-9223372036854775809",
             "18446744073709551616", huge, "-" + huge, std::string(kMaxBigIntDigits, '9')}) {
        SCOPED_TRACE(text);
        const auto value = parseBigInt(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(toDecimal(*value), text);
    }
    // The explicit length 2 keeps the NUL byte in the string, which a plain literal would lose.
    // The Arabic digit is a digit in Unicode but not in ASCII.
    for (const std::string& text : std::vector<std::string>{
             "", "-", "+1", " 1", "1 ", "01", "-0", "-01", "00", "1.0", "1e3", "0x10", "١", "1_000", "--1",
             std::string("1\0", 2), std::string(kMaxBigIntDigits + 1, '9')}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseBigInt(text), std::nullopt);
        EXPECT_FALSE(isBigIntText(text));  // the check alone refuses what the parser refuses
    }
    EXPECT_TRUE(isBigIntText(std::string(kMaxBigIntDigits, '9')));
    // The sign does not count towards the limit: this text is kMaxBigIntDigits + 1 characters long
    // and still passes.
    EXPECT_TRUE(isBigIntText("-" + std::string(kMaxBigIntDigits, '9')));
}

TEST(BigIntTest, ComparesAndComputesBeyondSixtyFourBits) {
    const BigInt max64 = *parseBigInt("18446744073709551615");
    const BigInt sequence = *parseBigInt("99999999999999999999999999999");
    EXPECT_EQ(toDecimal(max64 + 1), "18446744073709551616");
    EXPECT_EQ(toDecimal(sequence + 1), "100000000000000000000000000000");
    EXPECT_EQ(toDecimal(BigInt(0) - sequence), "-99999999999999999999999999999");
    EXPECT_EQ(toDecimal(*parseBigInt("100") - *parseBigInt("250")), "-150");
    EXPECT_LT(max64, sequence);
    EXPECT_LT(*parseBigInt("-5"), *parseBigInt("3"));
    EXPECT_GT(*parseBigInt("10"), *parseBigInt("9"));  // numeric, not text order
    EXPECT_EQ(*parseBigInt("42"), BigInt(42));
}

TEST(BigIntTest, ReadsJsonTextOrIntegerOnly) {
    using Json = nlohmann::ordered_json;
    EXPECT_EQ(bigIntFromJson(Json("123456789012345678901234567890")),
              *parseBigInt("123456789012345678901234567890"));
    EXPECT_EQ(bigIntFromJson(Json(-12)), BigInt(-12));
    // 2^64 - 1 does not fit a signed 64-bit integer, so this covers JSON's unsigned number kind.
    EXPECT_EQ(bigIntFromJson(Json(18446744073709551615ull)), *parseBigInt("18446744073709551615"));
    // 1.0 is whole but stored as floating point, so it is refused. The string "01" fails the same
    // canonical rule as parseBigInt.
    for (const Json& value :
         {Json(1.0), Json(true), Json(nullptr), Json("01"), Json::array({1}), Json::object()}) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(bigIntFromJson(value), std::nullopt);
    }
}

}  // namespace
}  // namespace corvena

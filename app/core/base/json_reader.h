#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/big_int.h"

namespace corvena::json {

using Json = nlohmann::ordered_json;

// Nesting deeper than this (arrays and objects inside each other) is refused by parse: copying or writing
// such a value would recurse that deep, and no record of the system nests like that.
inline constexpr int kMaxJsonDepth = 256;

// Parses JSON text; malformed text (invalid UTF-8 and nesting deeper than
// kMaxJsonDepth included) throws FormatException(failureMessage).
Json parse(std::string_view text, const std::string& failureMessage);
// The same for callers that treat unreadable text as absent: none where
// parse would throw.
std::optional<Json> tryParse(std::string_view text);

// Reads the fields of one JSON object for a record reader. Every failure
// throws FormatException with the one message given at construction, so a
// record is rejected whole and never half read. An absent key and a null
// value both count as missing.
class ObjectReader {
public:
    // Throws when `value` is not a JSON object. Keeps a reference: `value`
    // must outlive the reader.
    ObjectReader(const Json& value, std::string failureMessage);
    ObjectReader(Json&&, std::string) = delete;

    const Json& json() const { return _object; }
    const std::string& failureMessage() const { return _message; }
    [[noreturn]] void fail() const;
    // Fails unless the condition holds.
    void require(bool condition) const;

    // The value, or nullptr when the key is absent or null.
    const Json* find(std::string_view key) const;
    bool has(std::string_view key) const { return find(key) != nullptr; }

    std::string string(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    // A JSON integer; floats (even 1.0), booleans and texts fail.
    std::int64_t integer(std::string_view key) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    // A JSON integer or float.
    double number(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    // Decimal text or a JSON integer (see bigIntFromJson).
    BigInt bigInt(std::string_view key) const;
    std::optional<BigInt> optionalBigInt(std::string_view key) const;
    const Json& object(std::string_view key) const;
    const Json* optionalObject(std::string_view key) const;
    const Json& array(std::string_view key) const;
    const Json* optionalArray(std::string_view key) const;

private:
    const Json& required(std::string_view key) const;

    const Json& _object;
    std::string _message;
};

}  // namespace corvena::json

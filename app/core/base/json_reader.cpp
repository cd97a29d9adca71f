/*
 * Turns JSON text into an ordered DOM and reads typed fields out of its objects, reporting
 * refusals as FormatException with the caller's message. parse drives the library's SAX parser
 * through ExactSax, which forwards events to the library's own DOM builder but counts nesting and
 * stores numbers that a double would alter as strings. A field that may hold such a number has to
 * be read with bigInt, which takes text as well as integers. In ObjectReader the typed getters go
 * through required, while the optional ones ask has first: a missing field gives none, but a
 * present one of the wrong type still throws.
 */
#include "core/base/json_reader.h"

#include <algorithm>
#include <limits>

#include "core/base/errors.h"

namespace corvena::json {

namespace {

// A fraction literal without its fraction's trailing zeros (and without a bare ".").
std::string trimmedFraction(std::string literal) {
    // Without a point the trailing zeros carry value: "100" must not become "1".
    if (literal.find('.') == std::string::npos) {
        return literal;
    }
    // The point itself stops the search, so zeros before it stay: "10.0" becomes "10." here and
    // "10" below, while "1.500" ends as "1.5".
    literal.erase(literal.find_last_not_of('0') + 1);
    if (literal.back() == '.') {
        literal.pop_back();
    }
    return literal;
}

// A number literal that a double does not carry exactly: an integer past 64 bits,
// or a fraction whose double reads back as other digits. Money and counters arrive
// so; they are kept as their decimal text instead of being rounded.
bool losesDigits(const std::string& literal, double value) {
    // A literal written with an exponent stays a double, whatever digits that costs.
    if (literal.find_first_of("eE") != std::string::npos) {
        return false;
    }
    if (literal.find('.') == std::string::npos) {
        return true;  // the lexer hands over an integer literal only when it overflows 64 bits
    }
    // dump writes the shortest digits that read back as the same double. "0.10" and its dump "0.1"
    // trim to the same text, so it stays a number; a fraction with more digits than a double holds
    // differs here and becomes text.
    const std::string shortest = Json(value).dump();
    if (shortest.find_first_of("eE") == std::string::npos) {
        return trimmedFraction(literal) != trimmedFraction(shortest);
    }
    // Very small or large: a double keeps every decimal of at most 15 significant digits.
    const std::string digits = trimmedFraction(literal);
    // Leading zeros do not count, so 0.00000123 has three significant digits. Zeros after the
    // first other digit do: a 1 with 22 zeros and ".0" counts 23 and is kept as text. For a plain
    // zero the loop does not run.
    const auto first = digits.find_first_of("123456789");
    std::size_t significant = 0;
    for (std::size_t i = first == std::string::npos ? digits.size() : first; i < digits.size(); ++i) {
        significant += digits[i] != '.' ? 1 : 0;
    }
    return significant > 15;
}

// The DOM builder of the library, with the depth limit and the exact literals.
class ExactSax {
public:
    ExactSax(Json& result, const std::string& failureMessage)
        : _dom(result, true), _message(failureMessage) {}

    bool null() { return _dom.null(); }
    bool boolean(bool value) { return _dom.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return _dom.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return _dom.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const std::string& literal) {
        // Integers past 64 bits arrive here too: 18446744073709551616 becomes a string of those
        // digits. Such a value is no longer a JSON number, so ObjectReader::number and integer
        // refuse it. The copy is needed because string() takes a non-const reference.
        if (losesDigits(literal, value)) {
            std::string text = literal;
            return _dom.string(text);
        }
        return _dom.number_float(value, literal);
    }
    bool string(std::string& value) { return _dom.string(value); }
    bool binary(Json::binary_t& value) { return _dom.binary(value); }
    bool start_object(std::size_t size) {
        enter();
        return _dom.start_object(size);
    }
    bool key(std::string& value) { return _dom.key(value); }
    bool end_object() {
        --_depth;
        return _dom.end_object();
    }
    bool start_array(std::size_t size) {
        enter();
        return _dom.start_array(size);
    }
    bool end_array() {
        --_depth;
        return _dom.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        // Throwing from the callback ends the parse at once and replaces the library's position
        // and detail with the caller's message.
        throw FormatException(_message);
    }

private:
    void enter() {
        // The outermost container is level 1, so 256 nested ones pass and the 257th throws before
        // the DOM builder sees it. The end callbacks count down again, so siblings do not add up.
        if (++_depth > kMaxJsonDepth) {
            throw FormatException(_message);
        }
    }

    nlohmann::detail::json_sax_dom_parser<Json> _dom;
    // Only a reference: the string has to live until parsing ends.
    const std::string& _message;
    int _depth = 0;
};

}  // namespace

Json parse(std::string_view text, const std::string& failureMessage) {
    Json result;
    ExactSax sax(result, failureMessage);
    try {
        // sax_parse is strict by default, so anything but whitespace after the first value is
        // refused too.
        if (!Json::sax_parse(text.begin(), text.end(), &sax)) {
            throw FormatException(failureMessage);
        }
    } catch (const nlohmann::json::exception&) {
        throw FormatException(failureMessage);
    }
    return result;
}

std::optional<Json> tryParse(std::string_view text) {
    try {
        return parse(text, std::string());
    } catch (const FormatException&) {
        // Only FormatException means unreadable text; other exceptions, such as a failed
        // allocation, still reach the caller.
        return std::nullopt;
    }
}

ObjectReader::ObjectReader(const Json& value, std::string failureMessage)
    : _object(value), _message(std::move(failureMessage)) {
    // Checked once here, so the lookups can rely on having an object.
    if (!_object.is_object()) {
        fail();
    }
}

void ObjectReader::fail() const {
    throw FormatException(_message);
}

void ObjectReader::require(bool condition) const {
    if (!condition) {
        fail();
    }
}

const Json* ObjectReader::find(std::string_view key) const {
    // The returned pointer leads into the caller's object. ordered_json keeps its members in a
    // vector, so adding or erasing keys there can leave the pointer dangling.
    const auto it = _object.find(key);
    if (it == _object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const Json& ObjectReader::required(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        fail();
    }
    return *value;
}

std::string ObjectReader::string(std::string_view key) const {
    const Json& value = required(key);
    require(value.is_string());
    return value.get<std::string>();
}

std::optional<std::string> ObjectReader::optionalString(std::string_view key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    return string(key);
}

std::int64_t ObjectReader::integer(std::string_view key) const {
    const Json& value = required(key);
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // as well, so this branch has to come first. It checks the range before the cast:
    // 9223372036854775807 passes, 9223372036854775808 fails.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        require(unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        return static_cast<std::int64_t>(unsignedValue);
    }
    require(value.is_number_integer());
    return value.get<std::int64_t>();
}

std::optional<std::int64_t> ObjectReader::optionalInteger(std::string_view key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    return integer(key);
}

double ObjectReader::number(std::string_view key) const {
    const Json& value = required(key);
    require(value.is_number());
    // Integers beyond 2^53 may be rounded here: 9007199254740993 comes back as 9007199254740992.
    return value.get<double>();
}

std::optional<double> ObjectReader::optionalNumber(std::string_view key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    return number(key);
}

bool ObjectReader::boolean(std::string_view key) const {
    const Json& value = required(key);
    require(value.is_boolean());
    return value.get<bool>();
}

std::optional<bool> ObjectReader::optionalBoolean(std::string_view key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    return boolean(key);
}

BigInt ObjectReader::bigInt(std::string_view key) const {
    std::optional<BigInt> value = bigIntFromJson(required(key));
    // Throws on none, so the dereference below has a value.
    require(value.has_value());
    return std::move(*value);
}

std::optional<BigInt> ObjectReader::optionalBigInt(std::string_view key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    return bigInt(key);
}

const Json& ObjectReader::object(std::string_view key) const {
    const Json& value = required(key);
    require(value.is_object());
    return value;
}

const Json* ObjectReader::optionalObject(std::string_view key) const {
    if (!has(key)) {
        return nullptr;
    }
    return &object(key);
}

const Json& ObjectReader::array(std::string_view key) const {
    const Json& value = required(key);
    require(value.is_array());
    return value;
}

const Json* ObjectReader::optionalArray(std::string_view key) const {
    if (!has(key)) {
        return nullptr;
    }
    return &array(key);
}

}  // namespace corvena::json

/*
 * Reads typed members out of a JSON object and converts numbers and times. The RecordFields
 * methods build on find, which treats a null member like a missing one, and most report a mismatch
 * through typeError as a TypeException. The free functions textOf, integerOf and clampedIntegerOf
 * return none instead, which lets callers choose their own error. FormatException is kept for
 * values of the right type whose content is unacceptable.
 */
#include "core/model/record_fields.h"

#include <cmath>
#include <limits>

#include "core/base/errors.h"

namespace corvena::model {

void rejectRecord(const char* message) {
    throw FormatException(message);
}

RecordFields::RecordFields(const Json& value, const char* record) : _object(value), _record(record) {
    if (!value.is_object()) {
        throw TypeException(std::string(record) + ": expected a JSON object, got " + value.type_name());
    }
}

// Always throws; callers such as text() rely on this and dereference their value right after the
// check. A null member is reported as "nothing", because find hides it.
void RecordFields::typeError(std::string_view key, const char* expected) const {
    const Json* value = find(key);
    const std::string got = value == nullptr ? std::string("nothing") : std::string(value->type_name());
    throw TypeException(std::string(_record) + ": \"" + std::string(key) + "\" must be " + expected +
                        ", got " + got);
}

// The pointer leads into the record's JSON and not to a copy.
const Json* RecordFields::find(std::string_view key) const {
    const auto it = _object.find(key);
    if (it == _object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<QString> textOf(const Json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return fromUtf8(value->get_ref<const std::string&>());
}

// For JSON that may not be an object at all: that case gives none, as do a missing, null or
// non-text member.
std::optional<QString> textOf(const Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : textOf(&*found);
}

std::optional<std::int64_t> integerOf(const Json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // Must come before the signed test, which is true for unsigned numbers as well;
    // 9223372036854775808 would otherwise wrap to a negative value instead of giving none.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return std::int64_t(unsignedValue);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    // Floating-point numbers end here, even whole ones such as 5.0.
    return std::nullopt;
}

std::int64_t truncateTowardZero(double value) {
    // Beyond 2^63 a double no longer converts; such counts are clamped.
    constexpr double limit = 9.2e18;
    // NaN compares false with everything, so without this test it would pass both limits and reach
    // the cast, which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // Drops the fraction on either side of zero: 2.7 gives 2 and -2.7 gives -2.
    return std::int64_t(std::trunc(value));
}

// More lenient than integerOf: fractions are cut, and numbers that are too large stop at the end
// of the 64-bit range, so 1e30 gives the maximum. Non-numbers and non-finite values still give
// none.
std::optional<std::int64_t> clampedIntegerOf(const Json* value) {
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        // integerOf fails here only for a value above the signed maximum, which makes the maximum
        // the right replacement.
        return integerOf(value).value_or(std::numeric_limits<std::int64_t>::max());
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    const double number = value->get<double>();
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return truncateTowardZero(number);
}

QString RecordFields::text(std::string_view key) const {
    auto value = textOf(find(key));
    if (!value) {
        typeError(key, "text");
    }
    return *std::move(value);
}

std::optional<QString> RecordFields::optionalText(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        typeError(key, "text or null");
    }
    return textOf(value);
}

// Missing, null, fractional and oversized values all come back from integerOf as none, so each of
// them throws.
std::int64_t RecordFields::integer(std::string_view key) const {
    const auto value = integerOf(find(key));
    if (!value) {
        typeError(key, "an integer");
    }
    return *value;
}

// Only a missing or null member gives none; a member that is present but not a fitting integer
// throws.
std::optional<std::int64_t> RecordFields::optionalInteger(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    const auto integer = integerOf(value);
    if (!integer) {
        typeError(key, "an integer or null");
    }
    return integer;
}

bool RecordFields::boolean(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || !value->is_boolean()) {
        typeError(key, "a bool");
    }
    return value->get<bool>();
}

std::optional<bool> RecordFields::optionalBoolean(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        typeError(key, "a bool or null");
    }
    return value->get<bool>();
}

// Never throws: a missing member, null, 1 and the text "true" all count as false.
bool RecordFields::isTrue(std::string_view key) const {
    const Json* value = find(key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The 0 stands in for a missing or null member only; a value that is not a number still throws.
std::int64_t RecordFields::truncatedNumber(std::string_view key) const {
    return optionalTruncatedNumber(key).value_or(0);
}

std::optional<std::int64_t> RecordFields::optionalTruncatedNumber(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        typeError(key, "a number or null");
    }
    if (value->is_number_float()) {
        return truncateTowardZero(value->get<double>());
    }
    if (const auto integer = integerOf(value)) {
        return integer;
    }
    // Reached only by an unsigned integer beyond the signed range, since floats returned above; it
    // is clamped like an oversized float.
    return std::numeric_limits<std::int64_t>::max();
}

const Json& RecordFields::object(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || !value->is_object()) {
        typeError(key, "an object");
    }
    return *value;
}

const Json* RecordFields::optionalObject(std::string_view key) const {
    const Json* value = find(key);
    // The null test comes first because a missing object is allowed and is returned as nullptr.
    if (value != nullptr && !value->is_object()) {
        typeError(key, "an object or null");
    }
    return value;
}

const Json& RecordFields::array(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || !value->is_array()) {
        typeError(key, "a list");
    }
    return *value;
}

const Json* RecordFields::optionalArray(std::string_view key) const {
    const Json* value = find(key);
    if (value != nullptr && !value->is_array()) {
        typeError(key, "a list or null");
    }
    return value;
}

std::optional<IsoTime> tryParseDateTime(const QString& text) {
    // The bytes need a named variable: the view below only points at them, and a temporary inside
    // its expression would be gone before parsing.
    const QByteArray utf8 = text.toUtf8();
    return IsoTime::parse(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// The strict form of tryParseDateTime, for callers that can't go on without a time; the error
// quotes the text that failed.
IsoTime parseDateTime(const QString& text) {
    auto parsed = tryParseDateTime(text);
    if (!parsed) {
        throw FormatException("Invalid date format: " + text.toStdString());
    }
    return *parsed;
}

}  // namespace corvena::model

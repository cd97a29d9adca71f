#include "core/base/json_reader.h"

#include <limits>

#include "core/base/errors.h"

namespace corvena::json {

Json parse(std::string_view text, const std::string& failureMessage) {
    const auto limitDepth = [&failureMessage](int depth, nlohmann::detail::parse_event_t event, Json&) {
        if (depth >= kMaxJsonDepth && (event == nlohmann::detail::parse_event_t::object_start ||
                                       event == nlohmann::detail::parse_event_t::array_start)) {
            throw FormatException(failureMessage);
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limitDepth);
    } catch (const nlohmann::json::exception&) {
        throw FormatException(failureMessage);
    }
}

std::optional<Json> tryParse(std::string_view text) {
    try {
        return parse(text, std::string());
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

ObjectReader::ObjectReader(const Json& value, std::string failureMessage)
    : _object(value), _message(std::move(failureMessage)) {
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

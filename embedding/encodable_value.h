#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvena::embedding {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<std::string, EncodableValue>;
using ByteList = std::vector<std::uint8_t>;

// A value that crosses a method channel. The kinds are exactly those the
// standard method codec carries; 32- and 64-bit integers stay apart.
class EncodableValue {
public:
    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                                 ByteList, EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool value) : _value(value) {}
    EncodableValue(std::int32_t value) : _value(value) {}
    EncodableValue(std::int64_t value) : _value(value) {}
    EncodableValue(double value) : _value(value) {}
    EncodableValue(std::string value) : _value(std::move(value)) {}
    EncodableValue(const char* value) : _value(std::string(value)) {}
    EncodableValue(ByteList value) : _value(std::move(value)) {}
    EncodableValue(EncodableList value) : _value(std::move(value)) {}
    EncodableValue(EncodableMap value) : _value(std::move(value)) {}

    const Variant& variant() const { return _value; }

    bool isNull() const { return std::holds_alternative<std::monostate>(_value); }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(_value);
    }
    // Throws std::bad_variant_access when the value is of another kind.
    template <typename T>
    const T& as() const {
        return std::get<T>(_value);
    }
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&_value);
    }

    // A 32- or 64-bit integer as 64 bits; none for every other kind.
    std::optional<std::int64_t> integer() const {
        if (const auto* small = getIf<std::int32_t>()) {
            return *small;
        }
        if (const auto* large = getIf<std::int64_t>()) {
            return *large;
        }
        return std::nullopt;
    }

    // For maps: the entry under `key`, or nullptr when this is no map or the
    // key is absent.
    const EncodableValue* find(const std::string& key) const;

    friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return a._value == b._value; }

private:
    Variant _value;
};

// A readable form for logs and test failures.
std::string describe(const EncodableValue& value);

}  // namespace corvena::embedding

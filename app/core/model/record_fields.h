#pragma once

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/iso_time.h"

namespace corvena::model {

using Json = nlohmann::ordered_json;

// A broken record rule: the record is rejected whole with its fixed message.
[[noreturn]] void rejectRecord(const char* message);
inline void require(bool condition, const char* message) {
    if (!condition) {
        rejectRecord(message);
    }
}

// Reads the members of one JSON object for a record reader. A required member
// that is missing or of the wrong JSON kind throws TypeException; the record's
// own rules are checked by the reader and fail with FormatException. Absent and
// null count alike as missing.
class RecordFields {
public:
    // `record` names the record in type errors; it must outlive the reader.
    RecordFields(const Json& value, const char* record);

    const Json& json() const { return _object; }
    // The member, or nullptr when it is absent or null.
    const Json* find(std::string_view key) const;
    bool has(std::string_view key) const { return find(key) != nullptr; }

    QString text(std::string_view key) const;
    std::optional<QString> optionalText(std::string_view key) const;
    // A JSON integer that fits 64 bits; floats (even 1.0) are not integers.
    std::int64_t integer(std::string_view key) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    // Exactly the JSON value true.
    bool isTrue(std::string_view key) const;
    // Any JSON number, truncated toward zero; absent or null gives 0.
    std::int64_t truncatedNumber(std::string_view key) const;
    std::optional<std::int64_t> optionalTruncatedNumber(std::string_view key) const;
    const Json& object(std::string_view key) const;
    const Json* optionalObject(std::string_view key) const;
    const Json& array(std::string_view key) const;
    const Json* optionalArray(std::string_view key) const;

    [[noreturn]] void typeError(std::string_view key, const char* expected) const;

private:
    const Json& _object;
    const char* _record;
};

// Single JSON values, without throwing.
std::optional<QString> textOf(const Json* value);
// The text member `key` of an object; none when `object` is no object or the
// member is absent or not a text.
std::optional<QString> textOf(const Json& object, const char* key);
std::optional<std::int64_t> integerOf(const Json* value);
std::int64_t truncateTowardZero(double value);
// Any JSON number as a 64-bit integer: fractions cut toward zero, values past
// the range held at its ends; none for a value that is not a number or not finite.
std::optional<std::int64_t> clampedIntegerOf(const Json* value);

// A date-time text; one that does not parse throws the parser's FormatException.
IsoTime parseDateTime(const QString& text);
std::optional<IsoTime> tryParseDateTime(const QString& text);

inline QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
inline std::string toUtf8(const QString& text) {
    return text.toStdString();
}
inline Json jsonText(const QString& text) {
    return Json(text.toStdString());
}
inline Json jsonOptionalText(const std::optional<QString>& text) {
    return text ? jsonText(*text) : Json(nullptr);
}

}  // namespace corvena::model

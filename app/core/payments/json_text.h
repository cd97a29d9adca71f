#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace corvena::payments {

using Json = nlohmann::ordered_json;

// The text form of any JSON value as the money and tier texts read it: a text as it
// stands, a number in its shortest decimal form, null as the empty text.
QString valueText(const Json& value);
// The member `key` of an object; null when `object` is no object or lacks it.
const Json& member(const Json& object, std::string_view key);
// The member as text; none when absent or null.
std::optional<QString> memberText(const Json& object, std::string_view key);
// The objects of a list, in order; empty for anything that is no list.
Json objectsOf(const Json& list);
// A JSON number truncated toward zero; none for anything else.
std::optional<long long> truncatedNumber(const Json& value);

}  // namespace corvena::payments

#pragma once

#include <string>
#include <string_view>

#include "types.h"

namespace corvena::olm {

// Exactly one JSON value (RFC 8259, strict) with at most 127 levels of nesting.
Json parse_request(std::string_view text);

// Compact, keys in byte order, only '"', '\\' and control characters escaped, the rest as raw UTF-8:
// the writing rules of the reply are nlohmann's dump with its defaults.
std::string write_json(const Json& value);

}  // namespace corvena::olm

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvena::json {

// Appends `text` as the body of a JSON string (without its quotes), escaped
// byte for byte as nlohmann's dump escapes it: '"', '\\' and the controls
// below 0x20, everything else (UTF-8 included) as it is. For texts that are
// large and full of quotes, such as JSON inside JSON: the text is scanned a
// block at a time.
void appendJsonStringBody(std::string& out, std::string_view text);

// The body of a JSON string without its quotes, unescaped; none when it is not
// a valid body (a raw quote or control, an unknown escape, a lone surrogate).
// The UTF-8 of the unescaped bytes is left to whoever reads them.
std::optional<std::string> unescapeJsonStringBody(std::string_view body);

}  // namespace corvena::json

#pragma once

#include <QString>
#include <optional>
#include <string>

#include "embedding/encodable_value.h"

namespace corvena::host {

// UTF-8 from a channel as UTF-16; nullopt when it is not valid UTF-8. An
// initial byte-order mark is kept as a character.
std::optional<QString> strictUtf8ToUtf16(const std::string& text);

// As above, with text that is not valid UTF-8 becoming empty.
QString Utf8ToWide(const std::string& text);

// At most `units` UTF-16 units, never ending in half of a surrogate pair.
QString TruncateWide(const QString& text, qsizetype units);

// The string stored under `key` in a map argument; empty when the argument
// is no map or the entry is missing or of another kind.
std::string GetStringArgument(const embedding::EncodableValue& map, const std::string& key);

}  // namespace corvena::host

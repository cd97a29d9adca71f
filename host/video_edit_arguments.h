#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "embedding/encodable_value.h"
#include "host/text_arguments.h"

namespace corvena::host {

// Readers of one key of a video-edit call's argument map (strings are read
// with `GetStringArgument`). A value of another kind counts as missing.

// A 32-bit integer, a 64-bit integer, or a finite double rounded to the
// nearest integer (halves away from zero, saturating); `fallback` otherwise.
std::int64_t GetInt64Argument(const embedding::EncodableValue& arguments, const std::string& key,
                              std::int64_t fallback);
bool GetBoolArgument(const embedding::EncodableValue& arguments, const std::string& key, bool fallback);
// A finite double above 0 or an integer of at least 1, as a double.
std::optional<double> GetPositiveDoubleArgument(const embedding::EncodableValue& arguments,
                                                const std::string& key);
// Any value under the key, null included.
bool HasArgument(const embedding::EncodableValue& arguments, const std::string& key);

// The local path a "path" argument names: a "file:" URI is decoded as a URI
// (percent escapes included), anything else is taken as a path. Empty for
// empty text, invalid UTF-8 or a URI that names no local file.
QString PathFromArgument(const std::string& text);

// 0, 90, 180 or 270: the degrees modulo 360 when they are a quarter turn, else 0.
std::int32_t NormalizeRotation(std::int32_t degrees);

}  // namespace corvena::host

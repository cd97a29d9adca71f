#pragma once

// Base64 with the standard alphabet of RFC 4648, padded or not.

#include <string>
#include <string_view>

#include "types.h"

namespace corvena::olm {

enum class Base64Form { Padded, Unpadded };

std::string encode_base64(ByteView bytes, Base64Form form);

// The decoded bytes, or the description of the first fault.
struct Base64Result {
    Bytes bytes;
    std::string fault;

    bool ok() const { return fault.empty(); }
};

// Strict: canonical padding in the padded form and none in the other, no character outside the
// alphabet (whitespace included), and zero bits where the last symbol carries no data.
Base64Result decode_base64(std::string_view text, Base64Form form);

}  // namespace corvena::olm

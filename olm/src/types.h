#pragma once

// The value and byte types every file of corvena_olm works with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace corvena::olm {

// Objects keep their members in ascending byte order of the keys and a repeated key keeps its last
// value: exactly the std::map behind nlohmann::json (std::string compares its bytes as unsigned).
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Curve25519 and Ed25519 public keys alike.
inline constexpr std::size_t kKeyLength = 32;
using KeyBytes = std::array<std::uint8_t, kKeyLength>;

}  // namespace corvena::olm

#pragma once

// Keys as requests carry them: the pickle key, public keys and signatures.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "types.h"

namespace corvena::olm {

inline constexpr std::size_t kPickleKeyLength = 32;

class PickleKey {
public:
    explicit PickleKey(ByteView bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }
    PickleKey(const PickleKey&) = delete;
    PickleKey& operator=(const PickleKey&) = delete;
    ~PickleKey();

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::array<std::uint8_t, kPickleKeyLength> bytes_{};
};

std::unique_ptr<PickleKey> decode_pickle_key(std::string_view text);

// A Curve25519 key of low order makes every Diffie-Hellman result with it zero (OpenSSL's X25519
// refuses to derive then), so a session built on it would rest on a secret everybody knows.
bool is_contributory(const KeyBytes& their_key);

inline constexpr std::string_view kNonContributoryKey =
    "One or more keys lacked contributory behavior in the Diffie-Hellman operation, resulting in an insecure "
    "shared secret";

// Another device's Curve25519 key as it is read from a request.
KeyBytes read_peer_curve25519_key(std::string_view text);

KeyBytes read_ed25519_key(std::string_view text);

Bytes read_signature(std::string_view text);

// libolm's check only looks at the top bits of S, so S + L would verify as well as S: a signature
// whose S is not reduced below the group order is not valid.
bool has_reduced_scalar(const Bytes& signature);

}  // namespace corvena::olm

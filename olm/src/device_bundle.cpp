/*
 * Builds the JSON description of a device from its Olm account. Identity keys and one-time keys
 * are signed over texts of one layout, told apart by their prefix, so a signature made for one
 * purpose does not fit the other.
 */
#include "device_bundle.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base64.h"

namespace corvena::olm {
namespace {

// Joins the five parts with "|"; the 4 in the reservation counts the separators. A verifier has to
// rebuild this text byte for byte.
std::string signed_text(std::string_view prefix, const DeviceContext& device, std::string_view first,
                        std::string_view second) {
    std::string text;
    text.reserve(prefix.size() + device.userId.size() + device.deviceId.size() + first.size() +
                 second.size() + 4);
    text.append(prefix).append("|").append(device.userId).append("|").append(device.deviceId);
    text.append("|").append(first).append("|").append(second);
    return text;
}

// The 64-bit identifier as its 8 big-endian bytes in unpadded base64; libolm's identifiers fit 32 bits.
std::string key_id_text(std::uint64_t id) {
    std::array<std::uint8_t, 8> bytes{};
    for (int i = 7; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id);
        id >>= 8;
    }
    return encode_base64(bytes, Base64Form::Unpadded);
}

// The signature covers the encoded identifier, the same text that goes out as "keyId", so id_text
// may be moved only after signing. Without keys the result is an empty array, not null.
Json sign_one_time_keys(const std::vector<std::pair<std::uint32_t, std::string>>& keys,
                        const Account& account, const DeviceContext& device) {
    Json entries = Json::array();
    for (const auto& [id, key] : keys) {
        std::string id_text = key_id_text(id);
        std::string signature = account.sign(signed_text("corvena.olm.one_time.v1", device, id_text, key));
        entries.push_back({{"key", key}, {"keyId", std::move(id_text)}, {"signature", std::move(signature)}});
    }
    return entries;
}

}  // namespace

// The two key references point into `identity`, which must therefore live until the reply is
// built. A missing or non-string key makes nlohmann throw, which run_request reports as "native
// panic". The one-time keys are not marked as published here.
Json build_device_bundle(const Account& account, const PickleKey& key, const DeviceContext& device) {
    const Json identity = account.identity_keys();
    const std::string& curve25519_key = identity.at("curve25519").get_ref<const std::string&>();
    const std::string& ed25519_key = identity.at("ed25519").get_ref<const std::string&>();
    return {{"accountPickle", account.pickle(key)},
            {"curve25519Key", curve25519_key},
            {"deviceKeySignature",
             account.sign(signed_text("corvena.olm.device.v1", device, curve25519_key, ed25519_key))},
            {"identityKey", ed25519_key},
            {"oneTimeKeys", sign_one_time_keys(account.unpublished_one_time_keys(), account, device)}};
}

}  // namespace corvena::olm

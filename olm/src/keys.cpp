/*
 * Decodes and checks the keys and signatures that arrive as base64 text. Each reader decodes
 * strictly, then checks the length, then, for public keys, whether the value is usable: a
 * Curve25519 key must give a nonzero shared secret, an Ed25519 key must be a curve point. Refused
 * input ends in fail() with a text for the reply, while trouble inside OpenSSL ends in
 * internal_fault().
 */
#include "keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base64.h"
#include "failures.h"

namespace corvena::olm {
namespace {

constexpr std::size_t kSignatureLength = 64;

enum class KeyKind { Curve25519, Ed25519 };

std::string key_kind_name(KeyKind kind) {
    return kind == KeyKind::Curve25519 ? "Curve25519" : "Ed25519";
}

// The length is checked before the copy, which writes as many bytes as were decoded into a
// fixed-size array. `kind` only affects the error text.
KeyBytes read_public_key(std::string_view text, KeyKind kind) {
    Base64Result decoded = decode_base64(text, Base64Form::Unpadded);
    if (!decoded.ok()) {
        fail("Failed to decode a public key from Base64: " + decoded.fault);
    }
    if (decoded.bytes.size() != kKeyLength) {
        const std::string name = key_kind_name(kind);
        fail("Failed to decode " + name + " key from Base64: Invalid number of bytes for " + name +
             ", expected " + std::to_string(kKeyLength) + ", got " + std::to_string(decoded.bytes.size()) +
             ".");
    }
    KeyBytes key{};
    std::copy(decoded.bytes.begin(), decoded.bytes.end(), key.begin());
    return key;
}

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BnCtxFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// A fixed probe key pair: both halves are given, so OpenSSL does not derive the public half on
// every check. The probe's secrecy is irrelevant; only whether the shared secret is zero matters.
constexpr std::array<std::uint8_t, 32> kProbePrivateKey = {
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f};
constexpr std::array<std::uint8_t, 32> kProbePublicKey = {
    0x79, 0xa6, 0x31, 0xee, 0xde, 0x1b, 0xf9, 0xc9, 0x8f, 0x12, 0x03, 0x2c, 0xde, 0xad, 0xd0, 0xe7,
    0xa0, 0x79, 0x39, 0x8f, 0xc7, 0x86, 0xb8, 0x8c, 0xc8, 0x46, 0xec, 0x89, 0xaf, 0x85, 0xa5, 0x1a};

// Whether the 32 bytes name a point of the Ed25519 curve: y (reduced modulo p, the top bit being the
// sign of x) is on the curve exactly when (y^2 - 1) / (d y^2 + 1) is a square modulo p.
bool is_ed25519_point(const KeyBytes& key) {
    // Ed25519 stores y little-endian while BN_bin2bn reads big-endian. After the reversal, byte 0
    // is the most significant, and the mask removes the sign bit of x from it.
    std::array<std::uint8_t, 32> big_endian{};
    std::reverse_copy(key.begin(), key.end(), big_endian.begin());
    big_endian[0] &= 0x7F;

    const BnCtx context(BN_CTX_new());
    if (!context) {
        internal_fault("out of memory");
    }
    BN_CTX_start(context.get());
    BIGNUM* p = BN_CTX_get(context.get());
    BIGNUM* d = BN_CTX_get(context.get());
    BIGNUM* y = BN_CTX_get(context.get());
    BIGNUM* y2 = BN_CTX_get(context.get());
    BIGNUM* u = BN_CTX_get(context.get());
    BIGNUM* v = BN_CTX_get(context.get());
    BIGNUM* t = BN_CTX_get(context.get());
    BIGNUM* exponent = BN_CTX_get(context.get());
    BN_CTX* c = context.get();
    // p = 2^255 - 19, d = -121665 / 121666 mod p
    bool ok = t != nullptr && BN_set_bit(p, 255) && BN_sub_word(p, 19) && BN_set_word(t, 121666) &&
              BN_mod_inverse(d, t, p, c) != nullptr && BN_set_word(t, 121665) && BN_mod_mul(d, d, t, p, c) &&
              BN_sub(d, p, d) && BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), y) &&
              BN_nnmod(y, y, p, c) && BN_mod_sqr(y2, y, p, c) && BN_one(t) && BN_mod_sub(u, y2, t, p, c) &&
              BN_mod_mul(v, d, y2, p, c) && BN_mod_add(v, v, t, p, c);
    bool on_curve = false;
    if (ok) {
        // Here u is y^2 - 1 and v is d y^2 + 1. When y is 1 or p - 1, u is zero and x is 0, a
        // valid point; the power below would give 0 rather than 1, so this case is decided apart.
        if (BN_is_zero(u)) {
            on_curve = true;
        } else {
            // Euler's criterion: (u / v)^((p - 1) / 2) is 1 exactly when the nonzero u / v is a
            // square modulo p. The inverse exists for every y, because -1/d is not a square and so
            // v is never zero; a failure here is therefore an arithmetic fault, not a bad key.
            ok = BN_mod_inverse(v, v, p, c) != nullptr && BN_mod_mul(u, u, v, p, c) && BN_copy(exponent, p) &&
                 BN_sub_word(exponent, 1) && BN_rshift1(exponent, exponent) &&
                 BN_mod_exp(t, u, exponent, p, c);
            on_curve = ok && BN_is_one(t);
        }
    }
    BN_CTX_end(context.get());
    // Kept apart from a false result, so that a failed calculation is not reported as an invalid
    // key.
    if (!ok) {
        internal_fault("big number arithmetic failed");
    }
    return on_curve;
}

// The order of the Ed25519 group, little-endian.
constexpr std::array<std::uint8_t, 32> kEd25519Order = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

}  // namespace

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
// released.
PickleKey::~PickleKey() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::unique_ptr<PickleKey> decode_pickle_key(std::string_view text) {
    Base64Result decoded = decode_base64(text, Base64Form::Padded);
    if (!decoded.ok()) {
        fail("invalid pickle key");
    }
    const std::size_t length = decoded.bytes.size();
    // A wrong length is only noted as null here, so that the decoded bytes are wiped below before
    // fail() throws.
    auto key = length == kPickleKeyLength ? std::make_unique<PickleKey>(decoded.bytes) : nullptr;
    OPENSSL_cleanse(decoded.bytes.data(), decoded.bytes.size());
    if (!key) {
        fail("pickle key must be 32 bytes");
    }
    return key;
}

// Runs X25519 between the fixed probe key and their key. A peer key of low order gives an all-zero
// secret whatever the private key is, and OpenSSL then fails the derivation, so success of that
// one call is the answer. Failures in the setup before it are internal faults instead.
bool is_contributory(const KeyBytes& their_key) {
    EvpPkeyCtx builder(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
    if (!builder || EVP_PKEY_fromdata_init(builder.get()) != 1) {
        internal_fault("X25519 is unavailable");
    }
    // The casts are needed because OSSL_PARAM takes non-const pointers; the import only reads the
    // key bytes.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(
                               OSSL_PKEY_PARAM_PRIV_KEY, const_cast<std::uint8_t*>(kProbePrivateKey.data()),
                               kProbePrivateKey.size()),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(kProbePublicKey.data()),
                               kProbePublicKey.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* raw_probe = nullptr;
    if (EVP_PKEY_fromdata(builder.get(), &raw_probe, EVP_PKEY_KEYPAIR, params) != 1) {
        internal_fault("X25519 probe key refused");
    }
    const EvpPkey probe(raw_probe);
    const EvpPkey peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, their_key.data(), their_key.size()));
    const EvpPkeyCtx derivation(EVP_PKEY_CTX_new(probe.get(), nullptr));
    if (!peer || !derivation || EVP_PKEY_derive_init(derivation.get()) != 1 ||
        EVP_PKEY_derive_set_peer(derivation.get(), peer.get()) != 1) {
        internal_fault("X25519 derivation unavailable");
    }
    std::array<std::uint8_t, 32> secret{};
    std::size_t secret_length = secret.size();
    const bool derived = EVP_PKEY_derive(derivation.get(), secret.data(), &secret_length) == 1;
    OPENSSL_cleanse(secret.data(), secret.size());
    // A refused key is an expected outcome here, so its entry must not stay in the thread's
    // OpenSSL error queue, where later calls could find it.
    ERR_clear_error();
    return derived;
}

KeyBytes read_peer_curve25519_key(std::string_view text) {
    const KeyBytes key = read_public_key(text, KeyKind::Curve25519);
    if (!is_contributory(key)) {
        fail(std::string(kNonContributoryKey));
    }
    return key;
}

// The top bit of the last byte is not part of y and is ignored by the point check. A failure is
// worded as an invalid signature, although only the key has been looked at.
KeyBytes read_ed25519_key(std::string_view text) {
    const KeyBytes key = read_public_key(text, KeyKind::Ed25519);
    if (!is_ed25519_point(key)) {
        fail("The signature was invalid: Cannot decompress Edwards point");
    }
    return key;
}

Bytes read_signature(std::string_view text) {
    Base64Result decoded = decode_base64(text, Base64Form::Unpadded);
    if (!decoded.ok()) {
        fail("The signature couldn't be decoded: " + decoded.fault);
    }
    // has_reduced_scalar indexes up to byte 63 without a check of its own, so it relies on this
    // length.
    if (decoded.bytes.size() != kSignatureLength) {
        fail("The signature couldn't be decoded: invalid signature length, expected " +
             std::to_string(kSignatureLength) + " bytes, got " + std::to_string(decoded.bytes.size()));
    }
    // A member of a local object is not moved implicitly on return; without std::move the bytes
    // would be copied.
    return std::move(decoded.bytes);
}

// Whether S, the second half of the signature, is below the group order. Both numbers are
// little-endian, so the comparison starts at the last byte and the first difference decides: a top
// byte of 0x0F is below 0x10 and gives true, 0x11 gives false, and 0x10 moves on to the next byte.
// The signature must have 64 bytes.
bool has_reduced_scalar(const Bytes& signature) {
    for (std::size_t i = kEd25519Order.size(); i-- > 0;) {
        const std::uint8_t byte = signature[32 + i];
        if (byte != kEd25519Order[i]) {
            return byte < kEd25519Order[i];
        }
    }
    // All 32 bytes are equal, so S is the order itself, which is not below it.
    return false;
}

}  // namespace corvena::olm

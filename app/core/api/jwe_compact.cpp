/*
 * Builds and reads five-part compact JWE text, using OpenSSL for the RSA side and the crypto
 * module for AES-GCM. Encryption turns the JWK into a key, draws a content key and an IV, seals
 * the plaintext with the encoded header as associated data, and joins the encoded parts with dots.
 * Reading takes two steps: decodeCompact checks the form and keeps the header text as it came,
 * then decryptDirect opens the result with a key the caller already holds. An unusable RSA key
 * surfaces as FormatException, malformed or unverifiable input as an empty optional.
 */
#include "core/api/jwe_compact.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <QRegularExpression>
#include <memory>

#include "core/base/crypto.h"
#include "core/base/errors.h"

namespace corvena::api::jwe {

namespace {

constexpr int kMinimumRsaBits = 2048;

// The free function is a template argument, so the deleter carries no state and a throw halfway
// through the OpenSSL calls below still releases what was allocated.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// Failed OpenSSL calls end here as well as bad input, so isUsableRecipient has a single exception
// type to catch.
[[noreturn]] void badKey() {
    throw FormatException("unusable RSA public key");
}

// Reads the bytes as a big-endian number: "AQAB" decodes to 01 00 01, which is 65537. Empty text
// decodes without error and would become zero, so it is refused separately.
Bignum bignum(const QByteArray& base64Url) {
    const auto bytes = base64UrlDecode(base64Url);
    if (!bytes || bytes->isEmpty()) {
        badKey();
    }
    Bignum number(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->constData()),
                            static_cast<int>(bytes->size()), nullptr));
    if (!number) {
        badKey();
    }
    return number;
}

Pkey publicKey(const RsaPublicJwk& jwk) {
    const Bignum n = bignum(jwk.n);
    const Bignum e = bignum(jwk.e);
    // Only significant bits count: a 256-byte modulus whose first byte is 0x7f has 2047 bits and
    // is refused.
    if (BN_num_bits(n.get()) < kMinimumRsaBits) {
        badKey();
    }
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    // The builder keeps pointers to the numbers until OSSL_PARAM_BLD_to_param copies them, so n
    // and e must stay alive up to that call.
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        badKey();
    }
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    const PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        badKey();
    }
    return Pkey(key);
}

// Encrypts in two calls: the first, without an output buffer, yields the size to allocate, the
// second writes the data and the final length. Under a 2048-bit key, OAEP with SHA-256 leaves 256
// - 2 * 32 - 2 = 190 bytes for the message, so a 32-byte content key fits.
QByteArray wrapKey(EVP_PKEY* key, const QByteArray& contentKey) {
    const PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(contentKey.constData());
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_encrypt(context.get(), nullptr, &length, in, static_cast<size_t>(contentKey.size())) != 1) {
        badKey();
    }
    QByteArray wrapped(static_cast<qsizetype>(length), '\0');
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(wrapped.data()), &length, in,
                         static_cast<size_t>(contentKey.size())) != 1) {
        badKey();
    }
    wrapped.resize(static_cast<qsizetype>(length));
    return wrapped;
}

}  // namespace

QByteArray base64UrlEncode(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> base64UrlDecode(const QByteArray& text) {
    // The pattern also matches empty text, which decodes to an empty array; decodeCompact needs
    // that for the empty encrypted key of a "dir" token. "=" is outside the alphabet, so padded
    // text fails.
    static const QRegularExpression alphabet(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]*")));
    // A length of 1 modulo 4 cannot come from any byte string.
    if (text.size() % 4 == 1 || !alphabet.match(QString::fromLatin1(text)).hasMatch()) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

QByteArray encryptRsaOaep256(const Json& protectedHeader, const QByteArray& plaintext,
                             const RsaPublicJwk& recipient) {
    const Pkey key = publicKey(recipient);
    const QByteArray contentKey = crypto::randomBytes(crypto::kAesGcmKeyBytes);
    const QByteArray iv = crypto::randomBytes(crypto::kAesGcmNonceBytes);
    // These exact bytes are both the associated data and the first part of the result; encoding
    // the header a second time in another form would make the tag fail.
    const QByteArray protectedPart = base64UrlEncode(QByteArray::fromStdString(protectedHeader.dump()));
    const QByteArray sealed = crypto::aes256GcmSeal(contentKey, iv, plaintext, protectedPart);
    // The sealed bytes are the ciphertext followed by the tag, which the compact form carries
    // apart: with a 16-byte tag, 116 sealed bytes split into 100 and 16.
    const QByteArray ciphertext = sealed.left(sealed.size() - crypto::kAesGcmTagBytes);
    const QByteArray tag = sealed.right(crypto::kAesGcmTagBytes);
    return protectedPart + '.' + base64UrlEncode(wrapKey(key.get(), contentKey)) + '.' + base64UrlEncode(iv) +
           '.' + base64UrlEncode(ciphertext) + '.' + base64UrlEncode(tag);
}

bool isUsableRecipient(const RsaPublicJwk& recipient) {
    try {
        publicKey(recipient);
        return true;
    } catch (const FormatException&) {
        return false;
    }
}

std::optional<DecodedCompact> decodeCompact(const QByteArray& compact) {
    // Empty parts are kept by split, so "a..b.c.d" still counts as five.
    const QList<QByteArray> parts = compact.split('.');
    if (parts.size() != 5) {
        return std::nullopt;
    }
    std::optional<QByteArray> decoded[5];
    for (int i = 0; i < 5; ++i) {
        decoded[i] = base64UrlDecode(parts[i]);
        if (!decoded[i]) {
            return std::nullopt;
        }
    }
    Json header;
    try {
        header = json::parse(decoded[0]->toStdString(), "bad header");
    } catch (const FormatException&) {
        return std::nullopt;
    }
    if (!header.is_object()) {
        return std::nullopt;
    }
    return DecodedCompact{parts[0], std::move(header), *decoded[1], *decoded[2], *decoded[3], *decoded[4]};
}

std::optional<QByteArray> decryptDirect(const DecodedCompact& jwe, const QByteArray& key) {
    // "dir" uses the shared key itself, so a wrapped key has no place here. The sizes are checked
    // before the cipher sees them, and a wrong one gives the same nullopt as a failed
    // verification.
    if (!jwe.encryptedKey.isEmpty() || jwe.iv.size() != crypto::kAesGcmNonceBytes ||
        jwe.tag.size() != crypto::kAesGcmTagBytes || key.size() != crypto::kAesGcmKeyBytes) {
        return std::nullopt;
    }
    return crypto::aes256GcmOpen(key, jwe.iv, jwe.ciphertext + jwe.tag, jwe.protectedPart);
}

}  // namespace corvena::api::jwe

/*
 * Wraps OpenSSL's EVP interface for SHA-256, HMAC-SHA-256 and AES-256-GCM, and adds random bytes
 * and a constant-time comparison. Sealing and opening go through the same input check and context
 * setup; the two opening forms then share one decrypt routine and differ in where the plaintext is
 * written. A failing library call throws StateException and a wrong key or nonce length
 * FormatException, while a tag that does not match is an ordinary result, returned as nullopt.
 */
#include "core/base/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/base/errors.h"

namespace corvena::crypto {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

[[noreturn]] void fail(const char* what) {
    // The oldest queued error becomes the reason; the clear below drops the rest, so a later
    // failure on this thread does not report a stale one.
    const unsigned long code = ERR_get_error();
    std::string message = std::string("OpenSSL ") + what + " failed";
    if (code != 0) {
        char reason[256] = {};
        ERR_error_string_n(code, reason, sizeof reason);
        message += std::string(": ") + reason;
    }
    ERR_clear_error();
    throw StateException(message);
}

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}
// The non-const data() detaches a shared QByteArray first, so writing through this pointer leaves
// other copies as they were.
unsigned char* bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

// Must run before the cipher calls: the later narrowing of sizes to int and the fixed nonce length
// told to OpenSSL rest on it. The limit leaves room for the tag, so even the largest plaintext
// plus its tag has a size that fits an int.
void checkGcmInput(const QByteArray& key, const QByteArray& nonce, const QByteArray& data,
                   const QByteArray& aad) {
    // OpenSSL counts in int; a larger buffer would be cut silently.
    constexpr qsizetype kMaxInput = std::numeric_limits<int>::max() - kAesGcmTagBytes;
    if (data.size() > kMaxInput || aad.size() > kMaxInput) {
        throw FormatException("AES-256-GCM input too large");
    }
    if (key.size() != kAesGcmKeyBytes) {
        throw FormatException("AES-256-GCM needs a 32-byte key");
    }
    if (nonce.size() != kAesGcmNonceBytes) {
        throw FormatException("AES-256-GCM needs a 12-byte nonce");
    }
}

CipherContext gcmContext(const QByteArray& key, const QByteArray& nonce, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        fail("EVP_CIPHER_CTX_new");
    }
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce given, since the length must be set before the nonce is read.
    if (init(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr) != 1 ||
        init(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
        fail("AES-256-GCM setup");
    }
    return context;
}

}  // namespace

QByteArray sha256(const QByteArray& data) {
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), bytes(digest), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != 32) {
        fail("SHA-256");
    }
    return digest;
}

QString sha256Hex(const QByteArray& data) {
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) {
        fail("HMAC fetch");
    }
    const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(mac.get()));
    if (!context) {
        fail("HMAC context");
    }
    char digestName[] = "SHA256";
    // Length 0 makes OpenSSL measure the digest name itself. The parameter holds a pointer to the
    // name, so the array must live until the init call has read it.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char kNoKey = 0;
    const unsigned char* keyBytes = key.isEmpty() ? &kNoKey : bytes(key);
    QByteArray result(32, Qt::Uninitialized);
    size_t length = 0;
    if (EVP_MAC_init(context.get(), keyBytes, static_cast<size_t>(key.size()), params) != 1 ||
        EVP_MAC_update(context.get(), bytes(data), static_cast<size_t>(data.size())) != 1 ||
        EVP_MAC_final(context.get(), bytes(result), &length, static_cast<size_t>(result.size())) != 1 ||
        length != 32) {
        fail("HMAC-SHA-256");
    }
    return result;
}

QByteArray randomBytes(int count) {
    if (count < 0) {
        throw StateException("randomBytes: negative count");
    }
    QByteArray result(count, Qt::Uninitialized);
    // A count of 0 gives an empty array without asking the generator.
    if (count > 0 && RAND_bytes(bytes(result), count) != 1) {
        fail("RAND_bytes");
    }
    return result;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    // CRYPTO_memcmp reads one length from both buffers, so unequal sizes must be ruled out first.
    // Two empty arrays count as equal.
    if (a.size() != b.size()) {
        return false;
    }
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// The caller must pick a nonce not used before with this key: GCM loses both secrecy and integrity
// when a pair is repeated.
QByteArray aes256GcmSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                         const QByteArray& aad) {
    checkGcmInput(key, nonce, plaintext, aad);
    const CipherContext context = gcmContext(key, nonce, true);
    int length = 0;
    // A null output pointer marks the bytes as associated data: the tag covers them, but they are
    // not part of the output. They must go in before the plaintext.
    if (!aad.isEmpty() && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(aad), aad.size()) != 1) {
        fail("AES-256-GCM associated data");
    }
    QByteArray out(plaintext.size() + kAesGcmTagBytes, Qt::Uninitialized);
    int written = 0;
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(context.get(), bytes(out), &written, bytes(plaintext), plaintext.size()) != 1) {
        fail("AES-256-GCM encrypt");
    }
    int finalLength = 0;
    // GCM adds no bytes here, but the tag can be read only after this step. A 5-byte plaintext
    // gives 5 bytes of ciphertext and 16 of tag, 21 in all; an empty one gives the tag alone.
    if (EVP_EncryptFinal_ex(context.get(), bytes(out) + written, &finalLength) != 1) {
        fail("AES-256-GCM finish");
    }
    written += finalLength;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes, bytes(out) + written) !=
        1) {
        fail("AES-256-GCM tag");
    }
    out.resize(written + kAesGcmTagBytes);
    return out;
}

namespace {

// Decrypts `cipherLength` bytes at `in` into `out` (which may be `in`) and checks the tag
// that follows them; the plaintext length, or none when the tag does not match.
std::optional<int> gcmOpen(const QByteArray& key, const QByteArray& nonce, const unsigned char* in,
                           qsizetype cipherLength, unsigned char* out, const QByteArray& aad) {
    // Both callers make sure that 16 bytes follow the ciphertext. The copy provides the writable
    // pointer that the control call takes, as the input is const.
    unsigned char tag[kAesGcmTagBytes];
    std::memcpy(tag, in + cipherLength, kAesGcmTagBytes);
    const CipherContext context = gcmContext(key, nonce, false);
    int length = 0;
    if (!aad.isEmpty() && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(aad), aad.size()) != 1) {
        fail("AES-256-GCM associated data");
    }
    int written = 0;
    // What this writes is unverified until the final step below accepts the tag.
    if (cipherLength > 0 &&
        EVP_DecryptUpdate(context.get(), out, &written, in, static_cast<int>(cipherLength)) != 1) {
        fail("AES-256-GCM decrypt");
    }
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes, tag) != 1) {
        fail("AES-256-GCM tag");
    }
    int finalLength = 0;
    // Compares the tag set just above, so that call must come first. A mismatch is an expected
    // outcome for damaged input, hence the emptied error queue and the empty result instead of a
    // throw.
    if (EVP_DecryptFinal_ex(context.get(), out + written, &finalLength) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return written + finalLength;
}

}  // namespace

std::optional<QByteArray> aes256GcmOpen(const QByteArray& key, const QByteArray& nonce,
                                        const QByteArray& ciphertextAndTag, const QByteArray& aad) {
    checkGcmInput(key, nonce, ciphertextAndTag, aad);
    // Anything shorter than a tag cannot be a sealed message, and would make the length below
    // negative. Exactly 16 bytes is valid and opens to an empty plaintext if the tag matches.
    if (ciphertextAndTag.size() < kAesGcmTagBytes) {
        return std::nullopt;
    }
    const qsizetype cipherLength = ciphertextAndTag.size() - kAesGcmTagBytes;
    QByteArray out(cipherLength, Qt::Uninitialized);
    const auto length = gcmOpen(key, nonce, bytes(ciphertextAndTag), cipherLength, bytes(out), aad);
    if (!length) {
        return std::nullopt;
    }
    out.resize(*length);
    return out;
}

std::optional<QByteArray> aes256GcmOpen(const QByteArray& key, const QByteArray& nonce,
                                        QByteArray&& ciphertextAndTag, const QByteArray& aad) {
    checkGcmInput(key, nonce, ciphertextAndTag, aad);
    if (ciphertextAndTag.size() < kAesGcmTagBytes) {
        return std::nullopt;
    }
    const qsizetype cipherLength = ciphertextAndTag.size() - kAesGcmTagBytes;
    // Input and output are the same memory here. If the tag does not match, the caller's buffer
    // has already been overwritten with unverified bytes and must not be used as ciphertext again.
    unsigned char* data = bytes(ciphertextAndTag);
    const auto length = gcmOpen(key, nonce, data, cipherLength, data, aad);
    if (!length) {
        return std::nullopt;
    }
    ciphertextAndTag.resize(*length);
    return std::move(ciphertextAndTag);
}

}  // namespace corvena::crypto

/*
 * Opens encrypted requests and seals the answers to them, using OpenSSL. A request names the
 * TransportKey it was made for; that key unwraps a one-time AES key, which decrypts the content.
 * The content brings its own response key and jti, and sealAnswer uses both, so an answer can be
 * sealed just for a request that was opened before. A bad request ends in an EnvelopeError, while
 * a failure to make keys, random bytes or ciphertext ends in a plain runtime_error.
 */
#include "server_envelope.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <QRegularExpression>

namespace corvena::testserver {

namespace {

constexpr int kGcmIvBytes = 12;
constexpr int kGcmTagBytes = 16;

// Being [[noreturn]], it lets callers use an optional straight after the check that calls it. The
// reason goes into what(); the error code is the same for each cause.
[[noreturn]] void invalid(const std::string& why) {
    throw EnvelopeError(400, QStringLiteral("ENVELOPE_INVALID"), why);
}

QByteArray random(int count) {
    QByteArray bytes(count, '\0');
    // Without this check a failure would leave zero bytes in use as an IV, and GCM must not repeat
    // an IV under one key.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return bytes;
}

// Frees the context on early returns and throws too. A copy would free it twice, so keep it a
// local variable.
struct CipherContext {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

// Gives nullopt for a wrong key, IV or tag size, a failed OpenSSL call or a tag that does not
// match, without telling these apart.
std::optional<QByteArray> gcmDecrypt(const QByteArray& key, const QByteArray& iv,
                                     const QByteArray& ciphertext, const QByteArray& tag,
                                     const QByteArray& aad) {
    if (key.size() != 32 || iv.size() != kGcmIvBytes || tag.size() != kGcmTagBytes) {
        return std::nullopt;
    }
    CipherContext c;
    int length = 0;
    QByteArray plain(ciphertext.size(), '\0');
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* n = reinterpret_cast<const unsigned char*>(iv.constData());
    // The order matters: cipher, IV length, then key and IV. The additional data goes in with a
    // null output before the ciphertext, and the last update overwrites length, so length counts
    // plaintext alone.
    if (EVP_DecryptInit_ex(c.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_SET_IVLEN, kGcmIvBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.context, nullptr, nullptr, k, n) != 1 ||
        EVP_DecryptUpdate(c.context, nullptr, &length,
                          reinterpret_cast<const unsigned char*>(aad.constData()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(c.context, reinterpret_cast<unsigned char*>(plain.data()), &length,
                          reinterpret_cast<const unsigned char*>(ciphertext.constData()),
                          static_cast<int>(ciphertext.size())) != 1) {
        return std::nullopt;
    }
    // The control call takes a non-const pointer, so it gets a copy.
    QByteArray tagCopy = tag;
    if (EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tagCopy.data()) != 1) {
        return std::nullopt;
    }
    int finalLength = 0;
    // The tag is compared here. Until this succeeds the bytes in plain are unproven and must not
    // leave the function.
    if (EVP_DecryptFinal_ex(c.context, reinterpret_cast<unsigned char*>(plain.data()) + length,
                            &finalLength) != 1) {
        return std::nullopt;
    }
    plain.resize(length + finalLength);
    return plain;
}

// The ciphertext and the tag.
std::pair<QByteArray, QByteArray> gcmEncrypt(const QByteArray& key, const QByteArray& iv,
                                             const QByteArray& plain, const QByteArray& aad) {
    CipherContext c;
    int length = 0;
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(kGcmTagBytes, '\0');
    // OpenSSL sees bare pointers and cannot check sizes: the caller must pass a 32-byte key and a
    // 12-byte IV.
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* n = reinterpret_cast<const unsigned char*>(iv.constData());
    int finalLength = 0;
    // Same order as in decryption; the tag exists only after the final step, so it is read last.
    if (EVP_EncryptInit_ex(c.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_SET_IVLEN, kGcmIvBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.context, nullptr, nullptr, k, n) != 1 ||
        EVP_EncryptUpdate(c.context, nullptr, &length,
                          reinterpret_cast<const unsigned char*>(aad.constData()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(c.context, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.context, reinterpret_cast<unsigned char*>(cipher.data()) + length,
                            &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, tag.data()) != 1) {
        throw std::runtime_error("AES-GCM encryption failed");
    }
    cipher.resize(length + finalLength);
    return {cipher, tag};
}

// The first decrypt call, with no output, asks for the buffer size: 256 bytes for a 2048-bit key.
// The second writes the content and sets its true length, such as 32 for an AES-256 key.
std::optional<QByteArray> rsaOaepUnwrap(EVP_PKEY* key, const QByteArray& wrapped) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                        EVP_PKEY_CTX_free);
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(wrapped.constData());
    // The OAEP and MGF1 digests are both set because RSA-OAEP-256 means SHA-256 for each, and
    // OpenSSL's default is SHA-1.
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_decrypt(context.get(), nullptr, &length, in, static_cast<size_t>(wrapped.size())) != 1) {
        return std::nullopt;
    }
    QByteArray out(static_cast<qsizetype>(length), '\0');
    if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                         static_cast<size_t>(wrapped.size())) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<qsizetype>(length));
    return out;
}

QByteArray bigEndian(EVP_PKEY* key, const char* parameter) {
    // Must start as null so that OpenSSL allocates the number, which is then freed here.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, parameter, &number) != 1) {
        throw std::runtime_error("cannot read RSA key");
    }
    // Sized without leading zeros, as a JWK wants: 65537 gives the three bytes 01 00 01, encoded
    // as "AQAB".
    QByteArray bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return bytes;
}

Json parseObject(const QByteArray& text) {
    Json value = Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        invalid("not a JSON object");
    }
    return value;
}

bool isText(const Json& object, const char* key) {
    // contains() comes first, since reading a missing key of a const object is undefined.
    return object.contains(key) && object[key].is_string();
}

}  // namespace

QByteArray base64UrlEncode(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> base64UrlDecode(const QByteArray& text) {
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
    // A length of 4n+1 cannot occur: one leftover character holds 6 bits, less than a byte. The
    // alphabet leaves out "=", so padded text is refused too, while empty text decodes to empty
    // bytes.
    if (!alphabet.match(QString::fromLatin1(text)).hasMatch() || text.size() % 4 == 1) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded.decoded;
}

TransportKey::TransportKey() {
    // The function is variadic and reads the bit count as size_t, so a plain int would be passed
    // with the wrong type.
    _key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    if (_key == nullptr) {
        throw std::runtime_error("RSA key generation failed");
    }
    // Nine bytes encode to exactly 12 characters, so the kid is 17 characters long.
    _kid = QStringLiteral("test-") + QString::fromLatin1(base64UrlEncode(random(9)));
}

TransportKey::~TransportKey() {
    EVP_PKEY_free(_key);
}

Json TransportKey::publicJwk() const {
    return Json{{"kty", "RSA"},
                {"alg", "RSA-OAEP-256"},
                {"use", "enc"},
                {"kid", _kid.toStdString()},
                {"n", base64UrlEncode(bigEndian(_key, OSSL_PKEY_PARAM_RSA_N)).toStdString()},
                {"e", base64UrlEncode(bigEndian(_key, OSSL_PKEY_PARAM_RSA_E)).toStdString()}};
}

QByteArray TransportKey::privatePem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), _key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot write the transport key");
    }
    char* data = nullptr;
    // data points into the BIO's own buffer and has no terminator, so it is copied by length
    // before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

// The text as the client sent it, not the 12 decoded bytes; it is echoed in the answer's header.
QByteArray OpenedEnvelope::jti() const {
    return QByteArray::fromStdString(plaintext["jti"].get<std::string>());
}

// Dereferences without a check, relying on openRequestEnvelope having decoded this member and
// found 32 bytes.
QByteArray OpenedEnvelope::responseKey() const {
    return *base64UrlDecode(QByteArray::fromStdString(plaintext["responseKey"].get<std::string>()));
}

OpenedEnvelope openRequestEnvelope(const QByteArray& compact, const TransportKey& key) {
    const QList<QByteArray> parts = compact.trimmed().split('.');
    if (parts.size() != 5) {
        invalid("not five parts");
    }
    // In order: header, wrapped key, IV, ciphertext, tag.
    std::optional<QByteArray> decoded[5];
    for (int i = 0; i < 5; ++i) {
        decoded[i] = base64UrlDecode(parts[i]);
        if (!decoded[i]) {
            invalid("bad base64url");
        }
    }
    OpenedEnvelope opened;
    opened.header = parseObject(*decoded[0]);
    const Json& header = opened.header;
    // zip and crit are refused because nothing here unpacks content or handles critical
    // extensions.
    if (header.value("alg", "") != "RSA-OAEP-256" || header.value("enc", "") != "A256GCM" ||
        header.value("typ", "") != "corvena-request+jwe" || !isText(header, "kid") ||
        header.contains("zip") || header.contains("crit")) {
        invalid("bad protected header");
    }
    // Compared before unwrapping, so a client holding an old key gets the 409 and not a general
    // decryption error.
    if (header["kid"].get<std::string>() != key.kid().toStdString()) {
        throw EnvelopeError(409, QStringLiteral("TRANSPORT_KEY_EXPIRED"), "unknown kid");
    }
    const auto contentKey = rsaOaepUnwrap(key.key(), *decoded[1]);
    if (!contentKey || contentKey->size() != 32) {
        invalid("key does not unwrap");
    }
    // The additional data is the header text as received. Encoding the parsed header again could
    // give other bytes, and the tag would then fail.
    const auto plain = gcmDecrypt(*contentKey, *decoded[2], *decoded[3], *decoded[4], parts[0]);
    if (!plain) {
        invalid("content does not decrypt");
    }
    opened.plaintext = parseObject(*plain);
    const Json& p = opened.plaintext;
    static const char* const kOrder[] = {"v",   "method", "path",        "auth", "idempotency",
                                         "iat", "jti",    "responseKey", "body"};
    // Makes the loop below stay within kOrder.
    if (p.size() != std::size(kOrder)) {
        invalid("wrong members");
    }
    int index = 0;
    // Relies on Json iterating members in the order they were written.
    for (auto it = p.begin(); it != p.end(); ++it, ++index) {
        if (it.key() != kOrder[index]) {
            invalid("members out of order");
        }
    }
    // Reading p[...] is sound because the loop has shown the nine names to be present. body may be
    // any JSON value, so it has no check here.
    const bool shapeOk = p["v"] == 1 && isText(p, "method") && isText(p, "path") && isText(p, "auth") &&
                         isText(p, "idempotency") && p["iat"].is_number_integer() && isText(p, "jti") &&
                         isText(p, "responseKey");
    if (!shapeOk) {
        invalid("bad plaintext");
    }
    const auto jti = base64UrlDecode(QByteArray::fromStdString(p["jti"].get<std::string>()));
    const auto responseKey = base64UrlDecode(QByteArray::fromStdString(p["responseKey"].get<std::string>()));
    // 12 bytes are 16 base64url characters and 32 bytes are 43.
    if (!jti || jti->size() != 12 || !responseKey || responseKey->size() != 32) {
        invalid("bad jti or response key");
    }
    return opened;
}

QByteArray sealAnswer(const QByteArray& body, int status, const OpenedEnvelope& envelope,
                      const SealedAnswerTamper* tamper) {
    Json header = {{"alg", "dir"},
                   {"enc", "A256GCM"},
                   {"typ", "corvena-response+jwe"},
                   {"jti", envelope.jti().toStdString()},
                   {"status", status}};
    // Overrides go in before the header is encoded and authenticated, so the client meets a wrong
    // header under a valid tag.
    if (tamper != nullptr) {
        for (const auto& [name, value] : tamper->headerOverrides.items()) {
            header[name] = value;
        }
    }
    const QByteArray protectedPart = base64UrlEncode(QByteArray::fromStdString(header.dump()));
    const QByteArray iv = random(kGcmIvBytes);
    auto [cipher, tag] = gcmEncrypt(envelope.responseKey(), iv, body, protectedPart);
    if (tamper != nullptr && tamper->corruptTag) {
        // Flipping one bit is enough to make the client's tag check fail.
        tag[0] = static_cast<char>(tag[0] ^ 0x01);
    }
    // The two dots enclose an empty key part: with "dir" the response key encrypts the content
    // itself and no wrapped key is sent.
    const QByteArray compact = protectedPart + ".." + base64UrlEncode(iv) + '.' + base64UrlEncode(cipher) +
                               '.' + base64UrlEncode(tag);
    return QByteArray::fromStdString(Json{{"jwe", compact.toStdString()}}.dump());
}

}  // namespace corvena::testserver

#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

#include "server_types.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace corvena::testserver {

// Why a sealed request was refused; `code` goes into the error answer.
class EnvelopeError : public std::runtime_error {
public:
    EnvelopeError(int status, QString code, const std::string& what)
        : std::runtime_error(what), status(status), code(std::move(code)) {}
    int status;
    QString code;
};

// The server's RSA key for sealed requests, published as a JWK.
class TransportKey {
public:
    TransportKey();  // a fresh 2048-bit key with a random "kid"
    ~TransportKey();
    TransportKey(const TransportKey&) = delete;
    TransportKey& operator=(const TransportKey&) = delete;

    const QString& kid() const { return _kid; }
    // {"kty", "alg", "use", "kid", "n", "e"}
    Json publicJwk() const;
    // The private key as PKCS#8 PEM, for tests that open envelopes elsewhere.
    QByteArray privatePem() const;
    EVP_PKEY* key() const { return _key; }

private:
    EVP_PKEY* _key = nullptr;
    QString _kid;
};

struct OpenedEnvelope {
    Json header;     // the protected header
    Json plaintext;  // {"v", "method", "path", "auth", "idempotency", "iat", "jti", "responseKey", "body"}
    QByteArray jti() const;
    QByteArray responseKey() const;  // the 32 raw key bytes
};

// Opens a compact request envelope (RSA-OAEP-256 with SHA-256 for OAEP and
// MGF1, A256GCM). Throws EnvelopeError: 409 "TRANSPORT_KEY_EXPIRED" when the
// "kid" is not the current key's, 400 "ENVELOPE_INVALID" for anything else
// that does not decrypt or has the wrong form.
OpenedEnvelope openRequestEnvelope(const QByteArray& compact, const TransportKey& key);

// Seals an answer body for the client: {"jwe": compact} with "alg" "dir".
QByteArray sealAnswer(const QByteArray& body, int status, const OpenedEnvelope& envelope,
                      const SealedAnswerTamper* tamper = nullptr);

QByteArray base64UrlEncode(const QByteArray& bytes);
// nullopt for text that is not unpadded base64url.
std::optional<QByteArray> base64UrlDecode(const QByteArray& text);

}  // namespace corvena::testserver

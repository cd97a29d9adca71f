#pragma once

#include <QByteArray>
#include <optional>

#include "core/base/json_reader.h"

namespace corvena::api::jwe {

using Json = json::Json;

QByteArray base64UrlEncode(const QByteArray& bytes);
// nullopt unless the text is base64url without padding.
std::optional<QByteArray> base64UrlDecode(const QByteArray& text);

// The RSA public key of a JWK: modulus "n" and exponent "e" in base64url.
struct RsaPublicJwk {
    QByteArray n;
    QByteArray e;
};

// Compact JWE of `plaintext` under `protectedHeader` (written as given): a
// fresh content key wrapped with RSA-OAEP-256 (SHA-256 for OAEP and MGF1) to
// `recipient`, a random 96-bit IV, A256GCM. Throws FormatException for a key
// that is not a usable RSA key of at least 2048 bits.
QByteArray encryptRsaOaep256(const Json& protectedHeader, const QByteArray& plaintext,
                             const RsaPublicJwk& recipient);
// Whether encryptRsaOaep256 can use the key.
bool isUsableRecipient(const RsaPublicJwk& recipient);

struct DecodedCompact {
    QByteArray protectedPart;  // as it came, the associated data
    Json header;
    QByteArray encryptedKey;
    QByteArray iv;
    QByteArray ciphertext;
    QByteArray tag;
};

// Splits and decodes a compact JWE; nullopt unless it has exactly five parts
// of base64url and a JSON object as protected header.
std::optional<DecodedCompact> decodeCompact(const QByteArray& compact);

// The plaintext of a "dir" A256GCM JWE under `key`; nullopt when it does not
// verify (another key, changed header or content, an encrypted key present).
std::optional<QByteArray> decryptDirect(const DecodedCompact& jwe, const QByteArray& key);

}  // namespace corvena::api::jwe

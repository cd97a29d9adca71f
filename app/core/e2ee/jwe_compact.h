#pragma once

#include <QByteArray>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/json_reader.h"

namespace corvena::e2ee {

// Base64url without "=", the form of every local key and every JWE part.
QByteArray base64UrlNoPad(const QByteArray& bytes);
// Base64url with or without its "=" padding; FormatException "Invalid base64url text" otherwise.
// `room` more bytes are left uninitialized after the decoded ones.
QByteArray decodeBase64Url(std::string_view text, qsizetype room = 0);

// The content key did not open the JWE: wrong key, altered parts or a bad tag.
class JweDecryptionException : public std::runtime_error {
public:
    JweDecryptionException() : std::runtime_error("JWE decryption failed") {}
};

// Compact JWE (RFC 7516) with a direct 256-bit key and A256GCM: an empty
// encrypted-key part, a random 12-byte IV, a 16-byte tag and the encoded
// protected header as additional data.
namespace jwe {

// `header` is written as given; its members decide the order on the wire. The text starts with `prefix`.
std::string sealDirect(const QByteArray& key, const json::Json& header, const QByteArray& plaintext,
                       std::string_view prefix = {});

// The five parts of a compact JWE, or none when the text has another number of parts.
struct CompactParts {
    std::string_view header;
    std::string_view encryptedKey;
    std::string_view iv;
    std::string_view ciphertext;
    std::string_view tag;
};
std::optional<CompactParts> split(std::string_view text);

// The protected header decoded as a JSON value; FormatException when it is not base64url JSON.
json::Json decodeHeader(std::string_view encodedHeader);
// True when the header carries "zip" or "crit" with a value other than null.
bool hasForbiddenMembers(const json::Json& header);

// Opens parts already checked by the caller; JweDecryptionException on any failure.
QByteArray openDirect(const QByteArray& key, const CompactParts& parts);

}  // namespace jwe

}  // namespace corvena::e2ee

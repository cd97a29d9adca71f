#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvena::crypto {

QByteArray sha256(const QByteArray& data);
// Lower-case hexadecimal, 64 digits.
QString sha256Hex(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
// Cryptographically strong random bytes (OpenSSL RAND_bytes); throws on failure.
QByteArray randomBytes(int count);
// Comparison whose time does not depend on where the inputs differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// AES-256-GCM with a 32-byte key, a 12-byte nonce and a 16-byte tag. A key or
// nonce of another length throws FormatException.
inline constexpr int kAesGcmKeyBytes = 32;
inline constexpr int kAesGcmNonceBytes = 12;
inline constexpr int kAesGcmTagBytes = 16;
// The ciphertext followed by the tag.
QByteArray aes256GcmSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                         const QByteArray& aad = {});
// The plaintext, or nullopt when the tag does not match (wrong key, wrong
// associated data or damaged input).
std::optional<QByteArray> aes256GcmOpen(const QByteArray& key, const QByteArray& nonce,
                                        const QByteArray& ciphertextAndTag, const QByteArray& aad = {});
// The same, decrypting in the buffer it is handed instead of a new one.
std::optional<QByteArray> aes256GcmOpen(const QByteArray& key, const QByteArray& nonce,
                                        QByteArray&& ciphertextAndTag, const QByteArray& aad = {});

}  // namespace corvena::crypto

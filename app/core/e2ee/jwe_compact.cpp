/*
 * Encodes and decodes base64url, and on top of that seals and opens compact JWEs with a direct
 * AES-256-GCM key. The block routines of base64url_blocks.h take a leading part of the input, and
 * the table-driven loops here finish the rest. sealDirect writes the five dot-separated parts. On
 * the way back split cuts the text, decodeHeader and hasForbiddenMembers let the caller judge the
 * header, and openDirect decrypts without looking at the header's members.
 */
#include "core/e2ee/jwe_compact.h"

#include <array>
#include <cstring>

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/base64url_blocks.h"

namespace corvena::e2ee {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Valid values end at 63, so the OR of several lookups exceeds 63 exactly when at least one of
// them is invalid. The decoder relies on this to test a whole group with one comparison.
constexpr unsigned char kInvalid = 0xFF;

// The value of each base64url character; everything else is invalid.
constexpr std::array<unsigned char, 256> decodingTable() {
    std::array<unsigned char, 256> table{};
    table.fill(kInvalid);
    for (unsigned char value = 0; value < 64; ++value) {
        table[static_cast<unsigned char>(kAlphabet[value])] = value;
    }
    return table;
}
constexpr auto kDecoding = decodingTable();

[[noreturn]] void invalidText() {
    throw FormatException("Invalid base64url text");
}

// A full group of 3 bytes gives 4 characters, a rest of 1 gives 2 and a rest of 2 gives 3, so 5
// bytes need 4 + 3 = 7.
std::size_t encodedLength(std::size_t size) {
    return (size / 3) * 4 + (size % 3 == 0 ? 0 : size % 3 + 1);
}

// Writes encodedLength(size) characters at `to`.
void encodeTo(const unsigned char* in, std::size_t size, char* to) {
    // The result counts the input bytes already encoded. It has to be a multiple of 3, or the
    // output pointer and the loop below would disagree about the position.
    std::size_t i = base64url::encodeBlocks(in, size, to);
    to += i / 3 * 4;
    for (; i + 3 <= size; i += 3) {
        const quint32 triple = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
        *to++ = kAlphabet[(triple >> 18) & 63];
        *to++ = kAlphabet[(triple >> 12) & 63];
        *to++ = kAlphabet[(triple >> 6) & 63];
        *to++ = kAlphabet[triple & 63];
    }
    if (size - i == 1) {
        *to++ = kAlphabet[in[i] >> 2];
        *to++ = kAlphabet[(in[i] & 3) << 4];
    } else if (size - i == 2) {
        *to++ = kAlphabet[in[i] >> 2];
        *to++ = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        *to++ = kAlphabet[(in[i + 1] & 15) << 2];
    }
}

void appendEncoded(std::string& out, const char* data, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + encodedLength(size));
    encodeTo(reinterpret_cast<const unsigned char*>(data), size, out.data() + at);
}

}  // namespace

// Table-driven in both directions: attachment chunks run through here twice
// per megabyte of plaintext, so the codec must keep up with AES-GCM.
QByteArray base64UrlNoPad(const QByteArray& bytes) {
    QByteArray out(qsizetype(encodedLength(std::size_t(bytes.size()))), Qt::Uninitialized);
    encodeTo(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()),
             out.data());
    return out;
}

// Seven characters decode to 3 + 2 = 5 bytes. `room` enlarges the array beyond them, so the spare
// bytes sit at its very end.
QByteArray decodeBase64Url(std::string_view text, qsizetype room) {
    // Up to two "=" of padding, only when they complete a group of four.
    std::size_t length = text.size();
    if (length > 0 && text[length - 1] == '=') {
        const std::size_t pads = length > 1 && text[length - 2] == '=' ? 2 : 1;
        // "QQ==" passes and leaves 2 characters to decode; "QQ=" has length 3 and is refused.
        if (length % 4 != 0) {
            invalidText();
        }
        length -= pads;
    }
    // One leftover character holds 6 bits, too few for a byte.
    if (length % 4 == 1) {
        invalidText();
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    QByteArray out(qsizetype(length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1)) + room,
                   Qt::Uninitialized);
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    std::size_t i = base64url::decodeBlocks(text.data(), length, to);
    to += i / 4 * 3;
    for (; i + 4 <= length; i += 4) {
        const unsigned a = kDecoding[in[i]], b = kDecoding[in[i + 1]], c = kDecoding[in[i + 2]],
                       d = kDecoding[in[i + 3]];
        if ((a | b | c | d) > 63) {
            invalidText();
        }
        const quint32 quad = (a << 18) | (b << 12) | (c << 6) | d;
        *to++ = static_cast<unsigned char>(quad >> 16);
        *to++ = static_cast<unsigned char>(quad >> 8);
        *to++ = static_cast<unsigned char>(quad);
    }
    // A rest of 2 or 3 characters gives 1 or 2 bytes, and the spare low bits of the last character
    // are dropped. "QQ" reads as 16 and 16, so the byte is (16 << 2) | (16 >> 4) = 65.
    const std::size_t rest = length - i;
    if (rest >= 2) {
        const unsigned a = kDecoding[in[i]], b = kDecoding[in[i + 1]];
        const unsigned c = rest == 3 ? kDecoding[in[i + 2]] : 0;
        if ((a | b | c) > 63) {
            invalidText();
        }
        *to++ = static_cast<unsigned char>((a << 2) | (b >> 4));
        if (rest == 3) {
            *to++ = static_cast<unsigned char>(((b & 15) << 4) | (c >> 2));
        }
    }
    return out;
}

namespace jwe {

std::string sealDirect(const QByteArray& key, const json::Json& header, const QByteArray& plaintext,
                       std::string_view prefix) {
    const QByteArray encodedHeader = base64UrlNoPad(QByteArray::fromStdString(header.dump()));
    const QByteArray iv = crypto::randomBytes(crypto::kAesGcmNonceBytes);
    const QByteArray sealed = crypto::aes256GcmSeal(key, iv, plaintext, encodedHeader);
    // The sealed array is treated as ciphertext followed by the tag. The JWE carries them as
    // separate parts, so both are encoded straight from this one array.
    const auto cipherLength = std::size_t(sealed.size() - crypto::kAesGcmTagBytes);
    std::string out;
    // The 48 covers what the other terms leave out: 16 characters for the 12-byte IV, 22 for the
    // 16-byte tag and 4 dots, 42 in all.
    out.reserve(prefix.size() + std::size_t(encodedHeader.size()) + encodedLength(cipherLength) + 48);
    out.append(prefix);
    out.append(encodedHeader.constData(), std::size_t(encodedHeader.size()));
    out.append("..");
    appendEncoded(out, iv.constData(), std::size_t(iv.size()));
    out.push_back('.');
    appendEncoded(out, sealed.constData(), cipherLength);
    out.push_back('.');
    appendEncoded(out, sealed.constData() + cipherLength, crypto::kAesGcmTagBytes);
    return out;
}

// Exactly four dots are accepted. Empty parts pass, which a direct key needs for its encrypted-key
// part. The views point into `text`, so its characters must outlive the result.
std::optional<CompactParts> split(std::string_view text) {
    std::string_view parts[5];
    std::size_t start = 0;
    for (int index = 0; index < 5; ++index) {
        const std::size_t dot = text.find('.', start);
        if (index < 4) {
            if (dot == std::string_view::npos) {
                return std::nullopt;
            }
            parts[index] = text.substr(start, dot - start);
            start = dot + 1;
        } else {
            if (dot != std::string_view::npos) {
                return std::nullopt;
            }
            parts[index] = text.substr(start);
        }
    }
    return CompactParts{parts[0], parts[1], parts[2], parts[3], parts[4]};
}

json::Json decodeHeader(std::string_view encodedHeader) {
    const QByteArray raw = decodeBase64Url(encodedHeader);
    return json::parse(std::string_view(raw.constData(), std::size_t(raw.size())), "Invalid JWE header JSON");
}

bool hasForbiddenMembers(const json::Json& header) {
    for (const char* name : {"zip", "crit"}) {
        const auto found = header.find(name);
        if (found != header.end() && !found->is_null()) {
            return true;
        }
    }
    return false;
}

QByteArray openDirect(const QByteArray& key, const CompactParts& parts) {
    try {
        if (!parts.encryptedKey.empty()) {
            throw JweDecryptionException();
        }
        const QByteArray iv = decodeBase64Url(parts.iv);
        const QByteArray tag = decodeBase64Url(parts.tag);
        // Must come before the memcpy below, which reads exactly kAesGcmTagBytes from `tag`.
        if (iv.size() != crypto::kAesGcmNonceBytes || tag.size() != crypto::kAesGcmTagBytes) {
            throw JweDecryptionException();
        }
        // The tag goes after the ciphertext in the buffer that is then decrypted in place.
        QByteArray sealed = decodeBase64Url(parts.ciphertext, crypto::kAesGcmTagBytes);
        std::memcpy(sealed.data() + sealed.size() - crypto::kAesGcmTagBytes, tag.constData(),
                    crypto::kAesGcmTagBytes);
        // The additional data is the header in its encoded form, as in sealDirect. Decoding and
        // dumping it again could change the bytes and make the tag fail.
        const QByteArray aad(parts.header.data(), qsizetype(parts.header.size()));
        auto opened = crypto::aes256GcmOpen(key, iv, std::move(sealed), aad);
        if (!opened) {
            throw JweDecryptionException();
        }
        return std::move(*opened);
    } catch (const JweDecryptionException&) {
        // Passed on as it is. The handler after it turns other standard exceptions, such as the
        // FormatException of a badly encoded part, into the same type.
        throw;
    } catch (const std::exception&) {
        throw JweDecryptionException();
    }
}

}  // namespace jwe

}  // namespace corvena::e2ee

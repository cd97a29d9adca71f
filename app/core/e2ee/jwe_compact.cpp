#include "core/e2ee/jwe_compact.h"

#include "core/base/crypto.h"
#include "core/base/errors.h"

namespace corvena::e2ee {

namespace {
constexpr auto kUrlNoPad = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

bool isBase64UrlText(std::string_view text) {
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '=';
        if (!ok) {
            return false;
        }
    }
    return true;
}
}  // namespace

QByteArray base64UrlNoPad(const QByteArray& bytes) {
    return bytes.toBase64(kUrlNoPad);
}

QByteArray decodeBase64Url(std::string_view text) {
    if (!isBase64UrlText(text)) {
        throw FormatException("Invalid base64url text");
    }
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), qsizetype(text.size())),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw FormatException("Invalid base64url text");
    }
    return *decoded;
}

namespace jwe {

std::string sealDirect(const QByteArray& key, const json::Json& header, const QByteArray& plaintext) {
    const QByteArray encodedHeader = base64UrlNoPad(QByteArray::fromStdString(header.dump()));
    const QByteArray iv = crypto::randomBytes(crypto::kAesGcmNonceBytes);
    const QByteArray sealed = crypto::aes256GcmSeal(key, iv, plaintext, encodedHeader);
    const qsizetype cipherLength = sealed.size() - crypto::kAesGcmTagBytes;
    std::string out;
    out.reserve(std::size_t(encodedHeader.size() + sealed.size() * 4 / 3 + 48));
    out.append(encodedHeader.constData(), std::size_t(encodedHeader.size()));
    out.append("..");
    out.append(base64UrlNoPad(iv).toStdString());
    out.push_back('.');
    const QByteArray body = base64UrlNoPad(QByteArray::fromRawData(sealed.constData(), cipherLength));
    out.append(body.constData(), std::size_t(body.size()));
    out.push_back('.');
    out.append(base64UrlNoPad(sealed.right(crypto::kAesGcmTagBytes)).toStdString());
    return out;
}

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
        if (iv.size() != crypto::kAesGcmNonceBytes || tag.size() != crypto::kAesGcmTagBytes) {
            throw JweDecryptionException();
        }
        QByteArray sealed = decodeBase64Url(parts.ciphertext);
        sealed.append(tag);
        const QByteArray aad(parts.header.data(), qsizetype(parts.header.size()));
        auto opened = crypto::aes256GcmOpen(key, iv, sealed, aad);
        if (!opened) {
            throw JweDecryptionException();
        }
        return std::move(*opened);
    } catch (const JweDecryptionException&) {
        throw;
    } catch (const std::exception&) {
        throw JweDecryptionException();
    }
}

}  // namespace jwe

}  // namespace corvena::e2ee

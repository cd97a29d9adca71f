/*
 * Seals attachment bytes into a chunked container and opens such containers again. Sealing cuts
 * the plaintext into pieces, wraps each as a JWE whose header names its position, and writes them
 * after the magic line, each behind its length. Opening walks the same layout and hands out the
 * plaintext only once chunk count, size and SHA-256 match the descriptor. The whole-file calls do
 * this work through onWorker. The seal describes the plaintext, and bind joins it with the
 * uploaded object's fields into the descriptor that opening needs.
 */
#include "core/e2ee/e2ee_attachment_cipher.h"

#include <QtEndian>
#include <stdexcept>

#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/base/json_reader.h"
#include "core/e2ee/e2ee_worker.h"
#include "core/e2ee/jwe_compact.h"

namespace corvena::e2ee {

namespace {

constexpr const char* kChunkTyp = "corvena-file-chunk+jwe";

// Sealing and the size calculation both use this header, and openE2eeAttachmentChunkNow checks the
// same four members, so a change here has to be made there too.
json::Json chunkHeader(std::int64_t index) {
    json::Json header = json::Json::object();
    header["typ"] = kChunkTyp;
    header["i"] = index;
    header["enc"] = "A256GCM";
    header["alg"] = "dir";
    return header;
}

// Base64url without padding, rounded up: 12 bytes give 50 / 3 = 16 characters and 16 bytes give 66
// / 3 = 22.
std::int64_t base64UrlLength(std::int64_t bytes) {
    return (bytes * 4 + 2) / 3;
}

// The length of one chunk's JWE: header, "..", IV, ".", ciphertext, ".", tag.
std::int64_t chunkJweLength(std::int64_t index, std::int64_t plaintextBytes) {
    // The header is built for real because its length grows with the digits of the index: 66 bytes
    // or 88 characters for index 9, 67 bytes or 90 characters for index 10.
    const auto header = std::int64_t(chunkHeader(index).dump().size());
    return base64UrlLength(header) + 2 + base64UrlLength(12) + 1 + base64UrlLength(plaintextBytes) + 1 +
           base64UrlLength(16);
}

// A length of 130 is written as the bytes 00 00 00 82.
void appendBigEndian(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

}  // namespace

std::int64_t container::sealedSize(std::int64_t plaintextBytes) {
    std::int64_t total = kMagicBytes;
    // The loop below would count no chunk for an empty plaintext. Its one empty chunk takes 88 + 2
    // + 16 + 1 + 0 + 1 + 22 = 130 characters, so the container has 20 + 4 + 130 = 154 bytes.
    if (plaintextBytes == 0) {
        return total + 4 + chunkJweLength(0, 0);
    }
    std::int64_t index = 0;
    for (std::int64_t offset = 0; offset < plaintextBytes; offset += kChunkPlaintextBytes, ++index) {
        total += 4 + chunkJweLength(index, std::min(kChunkPlaintextBytes, plaintextBytes - offset));
    }
    return total;
}

std::string sealE2eeAttachmentChunk(const QByteArray& chunk, std::int64_t index, const QString& key) {
    return jwe::sealDirect(decodeBase64Url(key.toStdString()), chunkHeader(index), chunk);
}

QByteArray openE2eeAttachmentChunkNow(std::string_view text, std::int64_t expectedIndex, const QString& key) {
    const auto parts = jwe::split(text);
    if (!parts) {
        throw FormatException("Invalid file JWE");
    }
    const json::Json header = jwe::decodeHeader(parts->header);
    const auto index = header.is_object() ? header.find("i") : header.end();
    // The object test comes first because value() throws its own exception on other types. The
    // index has to equal the chunk's place in the file, so swapped or repeated chunks are refused
    // before decryption.
    if (!header.is_object() || header.value("alg", json::Json()) != "dir" ||
        header.value("enc", json::Json()) != "A256GCM" || header.value("typ", json::Json()) != kChunkTyp ||
        index == header.end() || !index->is_number_integer() || index->get<std::int64_t>() != expectedIndex ||
        jwe::hasForbiddenMembers(header)) {
        throw FormatException("Invalid encrypted file header");
    }
    // A key that cannot be decoded and a failed decryption are reported alike, as one
    // FormatException.
    try {
        return jwe::openDirect(decodeBase64Url(key.toStdString()), *parts);
    } catch (const std::exception&) {
        throw FormatException("Encrypted file authentication failed");
    }
}

// Decrypts on the calling thread; unlike openE2eeAttachmentBytes it does not go through onWorker.
QCoro::Task<QByteArray> openE2eeAttachmentChunk(QString jwe, std::int64_t expectedIndex, QString key) {
    co_return openE2eeAttachmentChunkNow(jwe.toStdString(), expectedIndex, key);
}

// Hashes the key's text, not its decoded bytes. The same key gives the same name, and nothing of
// the original file name enters it.
QString e2eeTransportName(const QString& key) {
    return QStringLiteral("corvena-") + crypto::sha256Hex(key.toUtf8()).left(32) + QStringLiteral(".corvena");
}

// Only images are told apart by their leading bytes; the other kinds are mapped by name alone. An
// image that is neither PNG nor JPEG is labelled GIF without a further check.
QString _contentTypeFor(const QString& kind, const QByteArray& plaintext) {
    if (kind == u"sticker") {
        return QStringLiteral("image/webp");
    }
    if (kind == u"image") {
        if (plaintext.size() >= 8 && plaintext.startsWith("\x89PNG")) {
            return QStringLiteral("image/png");
        }
        if (plaintext.size() >= 3 && plaintext.startsWith("\xFF\xD8\xFF")) {
            return QStringLiteral("image/jpeg");
        }
        return QStringLiteral("image/gif");
    }
    if (kind == u"video") {
        return QStringLiteral("video/mp4");
    }
    if (kind == u"audio") {
        return QStringLiteral("audio/mp4");
    }
    return QStringLiteral("application/octet-stream");
}

E2eeAttachmentKey E2eeAttachmentSeal::bind(const model::MessageAttachment& uploaded) const {
    return E2eeAttachmentKey({.key = key,
                              .chunkCount = chunkCount,
                              .name = name,
                              .kind = kind,
                              .contentType = contentType,
                              .sha256 = sha256,
                              .byteSize = byteSize,
                              .transportName = uploaded.name(),
                              .transportContentType = uploaded.contentType(),
                              .transportSha256 = uploaded.sha256(),
                              .transportByteSize = uploaded.byteSize(),
                              .thumbnailBase64 = thumbnailBase64});
}

E2eeAttachmentSeal E2eeAttachmentSeal::withThumbnail(const std::optional<QByteArray>& thumbnail) const {
    E2eeAttachmentSeal copy = *this;
    if (thumbnail && !thumbnail->isEmpty()) {
        const QByteArray text = thumbnail->toBase64();
        // 73728 bytes make exactly 98304 characters and still fit; one byte more makes 98308. A
        // thumbnail that is too long is no error: the copy keeps the value it already had.
        if (text.size() <= 98304) {
            copy.thumbnailBase64 = QString::fromLatin1(text);
        }
    }
    return copy;
}

namespace {

struct SealedBytes {
    std::int64_t chunkCount = 0;
    QString contentType;
    QByteArray sealed;
    QString sha256;
    QString transportName;
};

SealedBytes sealBytes(const QByteArray& bytes, const QString& key, const QString& kind) {
    SealedBytes out;
    // The exact final size is reserved up front, so the appends below need not move a large buffer
    // as it grows.
    out.sealed.reserve(qsizetype(container::sealedSize(bytes.size())));
    out.sealed.append(container::kMagic, container::kMagicBytes);
    std::int64_t index = 0;
    // An empty plaintext still makes one (empty) chunk, so every container has a first chunk.
    for (qsizetype offset = 0; offset < bytes.size() || index == 0;
         offset += container::kChunkPlaintextBytes, ++index) {
        // For 1000000 bytes the lengths are 524288 and 475712, and index ends at 2, which becomes
        // the chunk count.
        const qsizetype length = std::min<qsizetype>(container::kChunkPlaintextBytes, bytes.size() - offset);
        const std::string jwe =
            sealE2eeAttachmentChunk(QByteArray::fromRawData(bytes.constData() + offset, length), index, key);
        appendBigEndian(out.sealed, quint32(jwe.size()));
        out.sealed.append(jwe.data(), qsizetype(jwe.size()));
    }
    out.chunkCount = index;
    out.contentType = _contentTypeFor(kind, bytes);
    out.sha256 = crypto::sha256Hex(bytes);
    out.transportName = e2eeTransportName(key);
    return out;
}

}  // namespace

QCoro::Task<E2eeAttachmentSeal> sealE2eeAttachmentBytes(AttachmentDraft draft, QString key) {
    if (!draft.bytes || draft.path) {
        throw std::invalid_argument("Encrypted byte sealing requires in-memory input");
    }
    const QByteArray bytes = *draft.bytes;
    const QString kind = draft.kind;
    auto pending = onWorker([bytes, key, kind] { return sealBytes(bytes, key, kind); });
    SealedBytes sealed = co_await std::move(pending);
    E2eeAttachmentSeal seal;
    // The upload carries the derived name and the plain kind "file"; the real name and kind stay
    // in the seal.
    seal.uploadDraft = AttachmentDraft{
        .name = sealed.transportName, .kind = QStringLiteral("file"), .bytes = std::move(sealed.sealed)};
    seal.key = key;
    seal.chunkCount = sealed.chunkCount;
    seal.name = draft.name;
    seal.kind = draft.kind;
    seal.contentType = sealed.contentType;
    seal.byteSize = bytes.size();
    seal.sha256 = sealed.sha256;
    co_return seal;
}

QByteArray openE2eeAttachmentBytesNow(const QByteArray& data, const E2eeAttachmentKey& descriptor) {
    // The smallest input let through has 24 bytes, the magic and one length field, so the loop
    // below runs at least once.
    if (data.size() < container::kMagicBytes + 4 ||
        !data.startsWith(QByteArray::fromRawData(container::kMagic, container::kMagicBytes))) {
        throw FormatException("Invalid encrypted file container");
    }
    QByteArray plaintext;
    qsizetype offset = container::kMagicBytes;
    std::int64_t index = 0;
    while (offset < data.size()) {
        if (index >= descriptor.chunkCount() || data.size() - offset < 4) {
            throw FormatException("Truncated encrypted file");
        }
        // Widened to 64 bits so that adding it to the offset below cannot wrap around.
        const auto length = std::int64_t(qFromBigEndian<quint32>(data.constData() + offset));
        // The bounds are checked before the view is made, so it stays inside the data. A full
        // chunk at index 0 has 699181 characters, well below the upper limit.
        if (length < container::kMinChunkBytes || length > container::kMaxChunkBytes ||
            offset + 4 + length > data.size()) {
            throw FormatException("Invalid encrypted file chunk");
        }
        plaintext.append(openE2eeAttachmentChunkNow(
            std::string_view(data.constData() + offset + 4, std::size_t(length)), index, descriptor.key()));
        offset += 4 + qsizetype(length);
        ++index;
    }
    // Catches a container that was cut exactly between two chunks, where each remaining chunk
    // still opens.
    if (index != descriptor.chunkCount()) {
        throw FormatException("Encrypted file chunk count mismatch");
    }
    if (plaintext.size() != descriptor.byteSize() || crypto::sha256Hex(plaintext) != descriptor.sha256()) {
        throw FormatException("Encrypted file integrity check failed");
    }
    return plaintext;
}

QCoro::Task<QByteArray> openE2eeAttachmentBytes(QByteArray data, E2eeAttachmentKey descriptor) {
    auto pending = onWorker([data, descriptor] { return openE2eeAttachmentBytesNow(data, descriptor); });
    co_return co_await std::move(pending);
}

}  // namespace corvena::e2ee

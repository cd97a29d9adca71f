#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "core/model/attachment_draft.h"
#include "core/model/e2ee_attachment_key.h"
#include "core/model/message_parts.h"

namespace corvena::e2ee {

using model::E2eeAttachmentKey;
using repository::AttachmentDraft;

// The encrypted attachment container: a magic line, then chunks, each a
// 4-byte big-endian length and a compact JWE (direct key, A256GCM) of up to
// 512 KiB of plaintext whose protected header carries the chunk's index.
namespace container {
inline constexpr char kMagic[] = "CORVENA-E2EE-FILE-2\n";
inline constexpr int kMagicBytes = 20;
inline constexpr std::int64_t kChunkPlaintextBytes = 524288;
inline constexpr std::int64_t kMinChunkBytes = 32;
inline constexpr std::int64_t kMaxChunkBytes = 2097152;
inline constexpr std::int64_t kMaxBytes = 1073741824;  // plaintext and container alike
inline constexpr std::int64_t kMaxChunks = 8192;

// The exact size of the container of a plaintext of `plaintextBytes` bytes
// (an empty one makes one empty chunk): every chunk's JWE has a length fixed
// by its size and index.
std::int64_t sealedSize(std::int64_t plaintextBytes);
}  // namespace container

// The chunk's compact JWE text.
std::string sealE2eeAttachmentChunk(const QByteArray& chunk, std::int64_t index, const QString& key);
// FormatException "Invalid file JWE", "Invalid encrypted file header" or
// "Encrypted file authentication failed". Synchronous: callers run it on workers.
QByteArray openE2eeAttachmentChunkNow(std::string_view jwe, std::int64_t expectedIndex, const QString& key);
QCoro::Task<QByteArray> openE2eeAttachmentChunk(QString jwe, std::int64_t expectedIndex, QString key);

// "corvena-" + 32 hex digits of the key's SHA-256 + ".corvena".
QString e2eeTransportName(const QString& key);
// The content type of an in-memory plaintext of `kind`.
QString _contentTypeFor(const QString& kind, const QByteArray& plaintext);

// The result of sealing one draft: the container to upload in its place and
// what the descriptor says of the plaintext. A value.
class E2eeAttachmentSeal {
public:
    AttachmentDraft uploadDraft;
    QString key;
    std::int64_t chunkCount = 0;
    QString name;
    QString kind;
    QString contentType;
    std::int64_t byteSize = 0;
    QString sha256;
    std::optional<QString> thumbnailBase64;

    // The descriptor, with the transport fields of the uploaded object. Checks nothing.
    E2eeAttachmentKey bind(const model::MessageAttachment& uploaded) const;
    // A copy with the thumbnail when its base64 text has at most 98304 characters.
    E2eeAttachmentSeal withThumbnail(const std::optional<QByteArray>& thumbnail) const;
};

// Seals an in-memory draft on a worker. std::invalid_argument "Encrypted byte
// sealing requires in-memory input" for a draft without bytes or with a path.
QCoro::Task<E2eeAttachmentSeal> sealE2eeAttachmentBytes(AttachmentDraft draft, QString key);
// Opens a whole container held in memory, on a worker, and checks chunk
// count, size and SHA-256 against the descriptor.
QCoro::Task<QByteArray> openE2eeAttachmentBytes(QByteArray container, E2eeAttachmentKey descriptor);

// The synchronous cores of the two, for workers and benchmarks.
QByteArray openE2eeAttachmentBytesNow(const QByteArray& container, const E2eeAttachmentKey& descriptor);

}  // namespace corvena::e2ee

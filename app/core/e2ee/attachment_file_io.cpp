#include "core/e2ee/attachment_file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "core/api/media/media_digest.h"
#include "core/api/media/upload_control.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/e2ee_worker.h"

namespace corvena::e2ee {

namespace {

constexpr const char* kUnreadable = "文件不存在或不可读，请重新选择";

struct SealedFile {
    std::int64_t outputSize = 0;
    std::int64_t chunks = 0;
    QString digest;
    QByteArray first;
};

QString newStagingFile(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        throw StorageException("Cannot create the staging folder");
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = QDir(folder).filePath(QStringLiteral("e2ee-") +
                                                   QString::fromLatin1(crypto::randomBytes(12).toHex()));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return path;
        }
    }
    throw StorageException("Cannot create a staging file");
}

// Reads until `length` bytes or the end of the file.
QByteArray readUpTo(QFile& file, qint64 length) {
    QByteArray out = file.read(length);
    while (out.size() < length) {
        const QByteArray more = file.read(length - out.size());
        if (more.isEmpty()) {
            break;
        }
        out.append(more);
    }
    return out;
}

SealedFile sealFile(const QString& input, const QString& output, const QString& key, std::int64_t byteSize,
                    const api::UploadControl* control, const TransferProgress& progress) {
    QFile source(input);
    QFile target(output);
    if (!source.open(QIODevice::ReadOnly)) {
        throw StateException(kUnreadable);
    }
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw StorageException("Cannot write the staging file");
    }
    target.write(container::kMagic, container::kMagicBytes);
    api::Sha256Stream hash;
    SealedFile sealed;
    std::int64_t total = 0;
    while (total < byteSize || sealed.chunks == 0) {
        api::throwIfCancelled(control);
        const QByteArray chunk =
            readUpTo(source, std::min(container::kChunkPlaintextBytes, byteSize - total));
        if (chunk.isEmpty() && byteSize > 0) {
            throw StateException("附件读取提前结束");
        }
        if (sealed.chunks == 0) {
            sealed.first = chunk.left(32);
        }
        hash.add(chunk);
        const std::string jwe = sealE2eeAttachmentChunk(chunk, sealed.chunks, key);
        if (std::int64_t(jwe.size()) > container::kMaxChunkBytes) {
            throw StateException("加密附件分块异常");
        }
        char length[4];
        qToBigEndian(quint32(jwe.size()), length);
        if (target.write(length, 4) != 4 ||
            target.write(jwe.data(), qint64(jwe.size())) != qint64(jwe.size())) {
            throw StorageException("Cannot write the staging file");
        }
        total += chunk.size();
        sealed.chunks += 1;
        if (progress) {
            progress(total, byteSize);
        }
    }
    if (!target.flush()) {
        throw StorageException("Cannot write the staging file");
    }
    sealed.outputSize = target.size();
    sealed.digest = hash.finishHex();
    return sealed;
}

QString openInto(const QString& input, const QString& output, const E2eeAttachmentKey& descriptor,
                 const api::UploadControl* control, const TransferProgress& progress) {
    api::throwIfCancelled(control);
    QFile source(input);
    QFile target(output);
    if (!source.open(QIODevice::ReadOnly)) {
        throw StateException(kUnreadable);
    }
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw StorageException("Cannot write the staging file");
    }
    if (readUpTo(source, container::kMagicBytes) !=
        QByteArray::fromRawData(container::kMagic, container::kMagicBytes)) {
        throw FormatException("Invalid encrypted file container");
    }
    std::int64_t total = 0;
    for (std::int64_t index = 0; index < descriptor.chunkCount(); ++index) {
        api::throwIfCancelled(control);
        const QByteArray lengthField = readUpTo(source, 4);
        if (lengthField.size() < 4) {
            throw FormatException("Truncated encrypted file");
        }
        const auto length = std::int64_t(qFromBigEndian<quint32>(lengthField.constData()));
        if (length < container::kMinChunkBytes || length > container::kMaxChunkBytes) {
            throw FormatException("Invalid encrypted file chunk");
        }
        const QByteArray jwe = readUpTo(source, length);
        if (jwe.size() < length) {
            throw FormatException("Truncated encrypted file chunk");
        }
        const QByteArray plaintext = openE2eeAttachmentChunkNow(
            std::string_view(jwe.constData(), std::size_t(jwe.size())), index, descriptor.key());
        total += plaintext.size();
        if (total > descriptor.byteSize()) {
            throw FormatException("Encrypted file is too large");
        }
        if (target.write(plaintext) != plaintext.size()) {
            throw StorageException("Cannot write the staging file");
        }
        if (progress) {
            progress(total, descriptor.byteSize());
        }
    }
    if (!source.read(1).isEmpty()) {
        throw FormatException("Encrypted file has trailing data");
    }
    if (!target.flush()) {
        throw StorageException("Cannot write the staging file");
    }
    target.close();
    if (QFileInfo(output).size() != descriptor.byteSize()) {
        throw FormatException("Encrypted file integrity check failed");
    }
    QFile written(output);
    api::Sha256Stream hash;
    if (!written.open(QIODevice::ReadOnly)) {
        throw StorageException("Cannot read the opened file");
    }
    while (!written.atEnd()) {
        hash.add(written.read(container::kChunkPlaintextBytes * 2));
    }
    if (hash.finishHex() != descriptor.sha256()) {
        throw FormatException("Encrypted file integrity check failed");
    }
    api::throwIfCancelled(control);
    return output;
}

}  // namespace

QString _encryptedSourceContentType(const AttachmentDraft& draft, const QByteArray& first) {
    if (draft.kind == u"video") {
        const QString name = draft.name.toLower();
        if (name.endsWith(u".mov")) {
            return QStringLiteral("video/quicktime");
        }
        if (name.endsWith(u".webm")) {
            return QStringLiteral("video/webm");
        }
    }
    return _contentTypeFor(draft.kind, first);
}

QCoro::Task<E2eeAttachmentSeal> sealE2eeAttachmentDraft(AttachmentDraft draft, QString key,
                                                        api::UploadControl* control, QString stagingFolder,
                                                        TransferProgress progress) {
    if (!draft.path) {
        auto call1 = sealE2eeAttachmentBytes(std::move(draft), std::move(key));
        co_return co_await std::move(call1);
    }
    const QFileInfo info(*draft.path);
    if (!info.isFile() || !info.isReadable()) {
        throw StateException(kUnreadable);
    }
    const std::int64_t size = draft.size();
    if (size < 0 || size > container::kMaxBytes || info.size() != size) {
        throw StateException("待加密附件大小已变化，请重新选择");
    }
    if (container::sealedSize(size) > container::kMaxBytes) {
        throw StateException(kSealedAttachmentTooLarge);
    }
    api::throwIfCancelled(control);
    const QString output = newStagingFile(stagingFolder);
    try {
        const QString input = info.absoluteFilePath();
        auto pending = onWorker([input, output, key, size, control, progress] {
            return sealFile(input, output, key, size, control, progress);
        });
        const SealedFile sealed = co_await std::move(pending);
        api::throwIfCancelled(control);
        E2eeAttachmentSeal seal;
        seal.uploadDraft = AttachmentDraft{.name = e2eeTransportName(key),
                                           .kind = QStringLiteral("file"),
                                           .path = output,
                                           .byteSize = sealed.outputSize};
        seal.key = key;
        seal.chunkCount = sealed.chunks;
        seal.name = draft.name;
        seal.kind = draft.kind;
        seal.contentType = _encryptedSourceContentType(draft, sealed.first);
        seal.byteSize = size;
        seal.sha256 = sealed.digest;
        co_return seal;
    } catch (...) {
        QFile::remove(output);
        throw;
    }
}

QCoro::Task<QString> openE2eeAttachmentFile(QString containerPath, E2eeAttachmentKey descriptor,
                                            api::UploadControl* control, QString stagingFolder,
                                            TransferProgress progress) {
    const QFileInfo info(containerPath);
    if (!info.isFile() || !info.isReadable()) {
        throw StateException(kUnreadable);
    }
    api::throwIfCancelled(control);
    const QString output = newStagingFile(stagingFolder);
    try {
        const QString input = info.absoluteFilePath();
        auto pending = onWorker([input, output, descriptor, control, progress] {
            try {
                return openInto(input, output, descriptor, control, progress);
            } catch (...) {
                QFile::remove(output);
                throw;
            }
        });
        const QString opened = co_await std::move(pending);
        api::throwIfCancelled(control);
        co_return opened;
    } catch (...) {
        QFile::remove(output);
        throw;
    }
}

}  // namespace corvena::e2ee

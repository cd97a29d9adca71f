/*
 * Computes SHA-256 digests for attachments and media without holding up the calling coroutine on
 * large inputs. attachmentFileDigest checks the path and size first, then runs hashFile on a
 * worker thread, which reports an outcome value that the coroutine turns into a result or an
 * exception. mediaDigestMatches compares bytes already in memory with an expected digest and uses
 * a worker only above a size threshold. Sha256Stream is the incremental hash under the file path:
 * add any number of times, then finishHex once.
 */
#include "core/api/media/media_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

#include "core/api/media/upload_control.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"

namespace corvena::api {

struct Sha256Stream::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

// If this throws, the already built _context member is still destroyed and frees the digest
// context; EVP_MD_CTX_free accepts null.
Sha256Stream::Sha256Stream() : _context(std::make_unique<Context>()) {
    _context->md = EVP_MD_CTX_new();
    if (_context->md == nullptr || EVP_DigestInit_ex(_context->md, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

// Defined here because destroying the unique_ptr needs the complete Context type.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(const char* data, qint64 size) {
    if (size > 0 && EVP_DigestUpdate(_context->md, data, static_cast<size_t>(size)) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

// Ends the hash: OpenSSL allows no further updates on the context after EVP_DigestFinal_ex. The
// hex is in lower case.
QString Sha256Stream::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_context->md, digest, &length) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

namespace {

constexpr qint64 kReadChunk = 1 << 20;
// 65535 bytes are hashed on the calling thread, 65536 go to a worker.
constexpr qsizetype kWorkerThreshold = 65536;

enum class DigestOutcome { digest, grown, shrunk, cancelled, unreadable };

struct DigestResult {
    DigestOutcome outcome = DigestOutcome::digest;
    QString hex;
};

// Counts the bytes actually read rather than relying on the size seen earlier, since the file can
// change in between. For 3000000 bytes the full reads give 1048576, 1048576 and 902848, then 0
// ends the loop.
DigestResult hashFile(const QString& path, qint64 byteSize, const UploadControl* control) {
    // Without blocking, and only a regular file: a named pipe put in the
    // file's place would otherwise hold the worker until someone writes to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {DigestOutcome::unreadable, {}};
    }
    struct stat info {};
    // Checks the opened descriptor, not the path, so a file swapped in later cannot change the
    // answer.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {DigestOutcome::unreadable, {}};
    }
    QFile file;
    // With AutoCloseHandle the QFile closes the descriptor on each return below.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {DigestOutcome::unreadable, {}};
    }
    Sha256Stream hash;
    QByteArray buffer(kReadChunk, Qt::Uninitialized);
    qint64 total = 0;
    while (true) {
        if (isCancelled(control)) {
            return {DigestOutcome::cancelled, {}};
        }
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0) {
            return {DigestOutcome::unreadable, {}};
        }
        if (read == 0) {
            break;
        }
        total += read;
        // Stops at the first excess byte count, so a file that keeps growing cannot keep the
        // worker reading forever.
        if (total > byteSize) {
            return {DigestOutcome::grown, {}};
        }
        hash.add(buffer.constData(), read);
    }
    if (total < byteSize) {
        return {DigestOutcome::shrunk, {}};
    }
    // Catches a cancel that arrived during the last read, so no digest is returned for it.
    if (isCancelled(control)) {
        return {DigestOutcome::cancelled, {}};
    }
    return {DigestOutcome::digest, hash.finishHex()};
}

}  // namespace

QCoro::Task<QString> attachmentFileDigest(QString path, std::int64_t byteSize, UploadControl* control) {
    const QFileInfo info(path);
    if (!info.exists()) {
        // Gone is no change of size: the user picks the file again.
        throw StateException("暂存文件或目录不存在，请重新选择附件");
    }
    if (!info.isFile()) {
        throw StateException("文件不存在或不可读，请重新选择");
    }
    if (byteSize < 1 || byteSize > kMaximumAttachmentFileBytes || info.size() != byteSize) {
        throw StateException("附件文件大小已变化，请重新选择");
    }
    throwIfCancelled(control);
    // The worker reads `control` through the raw pointer, so it must stay alive until hashing
    // ends.
    QFuture<DigestResult> hashing = QtConcurrent::run(hashFile, path, qint64(byteSize), control);
    const DigestResult result = co_await hashing;
    switch (result.outcome) {
        case DigestOutcome::digest:
            co_return QString(result.hex);
        case DigestOutcome::grown:
            throw StateException("附件文件大小已变化");
        case DigestOutcome::shrunk:
            throw StateException("附件文件不完整");
        case DigestOutcome::cancelled:
            throw UploadCancelledException();
        case DigestOutcome::unreadable:
            break;
    }
    throw StorageException("Cannot read " + path.toStdString());
}

QCoro::Task<bool> mediaDigestMatches(QByteArray bytes, QString sha256) {
    if (bytes.size() < kWorkerThreshold) {
        co_return crypto::sha256Hex(bytes) == sha256;
    }
    // The lambda holds its own QByteArray, which shares the data and keeps it alive for the
    // worker.
    QFuture<QString> hashing = QtConcurrent::run([bytes] { return crypto::sha256Hex(bytes); });
    const QString hex = co_await hashing;
    co_return hex == sha256;
}

}  // namespace corvena::api

/*
 * Streams attachment files into and out of an encrypted container: a magic prefix, then for each
 * chunk a 4-byte big-endian length and its JWE. The two public coroutines check the input, reserve
 * a staging file and hand the work to sealFile or openInto on a worker. Those read batches of
 * chunks, run the cipher on a thread pool and pass the batches in order to OrderedStages, which
 * hashes the plaintext and writes the output while the next batch is prepared. Failures travel
 * back as exceptions, and the coroutines then remove the staging file.
 */
#include "core/e2ee/attachment_file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <atomic>
#include <deque>
#include <numeric>
#include <optional>

#include "core/api/media/media_digest.h"
#include "core/api/media/upload_control.h"
#include "core/base/crypto.h"
#include "core/base/errors.h"
#include "core/e2ee/e2ee_worker.h"

namespace corvena::e2ee {

namespace {

constexpr const char* kUnreadable = "文件不存在或不可读，请重新选择";

// What sealFile hands back: the container's size, its chunk count, the hex SHA-256 of the
// plaintext and the first plaintext bytes, at most 32, from which the content type is later found.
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
    // NewOnly makes the open fail if the name is taken, so a returned path was created by this
    // call and stays reserved as an empty file. The name carries 12 random bytes as 24 hex digits;
    // a failed open leads to another name, up to eight in all.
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
    // A single read may return less than asked for, hence the loop. A read error ends it just as
    // the end of the file does, so callers must compare the size they get.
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

// Chunks are independent: a batch of them is sealed or opened on several
// threads, while the plaintext digest and the writes run in order, each on a
// thread of its own, overlapping the next batch. Memory stays bounded by a
// few batches.
int batchSize() {
    // With 4 threads a batch holds 4 chunks, with 16 it holds 8. The same number sizes the worker
    // pool, so a full batch has one chunk per worker.
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}
constexpr std::size_t kBatchesInFlight = 2;

// One chunk on its way through sealing. The index counts chunks over the whole file, not within
// the batch, and is passed to the cipher. A worker writes only to its own slot, so no lock is
// needed, and it leaves its exception here for the reading thread to raise.
struct SealSlot {
    std::int64_t index = 0;
    QByteArray plaintext;
    std::string jwe;
    std::exception_ptr failure;
};

// The same for opening, with the ciphertext as input; it is released as soon as the plaintext
// exists.
struct OpenSlot {
    std::int64_t index = 0;
    QByteArray jwe;
    QByteArray plaintext;
    std::exception_ptr failure;
};

// The ordered stages of one run: a digest thread and a writer thread. Their
// tasks run in submission order; the first failure of a write is kept and
// raised by check(). Waits for every task before it goes away, so no task
// outlives the file or the digest it uses.
// A stage's next task is queued only once the one before it has ended: a
// wait on a QFuture may run a queued task on the waiting thread, so two
// queued tasks of one stage could run at once, out of order, even on a pool
// of one thread.
class OrderedStages {
public:
    OrderedStages() {
        _digest.setMaxThreadCount(1);
        _writer.setMaxThreadCount(1);
    }
    OrderedStages(const OrderedStages&) = delete;
    OrderedStages& operator=(const OrderedStages&) = delete;
    ~OrderedStages() { waitAll(); }

    template <typename Digest, typename Write>
    void submit(Digest digest, Write write) {
        // Holds the reader back when the stages fall behind. A batch adds two futures, so the
        // limit is 4: the third submit finds 4, waits for the oldest and goes on with 3, ending at
        // 5. The check after each wait lets an earlier write failure stop the run here.
        while (_inFlight.size() >= 2 * kBatchesInFlight) {
            _inFlight.front().waitForFinished();
            _inFlight.pop_front();
            check();
        }
        _lastDigest = after(_lastDigest, _digest, std::move(digest));
        _inFlight.push_back(*_lastDigest);
        _lastWrite = after(_lastWrite, _writer, [this, write = std::move(write)]() mutable {
            // After one failed write the later ones are skipped, so nothing is appended behind a
            // gap. Writes run one at a time, so the failure is set at most once.
            if (_failed.load(std::memory_order_acquire)) {
                return;
            }
            try {
                write();
            } catch (...) {
                // The exception must be stored before the flag is released: check() reads the flag
                // with acquire on another thread and then uses the exception without a lock.
                _failure = std::current_exception();
                _failed.store(true, std::memory_order_release);
            }
        });
        _inFlight.push_back(*_lastWrite);
    }
    // Waiting does not raise a kept write failure, so a run that ends normally must call check()
    // afterwards.
    void waitAll() {
        for (QFuture<void>& running : _inFlight) {
            running.waitForFinished();
        }
        _inFlight.clear();
    }
    void check() const {
        if (_failed.load(std::memory_order_acquire)) {
            std::rethrow_exception(_failure);
        }
    }

private:
    template <typename Task>
    static QFuture<void> after(std::optional<QFuture<void>>& previous, QThreadPool& pool, Task task) {
        // The first task has no predecessor and is started directly; each later one is attached as
        // a continuation of the one before it in its stage.
        return previous ? previous->then(&pool, std::move(task)) : QtConcurrent::run(&pool, std::move(task));
    }

    QThreadPool _digest;
    QThreadPool _writer;
    std::optional<QFuture<void>> _lastDigest;
    std::optional<QFuture<void>> _lastWrite;
    std::deque<QFuture<void>> _inFlight;
    std::atomic<bool> _failed{false};
    std::exception_ptr _failure;
};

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
    QThreadPool workers;
    workers.setMaxThreadCount(batchSize());
    api::Sha256Stream hash;
    SealedFile sealed;
    std::int64_t total = 0;
    std::atomic<std::int64_t> written = 0;
    // Declared after the files, the hash and the counter because locals are destroyed in reverse
    // order: when an exception unwinds, its destructor waits for the tasks while what they refer
    // to still exists.
    OrderedStages stages;
    // The next batch is read while the workers seal the current one. An
    // empty plaintext still makes one empty chunk.
    std::int64_t readBytes = 0;
    std::int64_t readChunks = 0;
    // Returns null once the input is used up, which ends the sealing loop. For a size of 0 the
    // first call yields one empty chunk and raises readChunks to 1, so the second call yields
    // null.
    const auto readBatch = [&]() -> std::shared_ptr<std::vector<SealSlot>> {
        auto batch = std::make_shared<std::vector<SealSlot>>();
        while (int(batch->size()) < batchSize() &&
               (readBytes < byteSize || (byteSize == 0 && readChunks == 0))) {
            api::throwIfCancelled(control);
            stages.check();
            QByteArray chunk =
                readUpTo(source, std::min(container::kChunkPlaintextBytes, byteSize - readBytes));
            // The size was fixed before reading began, so an empty read here means the file has
            // become shorter or could not be read.
            if (chunk.isEmpty() && byteSize > 0) {
                throw StateException("附件读取提前结束");
            }
            if (readChunks == 0) {
                sealed.first = chunk.left(32);
            }
            readBytes += chunk.size();
            batch->push_back(SealSlot{readChunks++, std::move(chunk), {}, {}});
        }
        return batch->empty() ? nullptr : batch;
    };
    for (auto batch = readBatch(); batch;) {
        QFuture<void> sealing = QtConcurrent::map(&workers, *batch, [&key](SealSlot& slot) {
            try {
                slot.jwe = sealE2eeAttachmentChunk(slot.plaintext, slot.index, key);
            } catch (...) {
                slot.failure = std::current_exception();
            }
        });
        std::shared_ptr<std::vector<SealSlot>> next;
        std::exception_ptr readFailure;
        // A read failure is held back until sealing has finished, because the workers still use
        // this batch's slots and the key. Leaving the loop at once would free the slots under
        // them.
        try {
            next = readBatch();
        } catch (...) {
            readFailure = std::current_exception();
        }
        sealing.waitForFinished();
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
        // Slots are checked in file order, so with several failures the earliest chunk's is
        // raised. The size limit is the one readChunk applies, so an oversized chunk is refused
        // before it is written.
        for (const SealSlot& slot : *batch) {
            if (slot.failure) {
                std::rethrow_exception(slot.failure);
            }
            if (std::int64_t(slot.jwe.size()) > container::kMaxChunkBytes) {
                throw StateException("加密附件分块异常");
            }
        }
        // Both tasks hold the batch by shared pointer, so its slots live until the slower of the
        // two is done, even though the loop has moved on to the next batch.
        stages.submit(
            [batch, &hash] {
                for (const SealSlot& slot : *batch) {
                    hash.add(slot.plaintext);
                }
            },
            [batch, &target, &written, byteSize, &progress] {
                for (const SealSlot& slot : *batch) {
                    char length[4];
                    qToBigEndian(quint32(slot.jwe.size()), length);
                    if (target.write(length, 4) != 4 ||
                        target.write(slot.jwe.data(), qint64(slot.jwe.size())) != qint64(slot.jwe.size())) {
                        throw StorageException("Cannot write the staging file");
                    }
                    written += slot.plaintext.size();
                    if (progress) {
                        progress(written, byteSize);
                    }
                }
            });
        total += std::accumulate(
            batch->begin(), batch->end(), std::int64_t(0),
            [](std::int64_t sum, const SealSlot& slot) { return sum + slot.plaintext.size(); });
        sealed.chunks += std::int64_t(batch->size());
        batch = std::move(next);
    }
    // The last batches were submitted without a later check, so their write failures show up only
    // here. The digest may be finished only after every hash task has ended.
    stages.waitAll();
    stages.check();
    if (!target.flush()) {
        throw StorageException("Cannot write the staging file");
    }
    sealed.outputSize = target.size();
    sealed.digest = hash.finishHex();
    return sealed;
}

// One chunk's length and JWE; the format errors of a cut or malformed length.
QByteArray readChunk(QFile& source) {
    const QByteArray lengthField = readUpTo(source, 4);
    if (lengthField.size() < 4) {
        throw FormatException("Truncated encrypted file");
    }
    const auto length = std::int64_t(qFromBigEndian<quint32>(lengthField.constData()));
    // The length comes from the file, so it is bounded before that many bytes are read. Widening
    // to 64 bits first keeps large unsigned values from turning negative.
    if (length < container::kMinChunkBytes || length > container::kMaxChunkBytes) {
        throw FormatException("Invalid encrypted file chunk");
    }
    QByteArray jwe = readUpTo(source, length);
    if (jwe.size() < length) {
        throw FormatException("Truncated encrypted file chunk");
    }
    return jwe;
}

// The plaintext is hashed as it is written, in order, instead of being read
// back: the same digest without a second pass over the file.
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
    // A file shorter than the prefix gives fewer bytes and so fails the same comparison.
    if (readUpTo(source, container::kMagicBytes) !=
        QByteArray::fromRawData(container::kMagic, container::kMagicBytes)) {
        throw FormatException("Invalid encrypted file container");
    }
    QThreadPool workers;
    workers.setMaxThreadCount(batchSize());
    api::Sha256Stream hash;
    std::int64_t total = 0;
    const std::int64_t byteSize = descriptor.byteSize();
    OrderedStages stages;
    const QString key = descriptor.key();
    // The descriptor decides how many chunks are read. The index moves by whole batches at the end
    // of the body: with 10 chunks and batches of 8 it goes 0, 8, 10.
    for (std::int64_t index = 0; index < descriptor.chunkCount();) {
        auto batch = std::make_shared<std::vector<OpenSlot>>();
        // A damaged chunk is reported after the good chunks before it, as in a chunk-by-chunk reading.
        std::exception_ptr readFailure;
        while (int(batch->size()) < batchSize() &&
               index + std::int64_t(batch->size()) < descriptor.chunkCount()) {
            api::throwIfCancelled(control);
            stages.check();
            try {
                batch->push_back(OpenSlot{index + std::int64_t(batch->size()), readChunk(source), {}, {}});
            } catch (...) {
                readFailure = std::current_exception();
                break;
            }
        }
        QtConcurrent::map(&workers, *batch, [&key](OpenSlot& slot) {
            try {
                slot.plaintext = openE2eeAttachmentChunkNow(
                    std::string_view(slot.jwe.constData(), std::size_t(slot.jwe.size())), slot.index, key);
                slot.jwe = QByteArray();
            } catch (...) {
                slot.failure = std::current_exception();
            }
        }).waitForFinished();
        for (const OpenSlot& slot : *batch) {
            if (slot.failure) {
                std::rethrow_exception(slot.failure);
            }
            // The sum is tested before the batch is submitted, so the batch that would pass the
            // expected size is never written. A total that falls short is caught by the size
            // comparison at the end.
            total += slot.plaintext.size();
            if (total > byteSize) {
                throw FormatException("Encrypted file is too large");
            }
        }
        // The writer runs while this loop goes on changing the total, so it gets its own copy.
        // Progress therefore advances once per batch here, not per chunk as in sealing.
        const std::int64_t upTo = total;
        stages.submit(
            [batch, &hash] {
                for (const OpenSlot& slot : *batch) {
                    hash.add(slot.plaintext);
                }
            },
            [batch, &target, upTo, byteSize, &progress] {
                for (const OpenSlot& slot : *batch) {
                    if (target.write(slot.plaintext) != slot.plaintext.size()) {
                        throw StorageException("Cannot write the staging file");
                    }
                }
                if (progress) {
                    progress(upTo, byteSize);
                }
            });
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
        index += std::int64_t(batch->size());
    }
    stages.waitAll();
    stages.check();
    // All chunks the descriptor names have been read by now, so even one more byte means the
    // container does not match it.
    if (!source.read(1).isEmpty()) {
        throw FormatException("Encrypted file has trailing data");
    }
    if (!target.flush()) {
        throw StorageException("Cannot write the staging file");
    }
    // Closing first makes the size that follows that of the finished file on disk.
    target.close();
    if (QFileInfo(output).size() != byteSize || hash.finishHex() != descriptor.sha256()) {
        throw FormatException("Encrypted file integrity check failed");
    }
    api::throwIfCancelled(control);
    return output;
}

}  // namespace

QString _encryptedSourceContentType(const AttachmentDraft& draft, const QByteArray& first) {
    // The name is consulted only for videos and in lower case, so "CLIP.MOV" gives
    // video/quicktime. Other names and kinds are judged from the leading bytes.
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
    // A draft without a path never touches the disk; the control, the staging folder and the
    // progress callback are not used for it.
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
    // The container is larger than its plaintext, so a file within the limit can still be refused
    // here.
    if (container::sealedSize(size) > container::kMaxBytes) {
        throw StateException(kSealedAttachmentTooLarge);
    }
    api::throwIfCancelled(control);
    const QString output = newStagingFile(stagingFolder);
    try {
        const QString input = info.absoluteFilePath();
        // The worker has its own copies of the paths, key and callback, but the control is a bare
        // pointer and must outlive the run.
        auto pending = onWorker([input, output, key, size, control, progress] {
            return sealFile(input, output, key, size, control, progress);
        });
        const SealedFile sealed = co_await std::move(pending);
        api::throwIfCancelled(control);
        E2eeAttachmentSeal seal;
        // The upload draft describes the container, with a name derived from the key and the
        // container's size. The fields set after it describe the original: its name, kind,
        // plaintext size and plaintext digest.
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
            // openInto has closed its files by the time this catch runs, so the partial output can
            // be removed on the worker itself.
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
        // This also covers a cancellation noticed after the worker has succeeded. If the worker
        // already removed the file, the second removal just returns false.
        QFile::remove(output);
        throw;
    }
}

}  // namespace corvena::e2ee

/*
 * Downloads one stored object into a file, resuming from what an earlier attempt left in a ".part"
 * file beside the destination. Bytes already there are hashed on a worker thread, the rest is
 * asked for with a Range header, and the onHeaders and sink callbacks carry on the same hash and
 * byte count. Hash and count must describe exactly the bytes in the partial file, so they are
 * reset and advanced together. Only a file of the right length and SHA-256 is renamed to the
 * destination; an interrupted one stays for the next call.
 */
#include "core/api/media/media_file_download.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <stdexcept>

#include "core/api/api_exceptions.h"
#include "core/api/media/media_digest.h"
#include "core/api/media/storage_transfer.h"
#include "core/api/media/upload_control.h"
#include "core/base/errors.h"
#include "core/model/identifiers.h"

namespace corvena::api {

namespace {

using namespace std::chrono_literals;

const QString kInterrupted = QStringLiteral("下载中断，已保留进度，请重试");
const QString kTimedOut = QStringLiteral("下载超时，已保留进度，请重试");

bool isDownloadUrl(const StorageHosts& hosts, const QUrl& url) {
    // Media hosts and upload hosts both qualify. A query is let through, but user info and a
    // fragment are not.
    return url.isValid() && url.scheme() == u"https" &&
           (hosts.isAllowedMediaHost(url.host()) || hosts.isAllowedUploadHost(url.host())) &&
           url.userInfo().isEmpty() && !url.hasFragment() && hosts.allowsPort(url.port());
}

// As in the HTTP header, last is inclusive: the final 600 bytes of 1000 are first 400, last 999,
// total 1000.
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
};

std::optional<ContentRange> contentRange(const HttpResponse& head) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("bytes ([0-9]{1,18})-([0-9]{1,18})/([0-9]{1,18})")));
    const auto match =
        pattern.match(QString::fromLatin1(head.header("content-range").value_or(QByteArray())));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return ContentRange{match.captured(1).toLongLong(), match.captured(2).toLongLong(),
                        match.captured(3).toLongLong()};
}

// The SHA-256 state after the first `length` bytes of the file.
std::shared_ptr<Sha256Stream> hashPrefix(const QString& path, qint64 length) {
    auto hash = std::make_shared<Sha256Stream>();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 left = length;
    while (left > 0) {
        const qint64 read = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        // A read error or a file shorter than expected gives null, which the caller treats as
        // nothing to resume from.
        if (read <= 0) {
            return nullptr;
        }
        hash->add(buffer.constData(), read);
        left -= read;
    }
    return hash;
}

[[noreturn]] void refuse(const QString& message) {
    throw StateException(message.toStdString());
}

}  // namespace

MediaDownloadStatusException::MediaDownloadStatusException(int status)
    : StateException(QStringLiteral("附件下载失败（HTTP %1），可重试续传").arg(status).toStdString()),
      _status(status) {}

// The transfer is held by reference and the control by pointer, so both must outlive the returned
// task; the other parameters are copied into the coroutine.
QCoro::Task<> downloadMediaFile(StorageTransfer& transfer, StorageHosts hosts, MediaFileDownload download,
                                UploadControl* control, TransferProgress onProgress) {
    const QUrl url(download.url, QUrl::StrictMode);
    if (!isDownloadUrl(hosts, url)) {
        throw ApiException(502, QStringLiteral("无效媒体地址"));
    }
    const std::int64_t size = download.byteSize;
    if (size < 1 || size > kMaximumAttachmentFileBytes || !model::isSha256Hex(download.sha256) ||
        download.destination.isEmpty()) {
        throw std::invalid_argument(
            "a download needs a byte size of 1 byte to 1 GiB, a SHA-256 and a destination");
    }
    throwIfCancelled(control);
    const QString partialPath = download.destination + QStringLiteral(".part");
    if (!QDir().mkpath(QFileInfo(partialPath).absolutePath())) {
        throw StorageException("Cannot create the folder of " + partialPath.toStdString());
    }

    qint64 have = QFileInfo(partialPath).isFile() ? QFileInfo(partialPath).size() : 0;
    std::shared_ptr<Sha256Stream> hash;
    // A partial file longer than the object cannot be its beginning, so it is not hashed and the
    // download starts from zero. One of exactly the full size is hashed and then skips the request
    // altogether.
    if (have > 0 && have <= size) {
        QFuture<std::shared_ptr<Sha256Stream>> hashing = QtConcurrent::run(hashPrefix, partialPath, have);
        hash = co_await hashing;
    }
    if (!hash) {  // nothing usable to resume from
        have = 0;
        hash = std::make_shared<Sha256Stream>();
    }
    // Asked again because hashing a large partial file can take a while, and before any request
    // goes out.
    throwIfCancelled(control);

    QFile file(partialPath);
    // Stays at the offset that was requested, while onDisk follows the file and may drop back to 0
    // when the server sends the whole object.
    const qint64 resumeFrom = have;
    qint64 onDisk = have;
    try {
        if (resumeFrom < size) {
            HttpRequest request{"GET", hosts.connectable(url), {}, std::nullopt};
            if (resumeFrom > 0) {
                request.setHeader("range", "bytes=" + QByteArray::number(resumeFrom) + '-');
            }
            StorageExchangeOptions options;
            options.connectLimit = 20s;
            options.headersLimit = 30s;
            options.chunkLimit = 45s;
            options.control = control;
            // The file is opened only here, after the answer has been checked, so a refused status
            // or range leaves the earlier partial file as it was.
            options.onHeaders = [&file, &onDisk, &hash, resumeFrom, size](const HttpResponse& head) {
                // A 206 counts only if a range was asked for, and it must run from the requested
                // offset to the end. With 400 of 1000 bytes on disk, only "bytes 400-999/1000"
                // passes.
                if (head.statusCode == 206 && resumeFrom > 0) {
                    const auto range = contentRange(head);
                    if (!range || range->first != resumeFrom || range->last + 1 != size ||
                        range->total != size) {
                        refuse(kMediaFileBadRange);
                    }
                } else if (head.statusCode == 200) {
                    // The request's offset was not honoured, so count and hash start over. This
                    // has to precede the length check and the choice of open mode, which both
                    // depend on onDisk.
                    onDisk = 0;  // the whole object again
                    hash = std::make_shared<Sha256Stream>();
                } else {
                    throw MediaDownloadStatusException(head.statusCode);
                }
                // The header may be absent; the final size check then decides. When resuming at
                // 400 of 1000 it has to be 600, after a 200 it has to be 1000.
                if (const auto length = head.header("content-length");
                    length && length->toLongLong() != size - onDisk) {
                    refuse(kMediaFileSizeMismatch);
                }
                const QIODevice::OpenMode mode = onDisk > 0 ? QIODevice::WriteOnly | QIODevice::Append
                                                            : QIODevice::WriteOnly | QIODevice::Truncate;
                if (!file.open(mode)) {
                    throw StorageException("Cannot write " + file.fileName().toStdString());
                }
            };
            options.sink = [&file, &onDisk, &hash, size, onProgress](const QByteArray& chunk) {
                // Checked before writing, so the partial file never grows beyond the expected
                // size.
                if (onDisk + chunk.size() > size) {
                    refuse(kMediaFileOversized);
                }
                if (file.write(chunk) != chunk.size()) {
                    throw StorageException("Cannot write " + file.fileName().toStdString());
                }
                hash->add(chunk);
                onDisk += chunk.size();
                if (onProgress) {
                    onProgress(onDisk, size);
                }
            };
            auto fetching = transfer.exchange(std::move(request), StorageBody{}, std::move(options));
            co_await std::move(fetching);
            // Brings out errors in writing buffered data before the file is judged complete.
            if (!file.flush()) {
                throw StorageException("Cannot write " + file.fileName().toStdString());
            }
            file.close();
        }
        if (onDisk != size || hash->finishHex() != download.sha256) {
            // Whole but wrong bytes start over; a short file is resumed from its end.
            if (onDisk == size) {
                // Left in place, a full-sized file with wrong bytes would be hashed again by the
                // next call and fail without a new request.
                QFile::remove(partialPath);
            }
            refuse(kMediaFileDigestMismatch);
        }
    } catch (const StorageTransferException& failure) {
        // What arrived stays on disk for the next attempt.
        file.close();
        throw ApiTransportException(failure.kind() == StorageTransferException::Kind::timeout ? kTimedOut
                                                                                              : kInterrupted);
    } catch (...) {
        file.close();
        throw;
    }

    std::error_code error;
    // The UTF-16 form keeps non-ASCII paths intact on Windows. An existing file at the destination
    // is replaced, and the error_code overload reports failure without throwing.
    std::filesystem::rename(std::filesystem::path(partialPath.toStdU16String()),
                            std::filesystem::path(download.destination.toStdU16String()), error);
    if (error) {
        throw StorageException("Cannot move the download into " + download.destination.toStdString() + ": " +
                               error.message());
    }
    // Reports completion even when the partial file was already whole and the sink never ran.
    if (onProgress) {
        onProgress(size, size);
    }
}

}  // namespace corvena::api

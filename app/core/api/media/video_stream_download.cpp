/*
 * Downloads one video into a file and checks it on the way. The exchange calls onHeaders to judge
 * the answer's head, then the sink for each chunk, which counts, hashes and writes it; after the
 * exchange the total and the digest are compared. The callbacks share the file, hash and counter
 * through shared pointers, so these stay valid as long as the options do.
 */
#include "core/api/media/video_stream_download.h"

#include <QFile>

#include "core/api/api_exceptions.h"
#include "core/api/media/media_digest.h"
#include "core/api/media/storage_transfer.h"
#include "core/base/errors.h"

namespace corvena::api {

using namespace std::chrono_literals;

QCoro::Task<> downloadVideoStreamToFile(StorageTransfer& transfer, VideoStreamDownload download,
                                        TransferProgress onProgress) {
    auto file = std::make_shared<QFile>(download.path);
    // Truncating comes before the request, so earlier content is lost even if the download then
    // fails.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw StorageException(file->errorString().toStdString());
    }
    auto hash = std::make_shared<Sha256Stream>();
    auto received = std::make_shared<std::int64_t>(0);
    const std::int64_t expected = download.byteSize;

    StorageExchangeOptions options;
    options.connectLimit = 20s;
    options.headersLimit = 30s;
    options.chunkLimit = 45s;
    options.onHeaders = [expected](const HttpResponse& head) {
        if (head.statusCode != 200) {
            throw ApiException(head.statusCode,
                               QStringLiteral("视频下载失败（HTTP %1）").arg(head.statusCode));
        }
        // A missing content-length passes; the byte count then has to catch a wrong size.
        if (const auto declared = head.header("content-length")) {
            bool ok = false;
            const qint64 length = declared->trimmed().toLongLong(&ok);
            if (!ok || length != expected) {
                throw FormatException(kVideoSizeMismatch.toStdString());
            }
        }
    };
    options.sink = [file, hash, received, expected, onProgress](const QByteArray& chunk) {
        *received += chunk.size();
        // Checked before hashing and writing: with 1000 bytes expected and 990 received, a chunk
        // of 20 gives 1010 and throws, leaving 990 in the file.
        if (*received > expected) {
            throw FormatException(kVideoTooLong.toStdString());
        }
        hash->add(chunk);
        if (file->write(chunk) != chunk.size()) {
            throw StorageException(file->errorString().toStdString());
        }
        if (onProgress) {
            onProgress(*received, expected);
        }
    };
    HttpRequest request{"GET", download.url, download.headers, std::nullopt};
    auto exchanging = transfer.exchange(std::move(request), StorageBody{}, std::move(options));
    co_await std::move(exchanging);
    // Buffered bytes may fail to reach the disk only now, and close() returns no result to check.
    if (!file->flush()) {
        throw StorageException(file->errorString().toStdString());
    }
    file->close();
    if (*received != expected || hash->finishHex() != download.sha256.toLower()) {
        throw FormatException(kVideoIntegrity.toStdString());
    }
}

}  // namespace corvena::api

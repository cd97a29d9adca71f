#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QUrl>
#include <cstdint>

#include "core/api/http_client.h"
#include "core/api/media/attachment_file_transfer.h"

namespace corvena::api {

class StorageTransfer;

// One video fetched straight into a local file.
struct VideoStreamDownload {
    QUrl url;
    HeaderList headers;  // the caller decides whether credentials go along
    QString sha256;      // lower-case hex
    std::int64_t byteSize = 0;
    QString path;  // created or replaced
};

inline const QString kVideoSizeMismatch = QStringLiteral("视频响应大小不匹配");
inline const QString kVideoTooLong = QStringLiteral("视频响应超出声明大小");
inline const QString kVideoIntegrity = QStringLiteral("视频完整性校验失败");

// Streams the body into the file while hashing it, in one pass: redirects
// are not followed, 20 s to connect, 30 s for the answer's head, 45 s
// between chunks. A status other than 200 fails with ApiException of that
// status ("视频下载失败（HTTP <status>）"); a declared length other than the
// byte size with FormatException kVideoSizeMismatch before any body byte;
// one byte more than the byte size with kVideoTooLong as it arrives; a
// short body or another digest with kVideoIntegrity. Progress is
// (received, byte size). The file is the caller's to remove.
QCoro::Task<> downloadVideoStreamToFile(StorageTransfer& transfer, VideoStreamDownload download,
                                        TransferProgress onProgress = {});

}  // namespace corvena::api

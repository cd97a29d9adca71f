#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <cstdint>

#include "core/api/media/attachment_file_transfer.h"
#include "core/api/media/storage_hosts.h"
#include "core/base/errors.h"

namespace corvena::api {

class StorageTransfer;
class UploadControl;

// A stored object to fetch into a local file, with what its record says of it.
struct MediaFileDownload {
    QString url;          // https on a media host or an upload bucket
    QString destination;  // the file to create or replace
    std::int64_t byteSize = 0;
    QString sha256;  // lower-case hex
};

// The texts of a refused download, each a StateException the user reads as it stands.
inline const QString kMediaFileBadRange = QStringLiteral("附件续传范围无效，请重试");
inline const QString kMediaFileSizeMismatch = QStringLiteral("附件响应大小不符，请重试");
inline const QString kMediaFileOversized = QStringLiteral("附件响应超出大小");
inline const QString kMediaFileDigestMismatch = QStringLiteral("附件完整性校验失败，请重试");

// The store answered neither 200 nor a valid 206: "附件下载失败（HTTP <status>），可重试续传".
class MediaDownloadStatusException final : public StateException {
public:
    explicit MediaDownloadStatusException(int status);
    int status() const { return _status; }

private:
    int _status;
};

// Fetches the object into "<destination>.part" and renames it into place only
// when its length and SHA-256 (of the raw bytes: no decompression, no
// redirects) match the record. A failure keeps the partial file, and the next
// call for the same destination asks only for the rest with a range request;
// only a whole file with the wrong digest is discarded. Refusals are state
// errors with the texts above; a transfer that breaks off or times out is an
// ApiTransportException. The body is written as it arrives, never held whole.
// Progress is (bytes on disk, byte size). One download per destination at a time.
QCoro::Task<> downloadMediaFile(StorageTransfer& transfer, StorageHosts hosts, MediaFileDownload download,
                                UploadControl* control = nullptr, TransferProgress onProgress = {});

}  // namespace corvena::api

#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <functional>

#include "core/api/media/storage_hosts.h"
#include "core/base/json_reader.h"

namespace corvena::api {

class StorageTransfer;
class UploadControl;

// The headers of a presigned target, names in lower case.
using TargetHeaders = QList<QPair<QString, QString>>;
// (bytes done, bytes in all).
using TransferProgress = std::function<void(std::int64_t, std::int64_t)>;

inline constexpr std::int64_t kUploadPartBytes = 16777216;

// A target's "headers" object (values as text) with its "authorization"
// added when that is text.
TargetHeaders targetHeaders(const json::Json& target);

// One PUT of a whole file to a presigned target, streamed from disk. The
// target must be https on an upload host with a path under "/incoming/", the
// headers "authorization" and "x-cos-security-token" and a "content-length"
// equal to the size (StateException "上传凭证无效"), and no query ("上传分块地址无效").
// The file's length must equal the size ("附件文件大小已变化"); exactly the
// size is sent ("附件文件不完整"). A status outside 2xx gives ApiException
// "对象存储未接受文件（<status>），请重试". Progress is (bytes sent, size).
QCoro::Task<> uploadAttachmentFile(StorageTransfer& transfer, StorageHosts hosts, QString path,
                                   std::int64_t byteSize, QString uploadUrl, TargetHeaders headers,
                                   UploadControl* control, TransferProgress onProgress);

// One PUT of one 16 MiB part (the last may be shorter); answers the part's
// entity tag. The target is checked as above with the part's length, and its
// query must hold exactly "partNumber" (offset / 16 MiB + 1) and a non-empty
// "uploadId" ("上传分块地址无效"); the range must lie on a part boundary and
// within the file ("附件分块范围无效"). Progress is (bytes of this part sent, length).
QCoro::Task<QString> uploadAttachmentPart(StorageTransfer& transfer, StorageHosts hosts, QString path,
                                          std::int64_t offset, std::int64_t length, QString uploadUrl,
                                          TargetHeaders headers, UploadControl* control,
                                          TransferProgress onProgress);

}  // namespace corvena::api

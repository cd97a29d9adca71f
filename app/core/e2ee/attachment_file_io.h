#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <cstdint>
#include <functional>

#include "core/e2ee/e2ee_attachment_cipher.h"

namespace corvena::api {
class UploadControl;
}

namespace corvena::e2ee {

// Bytes of plaintext done and in all. Called on the worker thread, once per chunk.
using TransferProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Seals any draft for upload. An in-memory draft is sealed in memory; a file
// draft is streamed chunk by chunk into a new file in `stagingFolder`, which
// becomes the seal's upload draft and belongs to the caller. Refuses before
// anything is written: a missing file (StateException "文件不存在或不可读，请重新选择"),
// a size above 1073741824 or unlike the file's ("待加密附件大小已变化，请重新选择"),
// and a plaintext whose container would exceed 1073741824 bytes. Cancelling
// `control` stops the worker before its next chunk; every failure and
// cancellation (UploadCancelledException) leaves no staging file behind.
QCoro::Task<E2eeAttachmentSeal> sealE2eeAttachmentDraft(AttachmentDraft draft, QString key,
                                                        api::UploadControl* control, QString stagingFolder,
                                                        TransferProgress progress = {});

// Opens a downloaded container into a new file in `stagingFolder` and returns
// its path; the size and SHA-256 of the written file must match the
// descriptor. On failure or cancellation no output file remains and the
// container is left as it was.
QCoro::Task<QString> openE2eeAttachmentFile(QString containerPath, E2eeAttachmentKey descriptor,
                                            api::UploadControl* control, QString stagingFolder,
                                            TransferProgress progress = {});

// The content type of a file plaintext: as for memory, but QuickTime and WebM
// videos are told apart by the name.
QString _encryptedSourceContentType(const AttachmentDraft& draft, const QByteArray& first);

// The text of the refusal of a plaintext whose container would be too large.
inline constexpr const char* kSealedAttachmentTooLarge =
    "附件加密后将超过 1 GB 上限，无法发送，请压缩或拆分后重试";

}  // namespace corvena::e2ee

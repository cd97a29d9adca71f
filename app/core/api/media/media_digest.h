#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace corvena::api {

class UploadControl;

// SHA-256 fed chunk by chunk, for bodies that never sit in memory whole.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(const char* data, qint64 size);
    void add(const QByteArray& data) { add(data.constData(), data.size()); }
    // Lower-case hex; the stream cannot be fed afterwards.
    QString finishHex();

private:
    struct Context;
    std::unique_ptr<Context> _context;
};

inline constexpr std::int64_t kMaximumAttachmentFileBytes = 1073741824;

// The lower-case hex SHA-256 of a file, read as a stream on a worker thread.
// A missing file gives StateException "暂存文件或目录不存在，请重新选择附件",
// something other than a regular file (a folder, a named pipe)
// "文件不存在或不可读，请重新选择", without being opened.
// The size must be 1 to 1 GiB and the file's length, else StateException
// "附件文件大小已变化，请重新选择"; a file that grows while it is read gives
// "附件文件大小已变化", one that shrinks "附件文件不完整". The control is
// checked per chunk and at the end (UploadCancelledException).
QCoro::Task<QString> attachmentFileDigest(QString path, std::int64_t byteSize,
                                          UploadControl* control = nullptr);

// Whether the lower-case hex SHA-256 of the bytes is exactly `sha256`;
// buffers of 64 KiB or more are hashed on a worker thread.
QCoro::Task<bool> mediaDigestMatches(QByteArray bytes, QString sha256);

}  // namespace corvena::api

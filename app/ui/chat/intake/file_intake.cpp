/*
 * Turns file paths and clipboard data into attachment drafts, checking them on the way. Files with
 * a picture's extension are read into memory and, unless named as GIFs, re-encoded as PNG; other
 * files are only measured and keep their path. A path runs through fileDraft(), which opens it and
 * then either reads or records it, while clipboard pictures run through clipboardImage(). A failed
 * check throws, so callers get a complete list or an exception, and open descriptors close as the
 * stack unwinds.
 */
#include "ui/chat/intake/file_intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>
#include <cerrno>
#include <cmath>

#include "core/media/file_errors.h"

namespace corvena::media {
namespace {

using repository::AttachmentDraft;

// Never returning lets callers such as normalizedImage() end on a refusal without a return value.
[[noreturn]] void refuse(const QString& text) {
    throw IntakeRefused(text.toStdString());
}

// Closes the descriptor it holds.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    // Two copies would close the same number twice, and the second close could hit a file opened
    // since.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

// One opened file and what fstat said about it, so that the size checked
// and the bytes read come from the same file.
struct OpenedFile {
    std::unique_ptr<FileDescriptor> fd;
    std::int64_t size = 0;
};

// Folders have a text of their own; pipes, sockets and devices get the
// text of any path that is no regular file.
void refuseUnlessRegular(const struct stat& info, const QString& name) {
    if (S_ISDIR(info.st_mode)) {
        refuse(name + QStringLiteral(" 是文件夹，请选择文件"));
    }
    if (!S_ISREG(info.st_mode)) {
        refuse(QStringLiteral("文件不存在或不可读，请重新选择"));
    }
}

OpenedFile openForReading(const QString& path, const QString& name) {
    const QByteArray native = QFile::encodeName(path);
    // What the path is comes first: opening a named pipe waits for a writer,
    // and opening a device may do something.
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        refuse(readErrorText(name, errno));
    }
    refuseUnlessRegular(info, name);
    // Without blocking, in case a pipe took the file's place in between.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        refuse(readErrorText(name, errno));
    }
    // Owned before fstat runs, so a refusal below closes the descriptor.
    OpenedFile opened{std::make_unique<FileDescriptor>(fd), 0};
    if (::fstat(fd, &info) != 0) {
        refuse(readErrorText(name, errno));
    }
    // The same test again, now on what was really opened; the path may have been given to
    // something else since stat.
    refuseUnlessRegular(info, name);
    opened.size = info.st_size;
    return opened;
}

QByteArray readBounded(const OpenedFile& file, const QString& name) {
    if (file.size <= 0) {
        refuse(name + QStringLiteral(" 是空文件"));
    }
    if (file.size > kMaxImageBytes) {
        refuse(name + QStringLiteral(" 超过 10 MB，请选择更小的文件"));
    }
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(file.size) + 1);  // one more shows a file that grew
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got =
            ::read(file.fd->get(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            refuse(readErrorText(name, errno));
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    // For a measured size of 100 the buffer holds 101: reading 101 bytes means the file grew, 90
    // that it shrank, and both throw IntakeChanged.
    if (filled != file.size) {
        throw IntakeChanged((name + QStringLiteral(" 读取时发生变化，请重新选择")).toStdString());
    }
    bytes.truncate(filled);
    return bytes;
}

// The first frame as PNG, or empty bytes when it does not decode.
QByteArray encodePng(const QByteArray& source) {
    QBuffer input;
    input.setData(source);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    // Applies the orientation stored in the source to the pixels, so the PNG comes out upright
    // without that metadata.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    if (!image.save(&output, "PNG")) {
        return {};
    }
    return png;
}

AttachmentDraft fileBacked(const QString& name, const QString& kind, const QString& path, std::int64_t size) {
    AttachmentDraft draft;
    draft.name = name;
    draft.kind = kind;
    draft.path = path;
    draft.byteSize = size;
    return draft;
}

AttachmentDraft normalizedImage(std::int64_t size, const QByteArray& bytes, const QString& name,
                                const QString& path) {
    AttachmentDraft draft;
    draft.kind = QStringLiteral("image");
    // Decided by the name alone; the bytes go out as read, within the limit readBounded() has
    // checked.
    if (name.toLower().endsWith(QStringLiteral(".gif"))) {
        // Animated images keep every frame.
        draft.name = name;
        draft.bytes = bytes;
        return draft;
    }
    const QByteArray png = encodePng(bytes);
    // PNG can take more room than the source, so a JPEG under 10 MiB may end up over it. Such a
    // picture, or one that does not decode, is sent as a plain file by path.
    if (!png.isEmpty() && png.size() <= kMaxImageBytes) {
        draft.name = pngName(name);
        draft.bytes = png;
        return draft;
    }
    if (!path.isEmpty()) {
        return fileBacked(name, QStringLiteral("file"), path, size);
    }
    refuse(name + QStringLiteral(" 图片格式无法转换，请作为文件发送"));
}

AttachmentDraft fileDraft(const QString& path) {
    const QString name = nameFromPath(path);
    const QString kind = kindForName(name);
    const OpenedFile file = openForReading(path, name);
    if (kind == u"image") {
        const QByteArray bytes = readBounded(file, name);
        return normalizedImage(bytes.size(), bytes, name, path);
    }
    // Sizes from 1 byte up to and including 1 GiB pass; the content is not read here.
    if (file.size < 1) {
        refuse(name + QStringLiteral(" 是空文件"));
    }
    if (file.size > kMaxFileBytes) {
        refuse(name + QStringLiteral(" 超过单文件大小限制"));
    }
    return fileBacked(name, kind, path, file.size);
}

AttachmentDraft clipboardImage(QByteArray bytes, qint64 nowMs) {
    // Bytes that already start as a PNG skip conversion, and with it the 64 MiB source limit; the
    // 10 MiB limit below holds for both routes.
    if (!hasPngSignature(bytes)) {
        if (bytes.size() > kMaxClipboardSourceBytes) {
            refuse(QStringLiteral("剪贴板图片过大，请缩小选区后重试"));
        }
        bytes = encodePng(bytes);
        // Bytes that are no picture are never passed on as a PNG.
        if (bytes.isEmpty()) {
            refuse(QStringLiteral("剪贴板内容不是可识别的图片，请重新复制"));
        }
    }
    if (bytes.size() > kMaxImageBytes) {
        refuse(QStringLiteral("剪贴板图片超过 10 MB"));
    }
    AttachmentDraft draft;
    draft.name = QStringLiteral("clipboard-%1.png").arg(nowMs);
    draft.kind = QStringLiteral("image");
    draft.bytes = std::move(bytes);
    return draft;
}

}  // namespace

QString kindForName(const QString& name) {
    static const QRegularExpression image(
        QStringLiteral("\\.(png|jpe?g|gif|webp|bmp|heic|heif|tiff?|avif|ico|cur)$"));
    static const QRegularExpression video(QStringLiteral("\\.(mp4|m4v|mov|webm|avi|mkv)$"));
    // Only the end of the lowercased name counts: "photo.JPG" is an image, "a.png.zip" a file.
    const QString lower = name.toLower();
    if (image.match(lower).hasMatch()) {
        return QStringLiteral("image");
    }
    if (video.match(lower).hasMatch()) {
        return QStringLiteral("video");
    }
    return QStringLiteral("file");
}

QString pngName(const QString& name) {
    // Needs at least one character after the last dot: "a.b.jpg" becomes "a.b.png", while "photo."
    // stays as it is.
    static const QRegularExpression extension(QStringLiteral("\\.[^.]+$"));
    QString result = name;
    return result.replace(extension, QStringLiteral(".png"));
}

QString nameFromPath(const QString& path) {
    QString plain = path;
    const QUrl url(path);
    if (url.isValid() && url.isLocalFile()) {
        plain = url.toLocalFile();
    }
    // Both kinds of slash separate, and empty parts drop out: "C:\docs\a.txt" gives "a.txt" and
    // "/a/b/" gives "b".
    const QStringList segments =
        plain.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QStringLiteral("attachment") : segments.last();
}

QString sizeLabel(std::int64_t bytes) {
    if (bytes >= 1'073'741'824) {
        return QString::number(static_cast<double>(bytes) / 1'073'741'824.0, 'f', 1) + QStringLiteral(" GB");
    }
    if (bytes >= 1'048'576) {
        return QString::number(static_cast<double>(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
    }
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    // Adding 1023 rounds up: 1025 bytes give 2048 / 1024 = 2 KB, and 1,048,575 bytes still read
    // "1024 KB", just under the switch to MB.
    return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

QString sanitizedFileName(const QString& name) {
    QString base = nameFromPath(name);
    static const QRegularExpression reserved(QStringLiteral("[<>:\"/\\\\|?*\\x00-\\x1f]"));
    base.replace(reserved, QStringLiteral("_"));
    base = base.trimmed();
    // Leading dots go, so the proposed name is not a hidden file on Unix; a name of dots only ends
    // up empty and becomes "attachment".
    while (base.startsWith(u'.')) {
        base.remove(0, 1);
    }
    return base.isEmpty() ? QStringLiteral("attachment") : base;
}

bool hasPngSignature(const QByteArray& bytes) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return bytes.size() >= 8 && bytes.startsWith(signature);
}

std::vector<AttachmentDraft> readDropItems(const QStringList& paths) {
    std::vector<AttachmentDraft> drafts;
    drafts.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        drafts.push_back(fileDraft(path));
    }
    return drafts;
}

std::vector<AttachmentDraft> readClipboardAttachments(const QMimeData& data, qint64 nowMs) {
    QStringList files;
    for (const QUrl& url : data.urls()) {
        // Web addresses are passed over, so a clipboard holding only those goes on to the picture
        // formats.
        if (url.isLocalFile()) {
            files.append(url.toLocalFile());
        }
    }
    if (!files.isEmpty()) {
        // A file that fails its checks throws from here; the picture formats below are not tried
        // in its place.
        std::vector<AttachmentDraft> drafts = readDropItems(files);
        if (!drafts.empty()) {
            return drafts;
        }
    }
    // The raw bytes first, so that a copied PNG stays as it was; then any
    // other picture format the clipboard offers.
    if (data.hasFormat(QStringLiteral("image/png"))) {
        QByteArray bytes = data.data(QStringLiteral("image/png"));
        if (!bytes.isEmpty()) {
            return {clipboardImage(std::move(bytes), nowMs)};
        }
    }
    for (const QString& format : data.formats()) {
        if (format.startsWith(QStringLiteral("image/"))) {
            QByteArray bytes = data.data(format);
            if (!bytes.isEmpty()) {
                // The first format with any bytes settles it: if those do not decode,
                // clipboardImage() throws and later formats are not tried.
                return {clipboardImage(std::move(bytes), nowMs)};
            }
        }
    }
    if (data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull()) {
            QByteArray png;
            QBuffer output(&png);
            output.open(QIODevice::WriteOnly);
            image.save(&output, "PNG");
            if (!png.isEmpty()) {
                return {clipboardImage(std::move(png), nowMs)};
            }
        }
    }
    return {};
}

}  // namespace corvena::media

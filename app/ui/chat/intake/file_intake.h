#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/media/file_errors.h"
#include "core/model/attachment_draft.h"

class QMimeData;

namespace corvena::media {

// A file or clipboard content refused by the intake's checks. The message
// is meant for the user ("a.pdf 是空文件") and is shown as it reads.
class IntakeRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A file that changed between measuring and reading it.
class IntakeChanged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::int64_t kMaxImageBytes = 10'485'760;            // 10 MiB
inline constexpr std::int64_t kMaxFileBytes = 1'073'741'824;          // 1 GiB
inline constexpr std::int64_t kMaxClipboardSourceBytes = 67'108'864;  // 64 MiB before conversion

// "image", "video" or "file", by the name's extension.
QString kindForName(const QString& name);
// The name with its last extension replaced by ".png" (a name without a dot stays).
QString pngName(const QString& name);
// The last segment of a path or file URL ("attachment" when nothing is left).
QString nameFromPath(const QString& path);
// "1023 B", "2 KB" (rounded up), "1.5 MB", "1.0 GB".
QString sizeLabel(std::int64_t bytes);
// A base name a save dialog may propose: no folders, no reserved characters.
QString sanitizedFileName(const QString& name);
bool hasPngSignature(const QByteArray& bytes);

// Turns files dropped on a chat or copied to the clipboard into drafts, in
// their order. Images are read (at most 10 MiB) and re-encoded as PNG unless
// they are GIFs; every other file travels by path. The first file that fails
// its checks fails the whole call with IntakeRefused (or IntakeChanged).
std::vector<repository::AttachmentDraft> readDropItems(const QStringList& paths);

// The clipboard's attachments: its local files, else one image as
// "clipboard-<ms>.png", else nothing (text only). `nowMs` names the image.
std::vector<repository::AttachmentDraft> readClipboardAttachments(const QMimeData& data, qint64 nowMs);

}  // namespace corvena::media

#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace corvena::repository {

// A file the user picked, pasted or recorded, before it is uploaded: either
// its bytes or a path to it. Never changed once made.
struct AttachmentDraft {
    QString name;
    QString kind;  // "image", "video", "audio", "file" or "sticker"
    std::optional<QByteArray> bytes;
    std::optional<QString> path;
    // When absent the length of `bytes` counts.
    std::optional<std::int64_t> byteSize;
    std::optional<std::int64_t> durationSeconds;
    std::optional<std::int64_t> videoCoverMs;
    // The draft before it was edited.
    std::shared_ptr<const AttachmentDraft> original;

    std::int64_t size() const { return byteSize ? *byteSize : (bytes ? bytes->size() : 0); }
};

}  // namespace corvena::repository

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

    // A copy of this draft as the edit of `edited`: its `original` is the
    // first draft of the chain of edits. std::invalid_argument
    // "媒体编辑不能改变附件类型" when the kinds differ.
    AttachmentDraft withOriginal(const AttachmentDraft& edited) const;
    // A copy with the video's cover frame at `coverMs`.
    AttachmentDraft withVideoCover(std::int64_t coverMs) const;

private:
    // The same content in its form: in memory, or file-backed with the size and no bytes.
    AttachmentDraft sameForm() const;
};

}  // namespace corvena::repository

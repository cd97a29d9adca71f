#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "core/model/record_fields.h"

namespace corvena::model {

// The descriptor of one sealed attachment inside an encrypted message: the key
// and the plaintext file it opens to, then the sealed object in storage.
class E2eeAttachmentKey {
public:
    struct Fields {
        QString key;
        std::int64_t chunkCount = 0;
        QString name;
        QString kind;
        QString contentType;
        QString sha256;
        std::int64_t byteSize = 0;
        QString transportName;
        QString transportContentType;
        QString transportSha256;
        std::int64_t transportByteSize = 0;
        std::optional<QString> thumbnailBase64;

        bool operator==(const Fields&) const = default;
    };

    explicit E2eeAttachmentKey(Fields fields) : _f(std::move(fields)) {}

    // Throws FormatException "Invalid encrypted attachment field" (wrong type or
    // length of a text) or "Invalid encrypted attachment" (pattern, range, kind).
    static E2eeAttachmentKey fromJson(const Json& json);
    Json toJson() const;

    const QString& key() const { return _f.key; }
    std::int64_t chunkCount() const { return _f.chunkCount; }
    const QString& name() const { return _f.name; }
    const QString& kind() const { return _f.kind; }
    const QString& contentType() const { return _f.contentType; }
    const QString& sha256() const { return _f.sha256; }
    std::int64_t byteSize() const { return _f.byteSize; }
    const QString& transportName() const { return _f.transportName; }
    const QString& transportContentType() const { return _f.transportContentType; }
    const QString& transportSha256() const { return _f.transportSha256; }
    std::int64_t transportByteSize() const { return _f.transportByteSize; }
    const std::optional<QString>& thumbnailBase64() const { return _f.thumbnailBase64; }

    bool operator==(const E2eeAttachmentKey&) const = default;

private:
    Fields _f;
};

// The five attachment kinds: "image", "video", "audio", "file", "sticker".
bool isAttachmentKind(const QString& kind);

}  // namespace corvena::model

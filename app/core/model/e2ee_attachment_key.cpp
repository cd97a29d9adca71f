/*
 * Converts the descriptor of a sealed attachment between JSON and its typed form. Reading is the
 * strict direction: each required value passes a length or range helper, and the key, hashes and
 * kind also pass a format check before the object is built. Writing repeats no checks, so a
 * descriptor built directly from Fields is written as it stands.
 */
#include "core/model/e2ee_attachment_key.h"

#include "core/base/text_length.h"
#include "core/model/identifiers.h"

namespace corvena::model {

namespace {

constexpr const char* kInvalidField = "Invalid encrypted attachment field";
constexpr const char* kInvalid = "Invalid encrypted attachment";
constexpr std::int64_t kMaxBytes = 1073741824;
constexpr qsizetype kMaxThumbnailChars = 131072;

// Length counts UTF-16 units, so a character outside the basic plane uses two. An absent key and
// an empty text fail with the same message, which the caller chooses.
QString boundedText(const Json& json, const char* key, qsizetype maxUnits, const char* message) {
    const auto it = json.find(key);
    const auto value = it == json.end() ? std::nullopt : textOf(&*it);
    require(value.has_value(), message);
    const qsizetype units = text::utf16Units(*value);
    require(units >= 1 && units <= maxUnits, message);
    return *value;
}

// The lower bound is 1 for chunk counts and sizes alike, so an empty file is refused.
std::int64_t boundedInteger(const Json& json, const char* key, std::int64_t max) {
    const auto it = json.find(key);
    const auto value = it == json.end() ? std::nullopt : integerOf(&*it);
    require(value.has_value() && *value >= 1 && *value <= max, kInvalid);
    return *value;
}

}  // namespace

bool isAttachmentKind(const QString& kind) {
    return kind == u"image" || kind == u"video" || kind == u"audio" || kind == u"file" || kind == u"sticker";
}

E2eeAttachmentKey E2eeAttachmentKey::fromJson(const Json& json) {
    RecordFields fields(json, "E2eeAttachmentKey");
    Fields f;
    // The order decides which error a doubly malformed record reports: a bad key pattern is found
    // before an empty name, but after an empty kind.
    f.key = boundedText(json, "key", 128, kInvalidField);
    f.sha256 = boundedText(json, "sha256", 64, kInvalidField);
    f.transportSha256 = boundedText(json, "transportSha256", 64, kInvalidField);
    f.kind = boundedText(json, "kind", 16, kInvalidField);

    static const QRegularExpression keyPattern = wholeTextPattern(QStringLiteral("[A-Za-z0-9_-]{43}"));
    // The length limit above admits up to 128 units; this narrows the key to exactly 43.
    require(fullMatch(keyPattern, f.key), kInvalid);
    f.chunkCount = boundedInteger(json, "chunkCount", 8192);
    f.byteSize = boundedInteger(json, "byteSize", kMaxBytes);
    f.transportByteSize = boundedInteger(json, "transportByteSize", kMaxBytes);
    require(isSha256Hex(f.sha256) && isSha256Hex(f.transportSha256), kInvalid);
    require(isAttachmentKind(f.kind), kInvalid);
    if (const Json* thumbnail = fields.find("thumbnailBase64")) {
        const auto value = textOf(thumbnail);
        static const QRegularExpression base64 = wholeTextPattern(QStringLiteral("[A-Za-z0-9+/]*={0,2}"));
        // The limit counts encoded characters, not image bytes: 131072 characters decode to at
        // most 98304 bytes. It is tested before the pattern, so longer text is not scanned.
        require(value && value->size() <= kMaxThumbnailChars && fullMatch(base64, *value), kInvalid);
        f.thumbnailBase64 = value;
    }

    f.name = boundedText(json, "name", 180, kInvalidField);
    f.transportName = boundedText(json, "transportName", 180, kInvalidField);
    f.contentType = boundedText(json, "contentType", 255, kInvalidField);
    f.transportContentType = boundedText(json, "transportContentType", 255, kInvalidField);
    return E2eeAttachmentKey(std::move(f));
}

Json E2eeAttachmentKey::toJson() const {
    Json json = Json::object();
    json["key"] = toUtf8(_f.key);
    json["chunkCount"] = _f.chunkCount;
    json["name"] = toUtf8(_f.name);
    json["kind"] = toUtf8(_f.kind);
    json["contentType"] = toUtf8(_f.contentType);
    json["byteSize"] = _f.byteSize;
    json["sha256"] = toUtf8(_f.sha256);
    json["transportName"] = toUtf8(_f.transportName);
    json["transportContentType"] = toUtf8(_f.transportContentType);
    json["transportByteSize"] = _f.transportByteSize;
    json["transportSha256"] = toUtf8(_f.transportSha256);
    // Without a thumbnail the key is left out instead of being written as null.
    if (_f.thumbnailBase64) {
        json["thumbnailBase64"] = toUtf8(*_f.thumbnailBase64);
    }
    return json;
}

}  // namespace corvena::model

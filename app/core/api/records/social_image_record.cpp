#include "core/api/records/social_image_record.h"

#include "core/base/text_length.h"
#include "core/model/identifiers.h"
#include "core/model/record_fields.h"

namespace corvena::api {

namespace {

constexpr const char* kInvalid = "Invalid social image";
constexpr std::int64_t kMaxImageBytes = 10485760;
constexpr std::int64_t kMaxVideoBytes = 1073741824;

std::optional<model::Json> objectMember(const model::RecordFields& fields, std::string_view key) {
    const model::Json* value = fields.find(key);
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;  // anything but an object is dropped, not refused
    }
    return *value;
}

}  // namespace

model::SocialImage readSocialImage(const model::Json& json, const model::MediaHostRules& hosts) {
    using model::require;
    const model::RecordFields fields(json, "SocialImage");
    model::SocialImage image;
    image.id = fields.text("id");
    image.purpose = fields.text("purpose");
    image.contentType = fields.text("contentType");
    image.byteSize = fields.integer("byteSize");
    image.sha256 = fields.text("sha256");
    image.name = fields.text("name");
    const std::optional<QString> downloadUrl = fields.optionalText("downloadUrl");
    image.asset = objectMember(fields, "asset");
    const bool unavailable =
        image.asset && image.asset->value("availability", model::Json()) == "unavailable";

    require(model::isSocialUuid(image.id), kInvalid);
    static const QStringList purposes = {QStringLiteral("avatar"), QStringLiteral("background"),
                                         QStringLiteral("post")};
    require(purposes.contains(image.purpose), kInvalid);
    static const QStringList contentTypes = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                             QStringLiteral("image/gif"), QStringLiteral("video/mp4")};
    require(contentTypes.contains(image.contentType), kInvalid);
    const bool video = image.contentType.startsWith(u"video/");
    require(image.byteSize >= 1 && image.byteSize <= (video ? kMaxVideoBytes : kMaxImageBytes), kInvalid);
    if (video) {
        require(image.purpose == u"post", kInvalid);
        require(unavailable || downloadUrl.has_value(), kInvalid);
    }
    const std::optional<QString> posterUrl = fields.optionalText("posterUrl");
    if (fields.has("posterUrl")) {
        if (!posterUrl) {
            fields.typeError("posterUrl", "text");
        }
        require(model::isCosMediaUrl(posterUrl, hosts), kInvalid);
    }
    if (downloadUrl) {
        require(model::isCosMediaUrl(downloadUrl, hosts), kInvalid);
    }
    require(model::isSha256Hex(image.sha256), kInvalid);
    const qsizetype nameLength = text::utf16Units(image.name);
    require(nameLength >= 1 && nameLength <= 180, kInvalid);

    image.downloadUrl = downloadUrl.value_or(QString());
    image.posterUrl = posterUrl;
    image.metadata = objectMember(fields, "metadata");
    return image;
}

}  // namespace corvena::api

/*
 * Reads a SocialImage from the server's JSON and writes it back. fromJson first pulls members
 * through RecordFields, which settles their JSON kinds, then tests each rule with require, and
 * fills the optional parts last. The asset object is read early because it decides whether a video
 * may come without a download address, and isAvailable later asks it the same question through
 * marksUnavailable.
 */
#include "core/model/social_image.h"

#include <QStringList>

#include "core/base/text_length.h"
#include "core/model/identifiers.h"

namespace corvena::model {

namespace {

constexpr const char* kInvalid = "Invalid social image";

// Anything but an object is dropped, not refused.
std::optional<Json> objectMember(const RecordFields& fields, std::string_view key) {
    const Json* value = fields.find(key);
    // A text or list here gives no value, so the image itself still loads without that member.
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    return *value;
}

bool marksUnavailable(const std::optional<Json>& asset) {
    // A missing availability falls back to a JSON null, which differs from the text, so such an
    // asset counts as available.
    return asset && asset->value("availability", Json()) == "unavailable";
}

}  // namespace

SocialImage SocialImage::fromJson(const Json& json, const MediaHostRules& hosts) {
    const RecordFields fields(json, "SocialImage");
    SocialImage image;
    image.id = fields.text("id");
    image.purpose = fields.text("purpose");
    image.contentType = fields.text("contentType");
    image.byteSize = fields.integer("byteSize");
    image.sha256 = fields.text("sha256");
    image.name = fields.text("name");
    const std::optional<QString> downloadUrl = fields.optionalText("downloadUrl");
    image.asset = objectMember(fields, "asset");

    require(isSocialUuid(image.id), kInvalid);
    static const QStringList purposes = {QStringLiteral("avatar"), QStringLiteral("background"),
                                         QStringLiteral("post")};
    require(purposes.contains(image.purpose), kInvalid);
    static const QStringList contentTypes = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                             QStringLiteral("image/gif"), QStringLiteral("video/mp4")};
    require(contentTypes.contains(image.contentType), kInvalid);
    const bool video = image.isVideo();
    // The limit follows the content type, so isVideo must be asked after the type is checked:
    // 20971520 bytes fail as image/png but pass as video/mp4.
    require(image.byteSize >= 1 && image.byteSize <= (video ? kMaxVideoBytes : kMaxImageBytes), kInvalid);
    if (video) {
        require(image.purpose == u"post", kInvalid);
        // Only a video must have a download address, and one whose asset is marked unavailable is
        // excused; an image may lack it.
        require(marksUnavailable(image.asset) || downloadUrl.has_value(), kInvalid);
    }
    // Null counts as absent; any other non-text is a type error.
    const std::optional<QString> posterUrl = fields.optionalText("posterUrl");
    if (posterUrl) {
        require(isCosMediaUrl(posterUrl, hosts), kInvalid);
    }
    if (downloadUrl) {
        require(isCosMediaUrl(downloadUrl, hosts), kInvalid);
    }
    require(isSha256Hex(image.sha256), kInvalid);
    const qsizetype nameLength = text::utf16Units(image.name);
    require(nameLength >= 1 && nameLength <= kMaxNameLength, kInvalid);

    // An absent address becomes an empty text, and toJson leaves the member out again when it is
    // empty.
    image.downloadUrl = downloadUrl.value_or(QString());
    image.posterUrl = posterUrl;
    image.metadata = objectMember(fields, "metadata");
    return image;
}

Json SocialImage::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["purpose"] = jsonText(purpose);
    json["name"] = jsonText(name);
    json["contentType"] = jsonText(contentType);
    json["byteSize"] = byteSize;
    json["sha256"] = jsonText(sha256);
    if (!downloadUrl.isEmpty()) {
        json["downloadUrl"] = jsonText(downloadUrl);
    }
    if (posterUrl) {
        json["posterUrl"] = jsonText(*posterUrl);
    }
    if (metadata) {
        json["metadata"] = *metadata;
    }
    if (asset) {
        json["asset"] = *asset;
    }
    return json;
}

bool SocialImage::isAvailable() const {
    return !marksUnavailable(asset);
}

}  // namespace corvena::model

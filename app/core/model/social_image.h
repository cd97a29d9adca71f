#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "core/model/cos_media_url.h"
#include "core/model/record_fields.h"

namespace corvena::model {

// One file of the service's social media store: a post's image or video, or
// a profile's avatar or background picture. fromJson is the one way in from
// the server's JSON; it refuses a record that breaks any rule instead of
// repairing it. toJson writes the form fromJson reads back unchanged (the
// repository keeps upload receipts in it).
struct SocialImage {
    static constexpr std::int64_t kMaxImageBytes = 10485760;    // 10 MiB
    static constexpr std::int64_t kMaxVideoBytes = 1073741824;  // 1 GiB
    static constexpr qsizetype kMaxNameLength = 180;            // UTF-16 code units

    QString id;
    QString purpose;  // "avatar", "background" or "post"
    QString name;
    QString contentType;  // "image/png", "image/jpeg", "image/gif" or "video/mp4"
    QString sha256;
    QString downloadUrl;  // empty: none
    std::optional<QString> posterUrl;
    std::optional<Json> metadata;  // objects only; other JSON values are dropped
    std::optional<Json> asset;
    std::int64_t byteSize = 0;

    // A missing member or one of the wrong JSON kind (a fractional byteSize,
    // a number for a text) throws TypeException before any rule is looked
    // at; every broken rule throws FormatException "Invalid social image".
    static SocialImage fromJson(const Json& json, const MediaHostRules& hosts);
    Json toJson() const;

    bool isVideo() const { return contentType.startsWith(u"video/"); }
    // False only when the asset says "availability": "unavailable".
    bool isAvailable() const;
    // The service's route of the file's bytes.
    QString path() const { return QStringLiteral("/v1/media/images/") + id + QStringLiteral("/content"); }

    bool operator==(const SocialImage&) const = default;
};

}  // namespace corvena::model

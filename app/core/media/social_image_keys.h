#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "core/model/cos_media_url.h"

namespace corvena::media {

// The memory and disk key of a social image or avatar: differently signed
// links to one stored object share "<url up to the query>?", the service's
// image route shares its path on any origin, anything else is its own key.
QString socialImageKey(const QString& url, const model::MediaHostRules& hosts);

// Whether the text parses as a URL that carries a query.
bool hasQuery(const QString& url);

// An avatar on disk: the 32-byte SHA-256 of the image, then the image, so a
// damaged file shows without asking the server.
constexpr qsizetype kAvatarDigestBytes = 32;
QByteArray avatarRecord(const QByteArray& image);
// The image of a record; none for a record too short or whose digest does
// not match the rest.
std::optional<QByteArray> avatarRecordImage(const QByteArray& record);

}  // namespace corvena::media

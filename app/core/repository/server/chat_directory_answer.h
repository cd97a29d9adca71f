#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "core/base/json_reader.h"

namespace corvena::repository::server {

// The new-chat dialog's directory answer as the screens read it: always
// {"users": {"items", "nextCursor"}, "groups": {"items", "nextCursor"}},
// only object rows, each avatar URL normalised. Every user row's avatar is
// handed to `rememberUser`; the cursors pass as the server sent them.
json::Json chatDirectoryAnswer(
    const json::Json& answer,
    const std::function<std::optional<QString>(const std::optional<QString>&)>& normalizeAvatar,
    const std::function<void(const QString& userId, const std::optional<QString>& avatarUrl)>& rememberUser);

}  // namespace corvena::repository::server

/*
 * Rebuilds a directory answer into a fixed shape, so that readers can rely on both sections and
 * their keys being there. Each section starts with an empty item list and a null cursor, and only
 * well-formed parts of the answer replace those defaults. The input stays unchanged, because a row
 * is copied before its avatar is rewritten.
 */
#include "core/repository/server/chat_directory_answer.h"

namespace corvena::repository::server {

namespace {

using json::Json;

// A missing key and a value of another type both give no text, so a numeric id counts as no id.
std::optional<QString> textAt(const Json& row, const char* key) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

Json chatDirectoryAnswer(
    const Json& answer,
    const std::function<std::optional<QString>(const std::optional<QString>&)>& normalizeAvatar,
    const std::function<void(const QString&, const std::optional<QString>&)>& rememberUser) {
    Json shaped = Json::object();
    for (const char* name : {"users", "groups"}) {
        const bool users = std::string_view(name) == "users";
        Json section = Json::object();
        Json items = Json::array();
        Json cursor = nullptr;
        const auto found = answer.is_object() ? answer.find(name) : answer.end();
        if (answer.is_object() && found != answer.end() && found->is_object()) {
            if (const auto rows = found->find("items"); rows != found->end() && rows->is_array()) {
                for (const Json& row : *rows) {
                    if (!row.is_object()) {
                        continue;
                    }
                    Json copy = row;
                    // A row without an avatar still goes through the callback. No result becomes
                    // an explicit null, so the key is present in each copied row.
                    const auto avatar = normalizeAvatar(textAt(row, "avatarUrl"));
                    copy["avatarUrl"] = avatar ? Json(avatar->toStdString()) : Json(nullptr);
                    if (const auto id = textAt(row, "id"); users && id && !id->isEmpty()) {
                        rememberUser(*id, avatar);
                    }
                    items.push_back(std::move(copy));
                }
            }
            if (const auto next = found->find("nextCursor"); next != found->end()) {
                cursor = *next;
            }
        }
        section["items"] = std::move(items);
        section["nextCursor"] = std::move(cursor);
        shaped[name] = std::move(section);
    }
    return shaped;
}

}  // namespace corvena::repository::server

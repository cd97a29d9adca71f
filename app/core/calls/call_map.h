#pragma once

#include <QString>
#include <optional>

#include "core/api/api_values.h"
#include "core/model/record_fields.h"

// Reading the server's call maps as they came: a missing key, a null or a
// value of another type reads as absent.
namespace corvena::calls::map {

using api::Json;

inline bool has(const Json& map, const char* key) {
    if (!map.is_object()) {
        return false;
    }
    const auto found = map.find(key);
    return found != map.end() && !found->is_null();
}

inline std::optional<QString> text(const Json& map, const char* key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

inline bool flag(const Json& map, const char* key) {
    if (!map.is_object()) {
        return false;
    }
    const auto found = map.find(key);
    return found != map.end() && found->is_boolean() && found->get<bool>();
}

inline std::optional<qint64> integer(const Json& map, const char* key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto found = map.find(key);
    // An integer past 2^63 - 1 reads as absent rather than wrapping to a negative one.
    return found == map.end() ? std::nullopt : model::integerOf(&*found);
}

inline Json object(const Json& map, const char* key) {
    if (!map.is_object()) {
        return Json::object();
    }
    const auto found = map.find(key);
    return found != map.end() && found->is_object() ? *found : Json::object();
}

inline qint64 revision(const Json& map) {
    return integer(map, "revision").value_or(0);
}

}  // namespace corvena::calls::map

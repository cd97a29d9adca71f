/*
 * Reads loosely typed JSON without throwing on absent members or unexpected types: lookups yield
 * null, and text conversion accepts that null.
 */
#include "core/payments/json_text.h"

#include <cmath>
#include <limits>

#include "core/model/record_fields.h"

namespace corvena::payments {

QString valueText(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    // Booleans, numbers, arrays and objects take their JSON spelling, so true becomes "true".
    return QString::fromStdString(value.dump());
}

const Json& member(const Json& object, std::string_view key) {
    // The result refers to this shared null or into the object itself, so the object must outlive
    // the reference.
    static const Json kNull;
    if (!object.is_object()) {
        return kNull;
    }
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

std::optional<QString> memberText(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    // An empty JSON string is present and yields an empty text, not none.
    return valueText(value);
}

std::optional<long long> truncatedNumber(const Json& value) {
    return model::clampedIntegerOf(&value);
}

Json objectsOf(const Json& list) {
    Json objects = Json::array();
    if (list.is_array()) {
        for (const Json& entry : list) {
            if (entry.is_object()) {
                objects.push_back(entry);
            }
        }
    }
    return objects;
}

}  // namespace corvena::payments

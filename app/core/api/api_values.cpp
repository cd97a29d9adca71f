/*
 * Checks arguments before they go into a request and takes list answers apart after it. Both page
 * readers share one routine and differ only in how they treat a row that is not an object. Bad
 * arguments and malformed answers throw different exception types, so a caller can tell its own
 * fault from the server's.
 */
#include "core/api/api_values.h"

#include <stdexcept>

#include "core/base/errors.h"
#include "core/model/identifiers.h"

namespace corvena::api {

namespace {

// For "abc" as an id the text reads: Invalid argument (id): resource id must be a UUID: "abc".
[[noreturn]] void invalidArgument(const char* name, const char* message, const QString& value) {
    throw std::invalid_argument(std::string("Invalid argument (") + name + "): " + message + ": \"" +
                                value.toStdString() + "\"");
}

// Absent and null both give no value, but an empty text is returned as a value.
std::optional<QString> optionalText(const Json& answer, const char* key) {
    const auto found = answer.find(key);
    if (found == answer.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw TypeException(std::string("page member \"") + key + "\" is not text");
    }
    return QString::fromStdString(found->get<std::string>());
}

ApiPage<Json> readPage(const Json& answer, bool keepInvalidRows) {
    if (!answer.is_object()) {
        throw TypeException("page is not an object");
    }
    const auto items = answer.find("items");
    if (items == answer.end() || !items->is_array()) {
        throw TypeException("page \"items\" is not a list");
    }
    ApiPage<Json> page;
    page.items.reserve(items->size());
    for (const Json& item : *items) {
        if (item.is_object()) {
            page.items.push_back(item);
        } else if (keepInvalidRows) {
            // The placeholder keeps the row's place and the page's length: a bare 7 becomes
            // {"_invalidRowType":"number"}.
            page.items.push_back(Json{{"_invalidRowType", item.type_name()}});
        } else {
            throw TypeException("page item is not an object");
        }
    }
    page.nextCursor = optionalText(answer, "nextCursor");
    page.observedAt = optionalText(answer, "observedAt");
    return page;
}

}  // namespace

QString _id(const QString& value) {
    if (!model::isAnyUuid(value)) {
        invalidArgument("id", "resource id must be a UUID", value);
    }
    return value;
}

std::optional<QString> _uuidOrNull(const QString& value) {
    const QString trimmed = value.trimmed();
    if (!model::isAnyUuid(trimmed)) {
        return std::nullopt;
    }
    return trimmed;
}

QString _handle(const QString& value) {
    const QString handle = model::normalizedHandle(value);
    if (!model::isHandle(handle)) {
        // The check runs on the normalised handle, but the message quotes the caller's original
        // text.
        invalidArgument("userId", "user key must be a UUID or handle", value);
    }
    return handle;
}

QueryItems _pageQuery(int limit, const std::optional<QString>& cursor) {
    // Both ends are allowed: 1 and 100 pass, 0 and 101 throw.
    if (limit < 1 || limit > 100) {
        throw std::out_of_range("Invalid value (limit): must be 1 to 100, was " + std::to_string(limit));
    }
    QueryItems query{{QStringLiteral("limit"), QString::number(limit)}};
    // An empty cursor still counts as given and is sent.
    if (cursor) {
        query.append({QStringLiteral("cursor"), *cursor});
    }
    return query;
}

ApiPage<Json> _page(const Json& answer) {
    return readPage(answer, false);
}

ApiPage<Json> _messagePage(const Json& answer) {
    return readPage(answer, true);
}

}  // namespace corvena::api

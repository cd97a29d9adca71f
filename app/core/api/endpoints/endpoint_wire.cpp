/*
 * Checks and converts values on both sides of a request: caller input becomes path segments and
 * JSON, and answers become plain values, lists or pages. Bad caller input ends in
 * std::invalid_argument through invalidArgument, while an answer member of the wrong type ends in
 * TypeException where the reader is strict. The functions are stateless.
 */
#include "core/api/endpoints/endpoint_wire.h"

#include <QUrl>
#include <stdexcept>

#include "core/base/errors.h"

namespace corvena::api::wire {

// For the argument "deviceId" and the value ".." the text reads: Invalid argument (deviceId): must
// be a path segment: "..".
void invalidArgument(const char* argument, const char* message, const QString& value) {
    throw std::invalid_argument(std::string("Invalid argument (") + argument + "): " + message + ": \"" +
                                value.toStdString() + "\"");
}

QString pathSegment(const QString& text, const char* argument) {
    // The dots must be caught before encoding, because percent-encoding leaves "." unchanged.
    if (text.isEmpty() || text == u"." || text == u"..") {
        invalidArgument(argument, "must be a path segment", text);
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

Json text(const QString& value) {
    return value.toStdString();
}

Json textOrNull(const std::optional<QString>& value) {
    return value ? text(*value) : Json(nullptr);
}

Json idList(const std::vector<QString>& ids) {
    Json list = Json::array();
    for (const QString& id : ids) {
        // The first id that fails the check ends the whole list; no shortened list is returned.
        list.push_back(text(_id(id)));
    }
    return list;
}

Json textList(const std::vector<QString>& values) {
    Json list = Json::array();
    for (const QString& value : values) {
        list.push_back(text(value));
    }
    return list;
}

// Returns the same object, not a copy, so the result is valid only as long as `value` is.
const Json& callerObject(const Json& value, const char* argument) {
    if (!value.is_object()) {
        invalidArgument(argument, "must be a JSON object", QString::fromStdString(value.dump()));
    }
    return value;
}

bool booleanMember(const Json& answer, std::string_view key) {
    const auto found = answer.find(key);
    if (found == answer.end() || !found->is_boolean()) {
        throw TypeException("answer member \"" + std::string(key) + "\" is not a bool");
    }
    return found->get<bool>();
}

std::vector<Json> objectList(const Json& answer, std::string_view key, MissingList notAList) {
    std::vector<Json> objects;
    const auto found = answer.find(key);
    if (found == answer.end() || found->is_null()) {
        return objects;
    }
    if (!found->is_array()) {
        if (notAList == MissingList::typeError) {
            throw TypeException("answer member \"" + std::string(key) + "\" is not a list");
        }
        return objects;
    }
    // Entries are copied in their order, so the result may outlive the answer. For [{"a":1}, 5,
    // {"b":2}] it holds the two objects.
    for (const Json& entry : *found) {
        if (entry.is_object()) {
            objects.push_back(entry);
        }
    }
    return objects;
}

ApiPage<ApiDirectoryUser> directoryPage(const Json& answer) {
    // The cursor and observation time are carried over unchanged; only the entries are converted,
    // and one that fromJson refuses fails the whole page.
    const ApiPage<Json> page = _page(answer);
    ApiPage<ApiDirectoryUser> users{{}, page.nextCursor, page.observedAt};
    users.items.reserve(page.items.size());
    for (const Json& item : page.items) {
        users.items.push_back(ApiDirectoryUser::fromJson(item));
    }
    return users;
}

}  // namespace corvena::api::wire

#pragma once

#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "core/api/api_values.h"
#include "core/api/records/client_records.h"

// Small helpers that the endpoint wrappers of the social, group and call areas
// share: path segments, JSON values of request bodies and the readers of the
// list answers that are not pages.
namespace corvena::api::wire {

// The request methods, named once.
inline const QString kGet = QStringLiteral("GET");
inline const QString kPost = QStringLiteral("POST");
inline const QString kPut = QStringLiteral("PUT");
inline const QString kPatch = QStringLiteral("PATCH");
inline const QString kDelete = QStringLiteral("DELETE");

// Free text percent-encoded as one path segment, so a "/", "?" or "#" in it
// cannot reach another route. Empty, "." and ".." would still change the path
// and are refused (std::invalid_argument naming `argument`).
QString pathSegment(const QString& text, const char* argument);

[[noreturn]] void invalidArgument(const char* argument, const char* message, const QString& value);

Json text(const QString& value);
// null when absent.
Json textOrNull(const std::optional<QString>& value);
// Every id passes the UUID check.
Json idList(const std::vector<QString>& ids);
Json textList(const std::vector<QString>& values);

// A body that the caller built: it must be a JSON object.
const Json& callerObject(const Json& value, const char* argument);

// The answer's boolean member; a type error when it is anything else.
bool booleanMember(const Json& answer, std::string_view key);

// How a list answer that is not a page treats a member that is not a list.
enum class MissingList { empty, typeError };
// The JSON objects of the answer's list member, non-objects skipped. A member
// that is absent or null gives an empty list; any other non-list gives an
// empty list or a type error as asked.
std::vector<Json> objectList(const Json& answer, std::string_view key, MissingList notAList);

// A page whose entries are read as directory users.
ApiPage<ApiDirectoryUser> directoryPage(const Json& answer);

}  // namespace corvena::api::wire

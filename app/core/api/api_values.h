#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/json_reader.h"

namespace corvena::api {

using Json = json::Json;

// Query parameters in order; a name may repeat (a list of values).
using QueryItems = QList<std::pair<QString, QString>>;

// One page of a paged list answer.
template <typename T>
struct ApiPage {
    std::vector<T> items;
    std::optional<QString> nextCursor;
    std::optional<QString> observedAt;
};

// The checks that the endpoint wrappers share. Argument failures throw
// std::invalid_argument (a programming fault of the caller, never shown).

// A resource id that goes into a path: any UUID shape, returned unchanged.
QString _id(const QString& value);
// The trimmed text when it is a UUID.
std::optional<QString> _uuidOrNull(const QString& value);
// A user handle: trimmed, one leading "@" dropped, lower case, 3 to 32 of a-z, 0-9, "_".
QString _handle(const QString& value);
// {"limit": decimal text} and {"cursor": cursor} when given; a limit outside
// 1 to 100 throws std::out_of_range.
QueryItems _pageQuery(int limit, const std::optional<QString>& cursor = std::nullopt);
// "items" must be a list of objects, "nextCursor" and "observedAt" texts or
// absent; anything else throws TypeException.
ApiPage<Json> _page(const Json& answer);
// As _page, but an element that is not an object becomes
// {"_invalidRowType": <its type>}, for the message reader to reject.
ApiPage<Json> _messagePage(const Json& answer);

}  // namespace corvena::api

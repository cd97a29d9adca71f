/*
 * Finds users by search text, handle or id and turns user keys into ids. A UUID is used directly;
 * a handle is first looked for page by page through searchUsers and, if that finds nobody, tried
 * on three profile routes in turn. publicProfile and _resolveUserKey both follow this order and
 * end in a 404 when it is exhausted. "Not found" travels between the helpers as nullopt, while
 * other failures stay exceptions.
 */
#include "core/api/endpoints/user_lookup_endpoints.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "core/api/api_exceptions.h"
#include "core/api/endpoints/endpoint_wire.h"
#include "core/base/text_length.h"
#include "core/model/identifiers.h"

namespace corvena::api {

namespace {

// Texts for the ApiExceptions thrown below: the first two go with status 502 for an unusable
// answer, the last with 404.
const QString kMalformedSearch = QStringLiteral("用户搜索响应格式不正确");
const QString kRepeatedCursor = QStringLiteral("用户搜索分页响应无效");
const QString kUnknownUser = QStringLiteral("用户不存在");

// The whole cursor must match, so an empty one, one longer than 1000 characters or one with a
// character such as "=" is refused.
bool isPageCursor(const QString& cursor) {
    static const QRegularExpression pattern =
        model::wholeTextPattern(QStringLiteral("[A-Za-z0-9_-]{1,1000}"));
    return model::fullMatch(pattern, cursor);
}

// The answer of a user search, or nullopt when it breaks a rule.
std::optional<ApiPage<ApiDirectoryUser>> readSearchPage(const Json& answer, int limit,
                                                        const std::optional<QString>& cursor) {
    try {
        ApiPage<ApiDirectoryUser> page = wire::directoryPage(answer);
        // With a limit of 30, an answer holding 31 users is refused as a whole, not cut down.
        if (page.items.size() > static_cast<std::size_t>(limit)) {
            return std::nullopt;
        }
        // A next cursor equal to the one just sent would fetch the same page again. On a first
        // page cursor is empty, so a present next cursor cannot equal it.
        if (page.nextCursor && (!isPageCursor(*page.nextCursor) || page.nextCursor == cursor)) {
            return std::nullopt;
        }
        // Conversion errors become nullopt as well, so the caller reports each broken answer in
        // the same way.
        return page;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Without a group the query stays empty. With one, _id gets to reject a bad value, which is why
// publicProfile calls this and ignores the result.
QueryItems groupQuery(const std::optional<QString>& groupId) {
    QueryItems query;
    if (groupId) {
        query.append({QStringLiteral("groupId"), _id(*groupId)});
    }
    return query;
}

}  // namespace

QCoro::Task<ApiPage<ApiDirectoryUser>> UserLookupEndpoints::searchUsers(QString query,
                                                                        std::optional<QString> cursor,
                                                                        int limit, bool friendsOnly) {
    // The length is measured on the normalized text, but the trimmed original is sent: " @Ab "
    // counts as "ab", two units, and goes out as "@Ab". "@a" leaves one unit and is refused before
    // any request.
    const qsizetype length = text::utf16Units(model::normalizedHandle(query));
    if (length < 2 || length > 80) {
        wire::invalidArgument("query", "Search requires 2-80 characters after normalization", query);
    }
    QueryItems parameters = _pageQuery(limit, cursor);
    parameters.append({QStringLiteral("q"), query.trimmed()});
    if (friendsOnly) {
        parameters.append({QStringLiteral("kind"), QStringLiteral("friends")});
    }
    const QString path =
        friendsOnly ? QStringLiteral("/v1/users/search") : QStringLiteral("/v1/discovery/users");
    auto request = _request(wire::kGet, path, RequestOptions{.query = std::move(parameters)});
    const Json answer = co_await std::move(request);
    std::optional<ApiPage<ApiDirectoryUser>> page = readSearchPage(answer, limit, cursor);
    if (!page) {
        throw ApiException(502, kMalformedSearch);
    }
    co_return ApiPage<ApiDirectoryUser>(*page);
}

QCoro::Task<ApiPage<ApiDirectoryUser>> UserLookupEndpoints::lookupUser(QString handle) {
    const QString normalized = model::normalizedHandle(handle);
    if (!model::isHandle(normalized)) {
        co_return ApiPage<ApiDirectoryUser>{};
    }
    auto request = _request(wire::kGet, QStringLiteral("/v1/users/lookup"),
                            RequestOptions{.query = QueryItems{{QStringLiteral("handle"), normalized}}});
    const Json answer = co_await std::move(request);
    const ApiPage<Json> page = _page(answer);
    ApiPage<ApiDirectoryUser> found;
    // Only the first item is converted, and no next cursor is copied, so the result is a final
    // page of at most one user.
    if (!page.items.empty()) {
        found.items.push_back(ApiDirectoryUser::fromJson(page.items.front()));
    }
    co_return found;
}

QCoro::Task<model::PublicUserProfile> UserLookupEndpoints::publicProfile(QString userKey,
                                                                         std::optional<QString> groupId) {
    groupQuery(groupId);  // checked before any request
    // An id goes straight to its profile route. If that request fails, the error reaches the
    // caller and no handle route is tried.
    if (const auto id = _uuidOrNull(userKey)) {
        auto fetching = _publicProfileById(*id, groupId);
        co_return co_await std::move(fetching);
    }
    const QString handle = _handle(userKey);
    auto searching = _searchUserId(handle);
    const std::optional<QString> found = co_await std::move(searching);
    if (found) {
        auto fetching = _publicProfileById(*found, groupId);
        co_return co_await std::move(fetching);
    }
    auto trying = _publicProfileByHandle(handle, groupId);
    std::optional<model::PublicUserProfile> profile = co_await std::move(trying);
    if (!profile) {
        throw ApiException(404, kUnknownUser);
    }
    co_return model::PublicUserProfile(*profile);
}

// The handle must already be in lower case, because only the directory's side of the comparison is
// lowered. Matching is exact: a search for "ann" passes over "anna" and reads on. At most 50 pages
// of 100 users are read, so 5000 users, after which the handle counts as not found.
QCoro::Task<std::optional<QString>> UserLookupEndpoints::_searchUserId(QString handle) {
    QSet<QString> seenCursors;
    std::optional<QString> cursor;
    try {
        // Bounded: a server that keeps inventing cursors must not keep us searching.
        for (int pages = 0; pages < kMaxSearchPages; ++pages) {
            auto searching = searchUsers(handle, cursor, kSearchLimit);
            const ApiPage<ApiDirectoryUser> page = co_await std::move(searching);
            for (const ApiDirectoryUser& user : page.items) {
                if (user.handle().toLower() == handle) {
                    co_return std::optional<QString>(_id(user.id()));
                }
            }
            if (!page.nextCursor) {
                co_return std::nullopt;
            }
            // searchUsers already refuses a cursor that repeats the last one; this set catches
            // longer loops, such as A, B, A. The exception is thrown inside the try, but its 502
            // is rethrown by the handler below.
            if (seenCursors.contains(*page.nextCursor)) {
                throw ApiException(502, kRepeatedCursor);
            }
            seenCursors.insert(*page.nextCursor);
            cursor = page.nextCursor;
        }
    } catch (const ApiException& failure) {
        // A server without the directory search answers 404 or 405.
        if (failure.statusCode() != 404 && failure.statusCode() != 405) {
            throw;
        }
    }
    // Reached after the page limit or a 404 or 405, so callers go on to the handle routes in these
    // cases too.
    co_return std::nullopt;
}

QCoro::Task<std::optional<model::PublicUserProfile>> UserLookupEndpoints::_publicProfileByHandle(
    QString handle, std::optional<QString> groupId) {
    const QueryItems query = groupQuery(groupId);
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(handle));
    // Percent-encoding keeps a slash or other special character inside its path segment. Each path
    // gets a single arg call, because a second one could take an encoded part such as "%25" for a
    // place marker.
    const QString paths[] = {
        QStringLiteral("/v1/users/%1/profile").arg(encoded),
        QStringLiteral("/v1/users/by-handle/%1/profile").arg(encoded),
        QStringLiteral("/v1/users/handle/%1/profile").arg(encoded),
    };
    for (const QString& path : paths) {
        std::optional<Json> answer;
        try {
            auto request = _request(wire::kGet, path, RequestOptions{.query = query});
            answer = co_await std::move(request);
        } catch (const ApiException& failure) {
            const int status = failure.statusCode();
            // These three statuses count as "this route does not know the handle" and lead to the
            // next path. Others, such as 500, end the search, so an outage is not reported as an
            // unknown user.
            if (status != 400 && status != 404 && status != 405) {
                throw;
            }
        }
        // The conversion sits outside the try, so an error in reading a profile is not mistaken
        // for a missing route.
        if (answer) {
            co_return std::optional(model::PublicUserProfile::fromJson(_normalizeProfileResponse(*answer)));
        }
    }
    co_return std::nullopt;
}

QCoro::Task<model::PublicUserProfile> UserLookupEndpoints::_publicProfileById(
    QString userId, std::optional<QString> groupId) {
    auto reading = readProfile(QStringLiteral("/v1/users/%1/profile").arg(_id(userId)), std::move(groupId));
    co_return co_await std::move(reading);
}

QCoro::Task<model::PublicUserProfile> UserLookupEndpoints::readProfile(QString path,
                                                                       std::optional<QString> groupId) {
    auto request = _request(wire::kGet, path, RequestOptions{.query = groupQuery(groupId)});
    const Json answer = co_await std::move(request);
    co_return model::PublicUserProfile::fromJson(_normalizeProfileResponse(answer));
}

QCoro::Task<QString> UserLookupEndpoints::_resolveUserKey(QString userKey) {
    if (const auto id = _uuidOrNull(userKey)) {
        co_return QString(*id);
    }
    const QString handle = _handle(userKey);
    auto searching = _searchUserId(handle);
    const std::optional<QString> found = co_await std::move(searching);
    if (found) {
        co_return QString(*found);
    }
    // The directory had no match, so a whole profile is fetched just for its id. No group is
    // passed, as the id does not depend on one.
    auto trying = _publicProfileByHandle(handle);
    const std::optional<model::PublicUserProfile> profile = co_await std::move(trying);
    if (!profile) {
        throw ApiException(404, kUnknownUser);
    }
    co_return QString(profile->id());
}

}  // namespace corvena::api

#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/api/api_requester.h"
#include "core/api/api_values.h"
#include "core/api/records/client_records.h"
#include "core/model/social_models.h"

namespace corvena::api {

// Finding users: the directory search, the lookup by exact handle and public
// profiles, plus turning a user key (an id or a handle) into an id for the
// members of other areas that accept either.
class UserLookupEndpoints : public virtual ApiRequester {
public:
    static constexpr int kSearchLimit = 100;    // page size of a handle search
    static constexpr int kMaxSearchPages = 50;  // pages a handle search reads at most

    // The directory (or, with friendsOnly, the user's friends). The query must
    // keep 2 to 80 characters once trimmed, without one leading "@" and in
    // lower case (std::invalid_argument); it is sent trimmed as typed. A
    // malformed answer is ApiException 502 "用户搜索响应格式不正确".
    QCoro::Task<ApiPage<ApiDirectoryUser>> searchUsers(QString query,
                                                       std::optional<QString> cursor = std::nullopt,
                                                       int limit = 30, bool friendsOnly = false);
    // The user whose handle is exactly this one (letters and digits only; any
    // other handle gives an empty page without a request).
    QCoro::Task<ApiPage<ApiDirectoryUser>> lookupUser(QString handle);
    // By id, or by handle through the directory and then the handle routes;
    // ApiException 404 "用户不存在" when no route knows the handle.
    QCoro::Task<model::PublicUserProfile> publicProfile(QString userKey,
                                                        std::optional<QString> groupId = std::nullopt);

    // The id of the directory user with this handle (lower case), if any.
    QCoro::Task<std::optional<QString>> _searchUserId(QString handle);
    // The profile from the first of the three handle routes that knows it.
    QCoro::Task<std::optional<model::PublicUserProfile>> _publicProfileByHandle(
        QString handle, std::optional<QString> groupId = std::nullopt);
    QCoro::Task<model::PublicUserProfile> _publicProfileById(QString userId,
                                                             std::optional<QString> groupId = std::nullopt);
    // A trimmed UUID as it is; otherwise the handle searched in the directory,
    // then on the handle routes; ApiException 404 "用户不存在" when unknown.
    QCoro::Task<QString> _resolveUserKey(QString userKey);

protected:
    // Makes the avatar and background addresses of a profile absolute. The
    // client's member of the same name is the one that runs.
    virtual Json _normalizeProfileResponse(const Json& profile) const = 0;

private:
    QCoro::Task<model::PublicUserProfile> readProfile(QString path, std::optional<QString> groupId);
};

}  // namespace corvena::api

#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <set>

#include "core/api/api_values.h"

namespace corvena::repository::server {

// The one text every refused page fails with (ApiException 502).
inline constexpr const char* kInvalidPageMessage = "分页响应无效，请刷新后重试";

// The paging state of one list: the next cursor, whether a page request runs,
// the text of the last failed page, and every cursor already requested.
struct PageProgress {
    std::optional<QString> cursor;
    bool loading = false;
    std::optional<QString> error;
    std::set<QString> usedCursors;

    // Starts over from `next`; leaves `loading` alone.
    void reset(std::optional<QString> next);
    // The page requested with `used` answered `next`.
    void advance(std::optional<QString> next, const QString& used);
};

// A server page of a list: at most 100 items; unless `skipItemIdentity`, each
// item has a non-empty text "id" not repeated in the page; a next cursor is 1
// to 1000 of [A-Za-z0-9_-], only on a non-empty page, and when `progress` is
// given it is neither the cursor just used nor one used before. Anything else
// throws ApiException(502, kInvalidPageMessage).
void _validatePage(const api::ApiPage<api::Json>& page, const PageProgress* progress = nullptr,
                   bool skipItemIdentity = false);

// The rule of the short public lists (members, invitations, comments, ...):
// at most 30 ids, none repeated, and a next cursor only on a non-empty page,
// well formed and different from the cursor the request was sent with.
void _validatePublicPage(const QStringList& ids, const std::optional<QString>& nextCursor,
                         const std::optional<QString>& requestCursor);

// 1 to 1000 characters of [A-Za-z0-9_-].
bool isWellFormedCursor(const QString& cursor);

}  // namespace corvena::repository::server

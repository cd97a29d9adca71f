// The public group directory and each group's listing in it: groups their
// owners listed, searched by name, description and handle and paged by
// offset; the listing switch follows the group's type, the platform's
// suspension and the owner's listing slots.
#include <algorithm>

#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// With 45 groups found, the pages hold 20, 20 and 5 of them.
constexpr int kDirectoryPage = 20;

ServerResponse ok(const Json& body) {
    return ServerResponse::json(200, body);
}

std::optional<ServerSession> sessionOf(TestServer& server, const ServerRequest& request) {
    return server.authenticate(request);
}

ServerResponse unauthorised() {
    return ServerResponse::error(401, QStringLiteral("登录已过期"), QStringLiteral("UNAUTHORIZED"));
}

// Counts the listed groups this user owns, testing the owner on each one so that a group merely
// joined does not count. The listed flag alone takes a slot: a suspended or private group that is
// still listed counts too, so one shown and one suspended group give 2.
int usedSlots(const ServerState& state, const QString& ownerId) {
    int used = 0;
    for (const ServerGroup* group : state.groupsOf(ownerId)) {
        used += group->ownerId == ownerId && group->listed ? 1 : 0;
    }
    return used;
}

// The answer to both reading and changing a listing. An owner the state does not know gets a limit
// of 0, and "reason" is left out when there is none.
Json listingRow(const ServerState& state, const ServerGroup& group) {
    const auto owner = state.user(group.ownerId);
    Json row = {{"groupId", group.id.toStdString()},        {"enabled", group.listed},
                {"public", group.visibility == u"public"},  {"suspended", group.listingSuspended},
                {"limit", owner ? owner->listingSlots : 0}, {"used", usedSlots(state, group.ownerId)}};
    if (!group.listingReason.isEmpty()) {
        row["reason"] = group.listingReason.toStdString();
    }
    return row;
}

// Tested afresh on each search, so a listed group that turns private or is suspended drops out of
// the directory while its listed flag stays set.
bool shown(const ServerGroup& group) {
    return group.listed && !group.listingSuspended && group.visibility == u"public";
}

// An empty query matches every group. A leading "@" is dropped for the handle alone: "@chess"
// finds the handle "chess", while names and descriptions are still searched for "@chess" as typed.
bool matches(const ServerGroup& group, const QString& query) {
    return query.isEmpty() || group.name.contains(query, Qt::CaseInsensitive) ||
           group.description.contains(query, Qt::CaseInsensitive) ||
           group.handle.contains(query.startsWith(u'@') ? query.mid(1) : query, Qt::CaseInsensitive);
}

}  // namespace

void addGroupDirectoryRoutes(TestServer& server) {
    server.router().add(
        "GET", QStringLiteral("/v1/group-discovery/public"),
        [&server](const ServerRequest& request, const QStringList&) {
            if (!sessionOf(server, request)) {
                return unauthorised();
            }
            const QString query = request.queryValue(QStringLiteral("q")).value_or(QString()).trimmed();
            std::vector<const ServerGroup*> found;
            for (const ServerGroup* group : server.state().allGroups()) {
                if (shown(*group) && matches(*group, query)) {
                    found.push_back(group);
                }
            }
            // Largest groups first. The list is rebuilt and sorted for each request, so groups of
            // equal size must keep a steady order, or a group could repeat or vanish between two
            // pages.
            std::stable_sort(found.begin(), found.end(), [](const auto* a, const auto* b) {
                return a->memberIds.size() > b->memberIds.size();
            });
            qsizetype offset = 0;
            if (const auto cursor = request.queryValue(QStringLiteral("cursor"))) {
                // Skips the leading "o": "o20" gives 20. Text that is not a number gives 0, the
                // first page.
                offset = cursor->mid(1).toLongLong();
            }
            Json items = Json::array();
            for (qsizetype index = offset; index < qsizetype(found.size()) && items.size() < kDirectoryPage;
                 ++index) {
                const ServerGroup& group = *found[std::size_t(index)];
                Json item = {{"id", group.id.toStdString()},
                             {"name", group.name.toStdString()},
                             {"description", group.description.toStdString()},
                             {"memberCount", group.memberIds.size()}};
                if (!group.handle.isEmpty()) {
                    item["handle"] = group.handle.toStdString();
                }
                if (!group.avatarUrl.isEmpty()) {
                    item["avatarUrl"] = group.avatarUrl.toStdString();
                }
                items.push_back(item);
            }
            // With 45 found and offset 20, the page holds 20 and next is 40, sent as "o40". From
            // 40 the page holds 5, next is 45, and the cursor is null to end the paging.
            const qsizetype next = offset + qsizetype(items.size());
            return ok(Json{
                {"items", items},
                {"nextCursor", next < qsizetype(found.size()) ? Json("o" + std::to_string(next)) : Json()}});
        });
    // One handler serves both methods. It copies the method, because the loop variable is gone by
    // the time a request arrives; GET skips the PUT block and goes straight to the row.
    for (const QByteArray method : {"GET", "PUT"}) {
        server.router().add(method, QStringLiteral("/v1/group-discovery/") + kIdCapture,
                            [&server, method](const ServerRequest& request, const QStringList& ids) {
                                const auto session = sessionOf(server, request);
                                if (!session) {
                                    return unauthorised();
                                }
                                ServerGroup* group = server.state().group(ids.value(0));
                                if (group == nullptr) {
                                    return Router::passOn();
                                }
                                if (method == "PUT") {
                                    if (group->ownerId != session->userId) {
                                        return ServerResponse::error(403, QStringLiteral("仅群主可以开启"),
                                                                     QStringLiteral("FORBIDDEN"));
                                    }
                                    // A body without "enabled" counts as false and so takes the
                                    // group off the directory.
                                    const bool enabled = bodyOf(request).value("enabled", false);
                                    // The conditions apply to switching from unlisted to listed. A
                                    // group already listed fills one of the slots itself, so with
                                    // a limit of 1 and 1 used, checking it again would refuse a
                                    // repeated PUT. Switching off is not checked.
                                    if (enabled && !group->listed) {
                                        const auto owner = server.state().user(group->ownerId);
                                        const int limit = owner ? owner->listingSlots : 0;
                                        // The comparison is "at least", since this group is not
                                        // yet counted: with a limit of 2, 1 used passes and 2 used
                                        // is refused.
                                        if (group->visibility != u"public" || group->listingSuspended ||
                                            usedSlots(server.state(), group->ownerId) >= limit) {
                                            return ServerResponse::error(409,
                                                                         QStringLiteral("当前不满足展示条件"),
                                                                         QStringLiteral("CONFLICT"));
                                        }
                                    }
                                    group->listed = enabled;
                                    // A reason left from before no longer applies once the owner
                                    // lists the group again; switching off keeps it.
                                    if (enabled) {
                                        group->listingReason.clear();
                                    }
                                }
                                return ok(listingRow(server.state(), *group));
                            });
    }
}

}  // namespace corvena::testserver

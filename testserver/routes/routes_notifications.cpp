/*
 * Serves a user's notification inbox: a page of entries, the inbox state alone, and two routes
 * that mark entries as read. Each handler takes the user from the session and works on the shared
 * server state, so a read mark made by one request shows in the next page. The marking routes
 * change the state first and build their answer afterwards, so the answer already carries the new
 * read marks and inbox state.
 */
#include <algorithm>
#include <limits>

#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// One page of the user's inbox, newest first: "filter" "unread" keeps the
// unread entries; the cursor is the sequence the next page starts below.
Json inboxPage(const ServerState& state, const ServerRequest& request, const QString& userId) {
    // Any other filter text, or none, shows read and unread entries alike.
    const bool unreadOnly = request.queryValue(QStringLiteral("filter")) == QStringLiteral("unread");
    // A missing limit means 30. Text that is not a number converts to 0 and is raised to 1, and
    // 500 is cut to 100, so a page has room for at least one entry.
    const int limit = std::clamp(request.queryValue(QStringLiteral("limit")).value_or("30").toInt(), 1, 100);
    // Without a cursor the bound is the largest qint64, which leaves the first page starting at
    // the newest entry.
    const qint64 below = request.queryValue(QStringLiteral("cursor"))
                             .value_or(QString::number(std::numeric_limits<qint64>::max()))
                             .toLongLong();
    Json items = Json::array();
    const ServerNotification* last = nullptr;
    bool more = false;
    for (const ServerNotification* entry : state.notificationsOf(userId)) {
        // A valid readAt marks an entry as read. Skipped entries do not count towards the limit.
        if (entry->sequence >= below || (unreadOnly && entry->readAt.isValid())) {
            continue;
        }
        // Tested after the filter and before adding, so a further page is announced only when
        // another matching entry exists. With limit 2 and sequences 9, 7, 4 the page holds 9 and
        // 7, the loop stops at 4, and the cursor is "7"; the next page then starts at 4.
        if (static_cast<int>(items.size()) == limit) {
            more = true;
            break;
        }
        items.push_back(toJson(*entry, knownOrMadeUpUser(state, entry->actorId)));
        last = entry;
    }
    Json page{{"items", items}, {"state", state.inboxState(userId)}};
    // The limit is at least 1, so when more is set an entry has been added and last is not null.
    if (more) {
        page["nextCursor"] = std::to_string(last->sequence);
    }
    return page;
}

// The entries with these ids, newest first, with the inbox state.
Json readEntries(const ServerState& state, const QString& userId, const std::vector<QString>& ids) {
    Json items = Json::array();
    for (const ServerNotification* entry : state.notificationsOf(userId)) {
        // The order comes from the inbox, not from the request. Ids the user's inbox does not hold
        // are left out, and an id sent twice still gives one item.
        if (std::find(ids.begin(), ids.end(), entry->id) != ids.end()) {
            items.push_back(toJson(*entry, knownOrMadeUpUser(state, entry->actorId)));
        }
    }
    return Json{{"items", items}, {"state", state.inboxState(userId)}};
}

// A body without "ids" gives an empty list, and elements that are not strings are dropped. The
// read route below takes an empty list to mean the whole inbox, so a list holding only non-strings
// has that effect too.
std::vector<QString> idsOf(const ServerRequest& request) {
    std::vector<QString> ids;
    for (const Json& id : bodyOf(request).value("ids", Json::array())) {
        if (id.is_string()) {
            ids.push_back(QString::fromStdString(id.get<std::string>()));
        }
    }
    return ids;
}

}  // namespace

void addNotificationRoutes(TestServer& server) {
    addSignedInRoute(server, "GET", QStringLiteral("/v1/notifications"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
                         return inboxPage(server.state(), request, s.userId);
                     });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/notifications/state"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& s) {
                         return server.state().inboxState(s.userId);
                     });
    // Answers the entries it read (the first page when reading the whole
    // inbox, with no ids) and tells the user's links the inbox changed.
    addSignedInRoute(server, "POST", QStringLiteral("/v1/notifications/read"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
                         const std::vector<QString> ids = idsOf(request);
                         // Must come before the publish and the answer, as a client told of the
                         // change may fetch the inbox at once.
                         server.state().readNotifications(s.userId, ids);
                         server.realtime().publish({s.userId}, QStringLiteral("notifications.changed"),
                                                   [](const QString&) { return Json::object(); });
                         return ids.empty() ? inboxPage(server.state(), ServerRequest{}, s.userId)
                                            : readEntries(server.state(), s.userId, ids);
                     });
    addSignedInRoute(
        server, "POST",
        QStringLiteral("/v1/notifications/posts/") + kIdCapture + QStringLiteral("/read-observed"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
            const std::vector<QString> ids = idsOf(request);
            // The guard keeps a request without ids from reaching readNotifications, where the
            // route above uses an empty list to read the whole inbox. Here nothing is marked then,
            // and the first page is answered in either case.
            if (!ids.empty()) {
                server.state().readNotifications(s.userId, ids);
            }
            return inboxPage(server.state(), ServerRequest{}, s.userId);
        });
}

}  // namespace corvena::testserver

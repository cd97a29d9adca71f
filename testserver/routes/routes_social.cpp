/*
 * Answers the feed, profile, relationship and search requests from the server state. The helpers
 * at the top turn stored users, posts and articles into Json rows and pages; the handlers below
 * pick or change the records and hand them over. Several routes make up an answer for a post the
 * state does not hold, and store nothing for it. Feed, article and directory cursors carry an
 * offset into the list, while message search carries a message sequence. Idempotency keys and
 * search terms are kept in maps owned by the handlers that capture them.
 */
#include <QUrl>
#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "media_upload_desk.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// The post id is the first capture of each path built on this prefix, so the handlers read it as
// ids[0] whatever suffix follows.
const QString kPost = QStringLiteral("/v1/feed/posts/") + kIdCapture;

// A post this server never held: made up from the request, as the endpoint tables expect.
Json postJson(const QString& id, const ServerSession& session, const std::string& body) {
    // The signed-in user is named as the author, so two users asking for the same unknown id each
    // see themselves as having written it.
    return Json{{"id", utf8(id)},
                {"authorId", utf8(session.userId)},
                {"body", body},
                {"postType", "original"},
                {"createdAt", utf8(nowIso())}};
}

// Takes its figures from the arguments alone and reads no state. For example, interactions(id,
// true, 1, 0) reports one like by the user, no views and, by the default, no comments.
Json interactions(const QString& postId, bool liked, int likes, int views, int comments = 0) {
    return Json{{"postId", utf8(postId)},
                {"liked", liked},
                {"likesCount", likes},
                {"commentsCount", comments},
                {"viewCount", views}};
}

// The interactions of a held post as the user sees them; a made-up one otherwise.
Json interactionsOf(ServerState& state, const QString& postId, const QString& userId, int views) {
    // The views argument matters only for a post the state does not hold; a held post reports its
    // own figures.
    if (const ServerPost* post = state.post(postId)) {
        return state.interactionsRow(*post, userId);
    }
    return interactions(postId, false, 0, views);
}

// Shows a user as the session's user sees them, so the same person gives different rows to
// different viewers. Messaging is ruled out with oneself and with a user who blocks the viewer; a
// block the other way round does not change canMessage. The follower counts are given even when
// the lists are marked hidden.
Json profileJson(const ServerState& state, const ServerUser& user, const ServerSession& session) {
    const bool self = user.id == session.userId;
    return Json{{"id", utf8(user.id)},
                {"handle", utf8(user.handle)},
                {"displayName", utf8(user.displayName)},
                {"bio", utf8(user.bio)},
                {"followersCount", state.followerCount(user.id)},
                {"followingCount", state.followingCount(user.id)},
                {"isSelf", self},
                {"followersHidden", state.followersHidden(user.id)},
                {"followingHidden", state.followingHidden(user.id)},
                {"canMessage", !self && !state.blocks(user.id, session.userId)},
                {"relationship", state.relationship(session.userId, user.id)}};
}

// Brings typed handles to one form for comparing: "  @Alice " becomes "alice". Trimming comes
// first, or a leading space would hide the @ sign. Just one @ is taken off, so "@@bob" becomes
// "@bob".
QString normalizedHandle(QString text) {
    text = text.trimmed();
    if (text.startsWith(u'@')) {
        text.remove(0, 1);
    }
    return text.toLower();
}

// Walks the users and returns a copy of the first whose lower-cased handle equals the normalized
// text. Since it is a copy, changes made to the state afterwards do not show in it, and changing
// it leaves the state alone.
std::optional<ServerUser> userWithHandle(const ServerState& state, const QString& handle) {
    for (const ServerUser& user : state.users()) {
        if (user.handle.toLower() == normalizedHandle(handle)) {
            return user;
        }
    }
    return std::nullopt;
}

// Users whose handle or name holds the query, "limit" of them from the
// offset the cursor "u<offset>" names.
Json directorySearch(const ServerState& state, const ServerRequest& request, const QString& viewerId) {
    // A missing query, or one of just "@", ends up empty, and every text contains the empty
    // string, so the whole directory matches.
    const QString query = normalizedHandle(request.queryValue(QStringLiteral("q")).value_or(QString()));
    // Text that is not a number converts to 0 and is raised to 1, so a malformed limit gives one
    // row and not the default 30. A limit of 500 is cut to 100.
    const int limit = std::clamp(request.queryValue(QStringLiteral("limit")).value_or("30").toInt(), 1, 100);
    const QString cursor = request.queryValue(QStringLiteral("cursor")).value_or(QString());
    // A cursor without the leading letter starts from the beginning, and so does one with a
    // negative or unreadable number: "u-5" gives 0.
    const int offset = cursor.startsWith(u'u') ? std::max(0, cursor.mid(1).toInt()) : 0;
    Json items = Json::array();
    int matched = 0;
    for (const ServerUser& user : state.users()) {
        if (!user.handle.contains(query) && !user.displayName.toLower().contains(query)) {
            continue;
        }
        // The match count is also the position of this match in the full result. The loop goes on
        // counting after the page is full, because the final count decides whether there is a next
        // page.
        if (matched >= offset && matched < offset + limit) {
            Json row = directoryUserJson(user);
            // What the viewer knows of the row: whether they follow that user.
            if (user.id != viewerId) {
                row["following"] = state.follows(viewerId, user.id);
            }
            items.push_back(std::move(row));
        }
        ++matched;
    }
    Json page{{"items", items}};
    // With 45 matches and a limit of 30, the first page ends with "u30" since 30 is below 45. The
    // second starts at 30 and gets no cursor, since 60 is not below 45.
    if (offset + limit < matched) {
        page["nextCursor"] = "u" + std::to_string(offset + limit);
    }
    return page;
}

// One page of posts, newest first: "limit" of them (30 by default) from the
// offset the cursor "p<offset>" names.
Json postPage(const ServerState& state, const std::vector<const ServerPost*>& posts,
              const ServerRequest& request, const QString& viewerId) {
    // Read as in the directory search: 1 to 100, with unreadable text giving 1.
    const int limit = std::clamp(request.queryValue(QStringLiteral("limit")).value_or("30").toInt(), 1, 100);
    const QString cursor = request.queryValue(QStringLiteral("cursor")).value_or(QString());
    // The letter marks which kind of list a cursor belongs to. A cursor with another prefix, such
    // as "u30" from the directory, starts this list at its first post.
    const int offset = cursor.startsWith(u'p') ? std::max(0, cursor.mid(1).toInt()) : 0;
    Json items = Json::array();
    // An offset past the end skips the loop and gives an empty page without a cursor. Order and
    // filtering are the caller's work, since the posts are taken just as they stand in the vector.
    for (int index = offset; index < static_cast<int>(posts.size()) && index < offset + limit; ++index) {
        items.push_back(state.postRow(*posts[static_cast<std::size_t>(index)], viewerId));
    }
    Json page{{"items", items}};
    // For 70 posts at 30 a page the cursors are "p30" and "p60"; the third page holds the last ten
    // and has no cursor, because 90 is not below 70. An offset names a place in the list, not a
    // post, so it fits only while the caller builds the same list again.
    if (offset + limit < static_cast<int>(posts.size())) {
        page["nextCursor"] = "p" + std::to_string(offset + limit);
    }
    return page;
}

// One page of articles, newest first: "limit" of them (30 by default) from
// the offset the cursor "a<offset>" names.
Json articlePage(const ServerState& state, const ServerRequest& request) {
    // Articles are not filtered by viewer, which is why this page needs no user id, unlike the one
    // for posts.
    const std::vector<const ServerArticle*> articles = state.articles();
    const int limit = std::clamp(request.queryValue(QStringLiteral("limit")).value_or("30").toInt(), 1, 100);
    const QString cursor = request.queryValue(QStringLiteral("cursor")).value_or(QString());
    const int offset = cursor.startsWith(u'a') ? std::max(0, cursor.mid(1).toInt()) : 0;
    Json items = Json::array();
    for (int index = offset; index < static_cast<int>(articles.size()) && index < offset + limit; ++index) {
        items.push_back(state.articleRow(*articles[static_cast<std::size_t>(index)]));
    }
    Json page{{"items", items}};
    if (offset + limit < static_cast<int>(articles.size())) {
        page["nextCursor"] = "a" + std::to_string(offset + limit);
    }
    return page;
}

void addFeedRoutes(TestServer& server) {
    addSignedInRoute(
        server, "GET", QStringLiteral("/v1/feed/posts"),
        [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
            ServerState& state = server.state();
            const QString filter =
                request.queryValue(QStringLiteral("filter")).value_or(QStringLiteral("recommended"));
            const QString query = request.queryValue(QStringLiteral("q")).value_or(QString());
            // The list is filtered in full before it is cut into pages. Filtering page by page
            // would make offsets count posts the user cannot see and leave pages short.
            std::vector<const ServerPost*> seen;
            for (const ServerPost* post : state.posts()) {
                const bool own = post->authorId == s.userId;
                // Each line drops a post for its own reason. "following" keeps posts by others
                // whom the user follows, and "recommended" keeps posts by anyone but the user.
                // Another filter value drops nobody by author. Visibility, the user's feedback and
                // the text query then apply under each filter, and an empty query drops nothing.
                if ((filter == u"following" && (own || !state.follows(s.userId, post->authorId))) ||
                    (filter == u"recommended" && own) || !state.canSee(*post, s.userId) ||
                    state.hiddenByFeedback(*post, s.userId, filter) ||
                    (!query.isEmpty() && !post->body.contains(query, Qt::CaseInsensitive))) {
                    continue;
                }
                seen.push_back(post);
            }
            return postPage(state, seen, request, s.userId);
        });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/bookmarks/posts"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
                         std::vector<const ServerPost*> marked;
                         for (const ServerPost* post : server.state().posts()) {
                             // The marks are kept on the posts, so the list follows the order of
                             // the posts and not the order in which they were bookmarked.
                             if (post->bookmarkedBy.contains(s.userId)) {
                                 marked.push_back(post);
                             }
                         }
                         return postPage(server.state(), marked, request, s.userId);
                     });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/articles"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         return articlePage(server.state(), request);
                     });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/users/") + kIdCapture + QStringLiteral("/posts"),
                     [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                         std::vector<const ServerPost*> own;
                         for (const ServerPost* post : server.state().posts()) {
                             // Visibility is judged for the user who asks, not for the author, so
                             // the same path can give different lists to different users.
                             if (post->authorId == ids[0] && server.state().canSee(*post, s.userId)) {
                                 own.push_back(post);
                             }
                         }
                         return postPage(server.state(), own, request, s.userId);
                     });
    addSignedInRoute(server, "GET", kPost,
                     [&server](const ServerRequest&, const QStringList& ids, const ServerSession& s) {
                         // An id the state does not know still gets a post, with an empty body,
                         // and not an error.
                         const ServerPost* post = server.state().post(ids[0]);
                         return post != nullptr ? server.state().postRow(*post, s.userId)
                                                : postJson(ids[0], s, "");
                     });
    // A repeated idempotency key answers the post it created the first time.
    const auto createdByKey = std::make_shared<std::map<QByteArray, QString>>();
    addSignedInRoute(
        server, "POST", QStringLiteral("/v1/feed/posts"),
        [&server, createdByKey](const ServerRequest& request, const QStringList&, const ServerSession& s) {
            const QByteArray key = request.header("idempotency-key").value_or(QByteArray());
            // The lookup runs even for an empty key, which is harmless as empty keys are never
            // stored; the key test then keeps requests without one from being treated as repeats.
            if (const auto known = createdByKey->find(key); !key.isEmpty() && known != createdByKey->end()) {
                // If the remembered post has since been removed, the code falls through and
                // creates a new one for the same key.
                if (const ServerPost* post = server.state().post(known->second)) {
                    return server.state().postRow(*post, s.userId);
                }
            }
            const ServerPost& post =
                server.state().addPost(s.userId, QString::fromStdString(bodyText(request, "body")));
            // The audience the author chose.
            const Json body = bodyOf(request);
            // The new post is held as const above, so it is looked up again by id to get a pointer
            // that can be written through.
            if (ServerPost* created = server.state().post(post.id)) {
                // Each pair joins a request field to the member it sets, so both fields share one
                // check. A field that is missing or not a string leaves the value that addPost
                // gave.
                for (const auto& [field, target] : {std::pair{"visibility", &created->visibility},
                                                    std::pair{"replyPolicy", &created->replyPolicy}}) {
                    if (body.is_object() && body.contains(field) && body[field].is_string()) {
                        *target = QString::fromStdString(body[field].get<std::string>());
                    }
                }
                // The pictures uploaded for it, in the order given.
                if (body.is_object() && body.contains("mediaIds") && body["mediaIds"].is_array()) {
                    const MediaUploadDesk& desk = MediaUploadDesk::of(server);
                    for (const Json& id : body["mediaIds"]) {
                        // Ids that are not strings are sent to end() without a lookup, so they are
                        // skipped just like unknown ids. The post is still created, with the
                        // pictures that were found.
                        const auto found =
                            id.is_string() ? desk.images.find(QString::fromStdString(id.get<std::string>()))
                                           : desk.images.end();
                        if (found != desk.images.end()) {
                            created->images.push_back(found->second.record);
                        }
                    }
                }
            }
            // Assigning, and not merely inserting, matters when the first post for this key is
            // gone: the key must now lead to the new post, or each further repeat would create
            // another.
            if (!key.isEmpty()) {
                createdByKey->insert_or_assign(key, post.id);
            }
            return server.state().postRow(post, s.userId);
        });
    addSignedInRoute(server, "PUT", kPost,
                     [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                         ServerPost* post = server.state().post(ids[0]);
                         // Only the author changes a held post. Anyone else gets a made-up row
                         // that echoes the text they sent, and the stored post stays as it was.
                         if (post == nullptr || post->authorId != s.userId) {
                             return postJson(ids[0], s, bodyText(request, "body"));
                         }
                         const Json body = bodyOf(request);
                         // The text is replaced on each edit, whereas visibility and reply policy
                         // change only if the request sends them as strings.
                         post->body = QString::fromStdString(bodyText(request, "body"));
                         if (body.contains("visibility") && body["visibility"].is_string()) {
                             post->visibility = QString::fromStdString(body["visibility"].get<std::string>());
                         }
                         if (body.contains("replyPolicy") && body["replyPolicy"].is_string()) {
                             post->replyPolicy =
                                 QString::fromStdString(body["replyPolicy"].get<std::string>());
                         }
                         return server.state().postRow(*post, s.userId);
                     });
    addSignedInRoute(server, "POST", kPost + QStringLiteral("/reshares"),
                     [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                         const QString kind = QString::fromStdString(bodyText(request, "kind", "repost"));
                         // A kind other than "quote" counts as a plain repost, so the state is
                         // given just these two values.
                         ServerPost& post = server.state().reshare(
                             s.userId, ids[0], kind == u"quote" ? kind : QStringLiteral("repost"),
                             QString::fromStdString(bodyText(request, "body")));
                         return server.state().postRow(post, s.userId);
                     });
    addSignedInRoute(server, "DELETE", kPost,
                     [&server](const ServerRequest&, const QStringList& ids, const ServerSession& s) {
                         const ServerPost* post = server.state().post(ids[0]);
                         // An unknown post and another user's post are left alone, and the client
                         // gets the same empty answer as after a removal.
                         if (post != nullptr && post->authorId == s.userId) {
                             server.state().removePost(ids[0]);
                         }
                         return Json();
                     });
    addSignedInRoute(server, "DELETE", kPost + QStringLiteral("/repost"),
                     [&server](const ServerRequest&, const QStringList& ids, const ServerSession& s) {
                         server.state().withdrawRepost(s.userId, ids[0]);
                         return Json();
                     });
    // One handler serves both methods and tells them apart by the request: PUT sets the mark and
    // DELETE takes it away.
    for (const QByteArray method : {"PUT", "DELETE"}) {
        addSignedInRoute(
            server, method, kPost + QStringLiteral("/feedback"),
            [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                const QString kind = QString::fromStdString(bodyText(request, "kind", "post"));
                server.state().setFeedback(s.userId, ids[0], kind, request.method == "PUT");
                return Json();
            });
        addSignedInRoute(
            server, method, kPost + QStringLiteral("/pin"),
            [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                ServerPost* post = server.state().post(ids[0]);
                // Pinning is for the author alone; for others the request changes nothing and the
                // answer does not differ.
                if (post != nullptr && post->authorId == s.userId) {
                    server.state().setPinned(*post, request.method == "PUT");
                }
                return Json();
            });
    }

    for (const QByteArray method : {"GET", "PUT", "DELETE"}) {
        addSignedInRoute(
            server, method, kPost + QStringLiteral("/bookmark"),
            [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                ServerPost* post = server.state().post(ids[0]);
                // For a post that is not held, the answer is what the request would have led to:
                // true after PUT, false after DELETE and for GET.
                if (post == nullptr) {
                    return Json{{"bookmarked", request.method == "PUT"}};
                }
                if (request.method == "PUT") {
                    post->bookmarkedBy.insert(s.userId);
                } else if (request.method == "DELETE") {
                    post->bookmarkedBy.erase(s.userId);
                }
                // Read back from the post after the change, so the three methods share this line
                // and GET, which changes nothing, reports the present mark.
                return Json{{"bookmarked", post->bookmarkedBy.contains(s.userId)}};
            });
    }
    for (const QByteArray method : {"PUT", "DELETE"}) {
        addSignedInRoute(
            server, method, kPost + QStringLiteral("/like"),
            [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                const bool liked = request.method == "PUT";
                if (ServerPost* post = server.state().post(ids[0])) {
                    if (liked) {
                        post->likedBy.insert(s.userId);
                    } else {
                        post->likedBy.erase(s.userId);
                    }
                    // Built after the change, so the row already reflects this user's new like or
                    // its withdrawal.
                    return interactionsOf(server.state(), ids[0], s.userId, 0);
                }
                // A made-up post has no other likes: PUT answers liked with a count of 1, and
                // DELETE answers not liked with 0.
                return interactions(ids[0], liked, liked ? 1 : 0, 0);
            });
    }
    addSignedInRoute(server, "GET", kPost + QStringLiteral("/interactions"),
                     [&server](const ServerRequest&, const QStringList& ids, const ServerSession& s) {
                         return interactionsOf(server.state(), ids[0], s.userId, 0);
                     });
    addSignedInRoute(server, "POST", kPost + QStringLiteral("/impressions"),
                     [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                         if (ServerPost* post = server.state().post(ids[0])) {
                             const QByteArray key = request.header("idempotency-key").value_or(QByteArray());
                             // The key goes to the state with the post, and a request without one
                             // passes an empty text.
                             server.state().recordImpression(*post, QString::fromUtf8(key));
                         }
                         // A made-up post reports one view, the impression just sent; a held post
                         // reports its own count, read after the recording above.
                         return interactionsOf(server.state(), ids[0], s.userId, 1);
                     });

}

void addUserRoutes(TestServer& server) {
    // A profile by id, or by handle on the three handle routes.
    const auto profile = [&server](const ServerRequest&, const QStringList& keys, const ServerSession& s) {
        const QString key = keys[0];
        // Handles are tried before ids on all three paths, so a handle that looks like an id wins
        // over the id.
        if (const auto user = userWithHandle(server.state(), key)) {
            return profileJson(server.state(), *user, s);
        }
        // A key of this length is taken as a user id and always gives a profile, made up if the
        // user is unknown. Other keys that match no handle give null, which the route turns into
        // 404.
        if (key.size() == 36) {
            return profileJson(server.state(), knownOrMadeUpUser(server.state(), key), s);
        }
        return Json();
    };
    // A capture stops at the next slash, so the first pattern cannot take the paths of the other
    // two. The handler gets its own copy of the profile function, which as a local would otherwise
    // be gone when a request arrives.
    for (const QString& pattern :
         {QStringLiteral("/v1/users/([^/]+)/profile"), QStringLiteral("/v1/users/by-handle/([^/]+)/profile"),
          QStringLiteral("/v1/users/handle/([^/]+)/profile")}) {
        // Registered on the router directly because a handler that returns plain Json could not
        // answer 404.
        server.router().add(
            "GET", pattern, [&server, profile](const ServerRequest& request, const QStringList& keys) {
                const auto session = server.authenticate(request);
                if (!session) {
                    return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                 QStringLiteral("UNAUTHORIZED"));
                }
                const Json found = profile(request, keys, *session);
                return found.is_null() ? ServerResponse::error(404, QStringLiteral("用户不存在"))
                                       : ServerResponse::json(200, found);
            });
    }

    addSignedInRoute(server, "GET", QStringLiteral("/v1/users/lookup"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         Json items = Json::array();
                         const auto handle = request.queryValue(QStringLiteral("handle")).value_or(QString());
                         // An unknown handle gives an empty list and no error; a known one gives a
                         // list of one.
                         if (const auto user = userWithHandle(server.state(), handle)) {
                             items.push_back(directoryUserJson(*user));
                         }
                         return Json{{"items", items}};
                     });
    for (const QString& path : {QStringLiteral("/v1/discovery/users"), QStringLiteral("/v1/users/search")}) {
        addSignedInRoute(server, "GET", path,
                         [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
                             return directorySearch(server.state(), request, s.userId);
                         });
    }
    addSignedInRoute(server, "GET", QStringLiteral("/v1/users/suggest"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession& s) {
                         Json items = Json::array();
                         for (const ServerUser& user : server.state().users()) {
                             // Suggests the first ten users other than the one asking, in the
                             // state's order.
                             if (user.id != s.userId && items.size() < 10) {
                                 items.push_back(directoryUserJson(user));
                             }
                         }
                         return Json{{"items", items}};
                     });
    // One "kind" of list of the signed-in user or of another user (blocks stay private).
    const auto relations = [&server](const ServerRequest& request, const QString& subject, bool self) {
        const QString kind = request.queryValue(QStringLiteral("kind")).value_or(QStringLiteral("friends"));
        const ServerState& state = server.state();
        Json items = Json::array();
        for (const ServerUser& user : state.users()) {
            // The follow test is the same call with its arguments swapped: "following" asks
            // whether the subject follows the user, "followers" whether the user follows the
            // subject. A missing or unknown kind falls to the last case, friends, which needs
            // both. Blocks are listed only for the subject's own request; for others that list is
            // empty.
            const bool listed = kind == QLatin1String("following")   ? state.follows(subject, user.id)
                                : kind == QLatin1String("followers") ? state.follows(user.id, subject)
                                : kind == QLatin1String("blocked")
                                    ? self && state.blocks(subject, user.id)
                                    : state.follows(subject, user.id) && state.follows(user.id, subject);
            if (listed) {
                items.push_back(directoryUserJson(user));
            }
        }
        return Json{{"items", items}};
    };
    addSignedInRoute(server, "GET", QStringLiteral("/v1/relationships"),
                     [relations](const ServerRequest& request, const QStringList&, const ServerSession& s) {
                         return relations(request, s.userId, true);
                     });
    addSignedInRoute(
        server, "GET", QStringLiteral("/v1/users/") + kIdCapture + QStringLiteral("/relationships"),
        [relations](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
            // Asking for one's own id on this path gives the same rights as /v1/relationships,
            // blocked users included.
            return relations(request, ids[0], ids[0] == s.userId);
        });
    // Following and blocking change both sides; each hears of the other.
    for (const bool block : {false, true}) {
        for (const QByteArray method : {"PUT", "DELETE"}) {
            addSignedInRoute(server, method,
                             QStringLiteral("/v1/users/") + kIdCapture +
                                 (block ? QStringLiteral("/block") : QStringLiteral("/follow")),
                             [&server, block](const ServerRequest& request, const QStringList& ids,
                                              const ServerSession& s) {
                                 const bool on = request.method == "PUT";
                                 ServerState& state = server.state();
                                 if (block) {
                                     // Blocking goes straight to the state. Following is skipped
                                     // without an error when the other user blocks this one, while
                                     // unfollowing is always let through, so a block cannot trap
                                     // someone in a follow.
                                     state.setBlocked(s.userId, ids[0], on);
                                 } else if (!on || !state.blocks(ids[0], s.userId)) {
                                     state.setFollowing(s.userId, ids[0], on);
                                 }
                                 // Sent after the state has changed, so a client that reads its
                                 // lists again on this event finds the new relation. It is sent as
                                 // well when a follow was skipped.
                                 server.realtime().publish(
                                     {s.userId, ids[0]}, QStringLiteral("relationships.changed"),
                                     [&](const QString& userId) {
                                         // The event is built per recipient and names the opposite
                                         // party: when A follows B, A's event holds B's id and B's
                                         // holds A's.
                                         const QString other = userId == s.userId ? ids[0] : s.userId;
                                         Json event{{"userIds", Json::array({utf8(other)})}};
                                         if (block) {
                                             event["privacyChanged"] = true;
                                         }
                                         return event;
                                     });
                                 // The relation as it now stands, so a skipped follow shows in the
                                 // reply.
                                 return state.relationship(s.userId, ids[0]);
                             });
        }
    }
    // The relationship privacy routes are in routes_relation_privacy.cpp.
    addSignedInRoute(server, "PATCH", QStringLiteral("/v1/auth/profile"),
                     [&server](const ServerRequest& request, const QStringList&, const ServerSession& s) {
                         const Json body = bodyOf(request);
                         // The stored user keeps the name and bio, so later reads see the edit.
                         if (body.contains("displayName") && body["displayName"].is_string()) {
                             server.state().setDisplayName(
                                 s.userId, QString::fromStdString(body["displayName"].get<std::string>()));
                         }
                         if (body.contains("bio") && body["bio"].is_string()) {
                             server.state().setBio(s.userId,
                                                   QString::fromStdString(body["bio"].get<std::string>()));
                         }
                         // Read after the setters above, so the stored edit is already in it. The
                         // loop below then copies the sent strings over the row, which is how a
                         // sent avatarUrl gets into the answer without being stored here.
                         Json user = toJson(knownOrMadeUpUser(server.state(), s.userId));
                         for (const char* key : {"displayName", "bio", "avatarUrl"}) {
                             if (body.contains(key) && body[key].is_string()) {
                                 user[key] = body[key];
                             }
                         }
                         return user;
                     });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/users/me/remarks"),
                     [](const ServerRequest&, const QStringList&, const ServerSession&) {
                         return Json{{"items", Json::array()}};
                     });
    addSignedInRoute(server, "PUT", QStringLiteral("/v1/users/me/remarks/") + kIdCapture,
                     [](const ServerRequest&, const QStringList&, const ServerSession&) { return Json(); });
}

void addSearchRoutes(TestServer& server) {
    // Matches of the text, case-insensitive, newest first; the cursor is the
    // sequence the next page stops before.
    server.router().add(
        "GET", QStringLiteral("/v1/chats/") + kIdCapture + QStringLiteral("/messages/search"),
        [&server](const ServerRequest& request, const QStringList& ids) {
            const auto session = server.authenticate(request);
            if (!session) {
                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                             QStringLiteral("UNAUTHORIZED"));
            }
            ServerChat* chat = server.state().chat(ids[0]);
            // An unknown chat gives an empty result with 200, while a held chat that the user is
            // not in gives 403. The null check has to come before the membership test, which reads
            // the chat.
            if (chat == nullptr) {
                return ServerResponse::json(200, emptyPage());
            }
            if (!chat->hasMember(session->userId)) {
                return ServerResponse::error(403, QStringLiteral("你不在这个聊天中"),
                                             QStringLiteral("FORBIDDEN"));
            }
            const QString query = request.queryValue(QStringLiteral("q")).value_or(QString()).trimmed();
            // The flag tells a missing or unreadable cursor, which also converts to 0, from a real
            // number.
            bool bounded = false;
            qint64 before =
                request.queryValue(QStringLiteral("cursor")).value_or(QString()).toLongLong(&bounded);
            // Without a usable cursor the bound is the largest sequence possible, so the search
            // begins at the newest message.
            if (!bounded) {
                before = std::numeric_limits<qint64>::max();
            }
            // Held between 1 and 100 with 20 as the default; unreadable text converts to 0 and so
            // gives 1.
            const qint64 limit = std::clamp<qint64>(
                request.queryValue(QStringLiteral("limit")).value_or("20").toLongLong(), 1, 100);
            Json items = Json::array();
            qint64 oldest = 0;
            bool more = false;
            // Walks from the back, so messages must be stored in rising sequence for the newest to
            // come first and the cursor to work. An empty query never enters the loop, or it would
            // match each message.
            for (auto message = chat->messages.rbegin(); message != chat->messages.rend() && !query.isEmpty();
                 ++message) {
                // Messages at or above the cursor were covered by earlier pages. Redacted messages
                // are left out even when their text matches.
                if (message->sequence >= before || message->redacted ||
                    !message->text.contains(query, Qt::CaseInsensitive)) {
                    continue;
                }
                // Reached only by a further match, so a cursor is given only when another page has
                // something to show. With a limit of 2 and matches at 9, 7 and 4, the page holds 9
                // and 7, and 4 sets the flag.
                if (static_cast<qint64>(items.size()) == limit) {
                    more = true;
                    break;
                }
                items.push_back(toJson(*message, chat->id));
                oldest = message->sequence;
            }
            Json page{{"items", items}};
            if (more) {
                // The cursor is the last sequence on this page and the next search stays below it.
                // In the case of 9, 7 and 4 it is "7", and the next page brings 4.
                page["nextCursor"] = std::to_string(oldest);
            }
            return ServerResponse::json(200, page);
        });
    // Reported terms, most reported first, make the trending list.
    const auto hits = std::make_shared<std::map<QString, int>>();
    // Both search handlers hold the same map through a shared pointer, so terms counted here show
    // in the trending list. The counts last as long as the handlers do.
    addSignedInRoute(server, "POST", QStringLiteral("/v1/search/hits"),
                     [hits](const ServerRequest& request, const QStringList&, const ServerSession&) {
                         const QString term = QString::fromStdString(bodyText(request, "term")).trimmed();
                         if (!term.isEmpty()) {
                             // A new term starts at 0 and is raised to 1. Spaces around it are
                             // dropped but case is kept, so "Cat" and "cat" count apart.
                             ++(*hits)[term];
                         }
                         return Json();
                     });
    addSignedInRoute(server, "GET", QStringLiteral("/v1/search/trending"),
                     [hits](const ServerRequest&, const QStringList&, const ServerSession&) {
                         // A map is ordered by its keys, so the pairs are copied into a vector
                         // that can be sorted by count.
                         std::vector<std::pair<QString, int>> ranked(hits->begin(), hits->end());
                         // The stable sort keeps equal counts in the map's term order, so the list
                         // does not shift between requests. With a at 1, b at 3 and c at 1 the
                         // result is b, a, c.
                         std::stable_sort(ranked.begin(), ranked.end(),
                                          [](const auto& a, const auto& b) { return a.second > b.second; });
                         Json terms = Json::array();
                         for (const auto& [term, count] : ranked) {
                             terms.push_back(Json{{"term", utf8(term)}, {"hits", count}});
                         }
                         return Json{{"terms", terms}};
                     });
    // Reports are filed and listed in routes_search.cpp.
}

}  // namespace

// Meant to run once for a server: each call registers the handlers again with fresh, empty maps
// for idempotency keys and search counts.
void addSocialRoutes(TestServer& server) {
    addFeedRoutes(server);
    addUserRoutes(server);
    addSearchRoutes(server);
}

}  // namespace corvena::testserver

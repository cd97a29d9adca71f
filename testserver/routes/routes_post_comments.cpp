// Comments of a post: pages in either order, replies, likes and deletion,
// and the 404 of a post that was deleted.
#include <algorithm>

#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

// Starts every path in this file, so ids[0] is the post in each handler; where a path captures a
// comment as well, that is ids[1].
const QString kPost = QStringLiteral("/v1/feed/posts/") + kIdCapture;

ServerResponse gone() {
    return ServerResponse::error(404, QStringLiteral("动态不存在"), QStringLiteral("NOT_FOUND"));
}

// "latest": newest first; "recommended": most liked first, then oldest first.
std::vector<const ServerComment*> ordered(const ServerPost& post, const QString& sort) {
    // The pointers refer to elements of post.comments, so they hold only until a comment is added
    // or removed. The post's own order is left alone.
    std::vector<const ServerComment*> comments;
    for (const ServerComment& comment : post.comments) {
        comments.push_back(&comment);
    }
    // New comments are appended, so the held order is oldest first and reversing it gives the
    // newest first.
    if (sort == u"latest") {
        std::reverse(comments.begin(), comments.end());
    } else {
        // Any sort text but "latest", and none at all, ends up here. The stable sort keeps the
        // held order among equal like counts: A, B, C with 1, 3, 1 likes become B, A, C.
        std::stable_sort(comments.begin(), comments.end(),
                         [](const ServerComment* a, const ServerComment* b) {
                             return a->likedBy.size() > b->likedBy.size();
                         });
    }
    return comments;
}

// Returns null when the post does not hold the comment. The pointer is into the vector, so it must
// not be kept across an insertion or deletion.
ServerComment* commentOf(ServerPost& post, const QString& id) {
    const auto found = std::find_if(post.comments.begin(), post.comments.end(),
                                    [&](const ServerComment& comment) { return comment.id == id; });
    return found == post.comments.end() ? nullptr : &*found;
}

// The comment with the author it answers, when that comment is held.
Json rowOf(const ServerState& state, const ServerPost& post, const ServerComment& comment,
           const QString& viewerId) {
    Json row = state.commentRow(comment, post.id, viewerId);
    if (!comment.parentId) {
        return row;
    }
    // The row goes without replyTo when the parent was deleted or its author is unknown, so
    // clients must expect a parent id without an author.
    for (const ServerComment& parent : post.comments) {
        if (parent.id == *comment.parentId) {
            const auto author = state.user(parent.authorId);
            if (author) {
                row["replyTo"] = Json{{"author", Json{{"handle", utf8(author->handle)},
                                                      {"displayName", utf8(author->displayName)}}}};
            }
        }
    }
    return row;
}

}  // namespace

void addPostCommentRoutes(TestServer& server) {
    // A deleted post answers 404 to every read; the other routes answer for held posts.
    for (const QString& suffix : {QString(), QStringLiteral("/interactions"), QStringLiteral("/comments")}) {
        for (const char* method : {"GET", "POST"}) {
            // These six guards, three paths for GET and POST, have to be added before the real
            // routes. For a post that was not removed they pass the request on, and the route
            // added later answers it.
            server.router().add(method, kPost + suffix,
                                [&server](const ServerRequest& request, const QStringList& ids) {
                                    // Without a session the guard passes on too, so the refusal
                                    // comes from the signed-in route and does not reveal that the
                                    // post was deleted.
                                    if (server.authenticate(request) && server.state().wasRemoved(ids[0])) {
                                        return gone();
                                    }
                                    return Router::passOn();
                                });
        }
    }
    addSignedInRoute(
        server, "GET", kPost + QStringLiteral("/comments"),
        [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
            Json items = Json::array();
            Json page = Json::object();
            // A post that is not held gives an empty list with no cursor, not an error.
            if (ServerPost* post = server.state().post(ids[0])) {
                const auto comments =
                    ordered(*post, request.queryValue(QStringLiteral("sort")).value_or(QString()));
                const int limit =
                    std::clamp(request.queryValue(QStringLiteral("limit")).value_or("30").toInt(), 1, 100);
                const QString cursor = request.queryValue(QStringLiteral("cursor")).value_or(QString());
                // Cursors look like "c30". One without the leading c starts at 0, and so does a
                // negative or unreadable number after it.
                const int offset = cursor.startsWith(u'c') ? std::max(0, cursor.mid(1).toInt()) : 0;
                for (int index = offset; index < static_cast<int>(comments.size()) && index < offset + limit;
                     ++index) {
                    items.push_back(
                        rowOf(server.state(), *post, *comments[static_cast<std::size_t>(index)], s.userId));
                }
                // With 70 comments and limit 30 the first page gives "c30", the second "c60", and
                // the third has no cursor as 90 is past the end. The order is worked out again for
                // each request, so likes given between two pages can move comments across the
                // boundary.
                if (offset + limit < static_cast<int>(comments.size())) {
                    page["nextCursor"] = "c" + std::to_string(offset + limit);
                }
            }
            page["items"] = items;
            return page;
        });
    addSignedInRoute(server, "POST", kPost + QStringLiteral("/comments"),
                     [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                         const Json body = bodyOf(request);
                         ServerComment comment{ServerState::newId(), s.userId,
                                               QString::fromStdString(bodyText(request, "body")),
                                               QDateTime::currentDateTimeUtc()};
                         // A null or otherwise non-string value is treated as if the key were
                         // missing, and the comment is then not a reply.
                         if (body.contains("parentId") && body["parentId"].is_string()) {
                             comment.parentId = QString::fromStdString(body["parentId"].get<std::string>());
                         }
                         if (body.contains("stickerId") && body["stickerId"].is_string()) {
                             comment.stickerId = QString::fromStdString(body["stickerId"].get<std::string>());
                         }
                         // For a post the server does not hold, the comment is answered as if it
                         // had been made but is not stored, so no later list shows it.
                         ServerPost* post = server.state().post(ids[0]);
                         if (post == nullptr) {
                             return server.state().commentRow(comment, ids[0], s.userId);
                         }
                         // Answered as the lists answer it: with the author it replies to.
                         post->comments.push_back(std::move(comment));
                         // Reads the stored element, because comment was moved from just above.
                         return rowOf(server.state(), *post, post->comments.back(), s.userId);
                     });
    addSignedInRoute(server, "DELETE", kPost + QStringLiteral("/comments/") + kIdCapture,
                     [&server](const ServerRequest&, const QStringList& ids, const ServerSession& s) {
                         if (ServerPost* post = server.state().post(ids[0])) {
                             // The comment's author and the post's author may both delete it. For
                             // anyone else, or for an unknown id, nothing is removed and the
                             // answer is the same null. Replies stay, and lose their replyTo
                             // because the parent can no longer be found.
                             std::erase_if(post->comments, [&](const ServerComment& comment) {
                                 return comment.id == ids[1] &&
                                        (comment.authorId == s.userId || post->authorId == s.userId);
                             });
                         }
                         return Json();
                     });
    // Liking and unliking share one handler, which tells them apart by the request's method.
    for (const QByteArray method : {"POST", "DELETE"}) {
        addSignedInRoute(
            server, method, kPost + QStringLiteral("/comments/") + kIdCapture + QStringLiteral("/like"),
            [&server](const ServerRequest& request, const QStringList& ids, const ServerSession& s) {
                const bool liked = request.method == "POST";
                // The count answered when the post or comment is not held: 1 after a like and 0
                // after an unlike, as though the viewer's were the only one.
                std::size_t count = liked ? 1 : 0;
                if (ServerPost* post = server.state().post(ids[0])) {
                    if (ServerComment* comment = commentOf(*post, ids[1])) {
                        // likedBy holds user ids as a set, so liking twice counts once and taking
                        // back a like that was never given changes nothing.
                        if (liked) {
                            comment->likedBy.insert(s.userId);
                        } else {
                            comment->likedBy.erase(s.userId);
                        }
                        // Read after the change, so the count includes the viewer's own like or
                        // its removal.
                        count = comment->likedBy.size();
                        return Json{{"commentId", utf8(ids[1])},
                                    {"liked", comment->likedBy.contains(s.userId)},
                                    {"likesCount", count}};
                    }
                }
                return Json{{"commentId", utf8(ids[1])}, {"liked", liked}, {"likesCount", count}};
            });
    }
}

}  // namespace corvena::testserver

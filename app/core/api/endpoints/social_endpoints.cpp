/*
 * Turns calls about posts, comments, relationships, the user's own profile, search and reports
 * into HTTP requests, and reads the answers back as JSON, pages or model types. A typical member
 * builds its path and its query or body, passes them to _request, awaits the task and gives the
 * answer to a reader such as _page or a fromJson. Members that take a user key await
 * _resolveUserKey first, so they can fail before their own request goes out. The coroutines take
 * parameters by value because they may resume after the caller's arguments are gone. No member
 * stores state in the object.
 */
#include "core/api/endpoints/social_endpoints.h"

#include <QUrl>

#include "core/api/endpoints/endpoint_wire.h"
#include "core/base/text_length.h"

namespace corvena::api {

namespace {

using wire::kDelete;
using wire::kGet;
using wire::kPatch;
using wire::kPost;
using wire::kPut;
using wire::text;

// Page size for the paged lists here except posts, whose caller passes its own limit.
constexpr int kShortPage = 30;

// The friends case breaks to the return after the switch, so the function has a result on each
// path, even for a value outside the enum. Leaving out a default label lets compilers warn when a
// new enumerator is not handled.
QString listName(model::RelationshipList list) {
    switch (list) {
        case model::RelationshipList::following:
            return QStringLiteral("following");
        case model::RelationshipList::followers:
            return QStringLiteral("followers");
        case model::RelationshipList::blocked:
            return QStringLiteral("blocked");
        case model::RelationshipList::friends:
            break;
    }
    return QStringLiteral("friends");
}

// Only postId passes through _id here; rest is appended unchanged. It must therefore bring its own
// leading slash, and a second id inside it must already have gone through _id. With rest "/like"
// the path ends in the post id followed by "/like"; without rest it names the post itself.
QString postPath(const QString& postId, const QString& rest = {}) {
    return QStringLiteral("/v1/feed/posts/") + _id(postId) + rest;
}

// Works on its own copy of the query and returns it, so it can wrap a fresh _pageQuery or an empty
// list. The single post, profile and bookmark reads share it, which keeps their "reshares" item
// the same.
QueryItems withReshares(QueryItems query) {
    query.append({QStringLiteral("reshares"), QStringLiteral("1")});
    return query;
}

}  // namespace

// --- Feed and posts -------------------------------------------------------------

QCoro::Task<ApiPage<Json>> SocialEndpoints::posts(int limit, std::optional<QString> cursor,
                                                  model::FeedFilter filter, QString search) {
    QueryItems query = _pageQuery(limit, cursor);
    query.append({QStringLiteral("filter"), model::jsonName(filter)});
    // The same item that withReshares adds. A change to one has to be made in the other too, or
    // the feed and the single post would be requested differently.
    query.append({QStringLiteral("reshares"), QStringLiteral("1")});
    // Trimming comes before the emptiness test, so a search of three blanks adds no "q", while "
    // cat " adds "cat".
    const QString trimmed = search.trimmed();
    if (!trimmed.isEmpty()) {
        query.append({QStringLiteral("q"), trimmed});
    }
    auto request = _request(kGet, QStringLiteral("/v1/feed/posts"), {.query = std::move(query)});
    co_return _page(co_await std::move(request));
}

QCoro::Task<Json> SocialEndpoints::post(QString postId) {
    auto request = _request(kGet, postPath(postId), {.query = withReshares({})});
    co_return co_await std::move(request);
}

QCoro::Task<Json> SocialEndpoints::createPost(QString body, std::vector<QString> mediaIds,
                                              QString replyPolicy, QString visibility,
                                              QString idempotencyKey) {
    // All four members are part of the payload on each call, unlike in updatePost, where two of
    // them can be left out.
    Json payload = {{"body", text(body)},
                    {"mediaIds", wire::idList(mediaIds)},
                    {"replyPolicy", text(replyPolicy)},
                    {"visibility", text(visibility)}};
    // The key lets a server recognise a repeated submission. A caller that retries the same post
    // should pass the same key again, and a new post needs a new one.
    auto request = _request(kPost, QStringLiteral("/v1/feed/posts"),
                            {.body = std::move(payload), .idempotencyKey = std::move(idempotencyKey)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> SocialEndpoints::updatePost(QString postId, QString body, std::optional<QString> visibility,
                                              std::optional<QString> replyPolicy, QString idempotencyKey) {
    const QString path = postPath(postId);
    Json payload = {{"body", text(body)}};
    // An absent optional leaves its key out of the JSON altogether, which is different from
    // sending an empty string or null. The body has no such choice and is sent with each update.
    if (visibility) {
        payload["visibility"] = text(*visibility);
    }
    if (replyPolicy) {
        payload["replyPolicy"] = text(*replyPolicy);
    }
    auto request =
        _request(kPut, path, {.body = std::move(payload), .idempotencyKey = std::move(idempotencyKey)});
    co_return co_await std::move(request);
}

// The answer is awaited but dropped. The co_await is still needed: it is what makes the caller
// wait for the outcome and lets a failed request reach it as an exception.
QCoro::Task<> SocialEndpoints::deletePost(QString postId) {
    auto request = _request(kDelete, postPath(postId));
    co_await std::move(request);
}

QCoro::Task<ApiPage<Json>> SocialEndpoints::profilePosts(QString userKey, std::optional<QString> cursor,
                                                         std::optional<QString> groupId) {
    QueryItems query = withReshares(_pageQuery(kShortPage, cursor));
    // The group id goes through _id before the user key is resolved, so an id rejected there costs
    // no request.
    if (groupId) {
        query.append({QStringLiteral("groupId"), _id(*groupId)});
    }
    // A handle may need several requests to become an id, while a UUID needs none. The posts route
    // is built from the resolved id, never from the key as given.
    auto resolving = _resolveUserKey(userKey);
    const QString userId = co_await std::move(resolving);
    auto request = _request(kGet, QStringLiteral("/v1/users/%1/posts").arg(_id(userId)), {.query = query});
    co_return _page(co_await std::move(request));
}

QCoro::Task<ApiPage<Json>> SocialEndpoints::bookmarks(std::optional<QString> cursor) {
    auto request = _request(kGet, QStringLiteral("/v1/bookmarks/posts"),
                            {.query = withReshares(_pageQuery(kShortPage, cursor))});
    co_return _page(co_await std::move(request));
}

QCoro::Task<bool> SocialEndpoints::postBookmarked(QString postId) {
    auto request = _request(kGet, postPath(postId, QStringLiteral("/bookmark")));
    co_return wire::booleanMember(co_await std::move(request), "bookmarked");
}

// The result is the "bookmarked" member of the server's answer, not the argument echoed back, so a
// caller should show the returned value. The verb alone carries the wanted state; there is no
// body.
QCoro::Task<bool> SocialEndpoints::setPostBookmarked(QString postId, bool bookmarked) {
    auto request = _request(bookmarked ? kPut : kDelete, postPath(postId, QStringLiteral("/bookmark")));
    co_return wire::booleanMember(co_await std::move(request), "bookmarked");
}

// Setting and clearing share one route and differ in the verb. Both answers are read as
// PostInteractions, the same type postInteractions and recordPostImpression return, so a caller
// can update its view from any of them without a second read.
QCoro::Task<model::PostInteractions> SocialEndpoints::setPostLiked(QString postId, bool liked) {
    auto request = _request(liked ? kPut : kDelete, postPath(postId, QStringLiteral("/like")));
    co_return model::PostInteractions::fromJson(co_await std::move(request));
}

QCoro::Task<model::PostInteractions> SocialEndpoints::postInteractions(QString postId) {
    auto request = _request(kGet, postPath(postId, QStringLiteral("/interactions")));
    co_return model::PostInteractions::fromJson(co_await std::move(request));
}

QCoro::Task<model::PostInteractions> SocialEndpoints::recordPostImpression(QString postId,
                                                                           QString idempotencyKey) {
    auto request = _request(kPost, postPath(postId, QStringLiteral("/impressions")),
                            {.idempotencyKey = std::move(idempotencyKey)});
    co_return model::PostInteractions::fromJson(co_await std::move(request));
}

QCoro::Task<Json> SocialEndpoints::resharePost(QString postId, QString kind, QString body,
                                               QString idempotencyKey) {
    const QString path = postPath(postId, QStringLiteral("/reshares"));
    Json payload = {{"kind", text(kind)}, {"body", text(body)}};
    auto request =
        _request(kPost, path, {.body = std::move(payload), .idempotencyKey = std::move(idempotencyKey)});
    co_return co_await std::move(request);
}

// The route here is "/repost", not the "/reshares" that resharePost sends to, and no kind goes
// with it. The two paths cannot be merged into one constant.
QCoro::Task<> SocialEndpoints::cancelPostRepost(QString postId) {
    auto request = _request(kDelete, postPath(postId, QStringLiteral("/repost")));
    co_await std::move(request);
}

QCoro::Task<> SocialEndpoints::setFeedFeedback(QString postId, QString kind, bool active) {
    auto request = _request(active ? kPut : kDelete, postPath(postId, QStringLiteral("/feedback")),
                            {.body = Json{{"kind", text(kind)}}});
    co_await std::move(request);
}

QCoro::Task<ApiPage<Json>> SocialEndpoints::articles(std::optional<QString> cursor) {
    auto request = _request(kGet, QStringLiteral("/v1/articles"), {.query = _pageQuery(kShortPage, cursor)});
    co_return _page(co_await std::move(request));
}

// --- Comments --------------------------------------------------------------------

QCoro::Task<ApiPage<Json>> SocialEndpoints::postComments(QString postId, QString sort,
                                                         std::optional<QString> cursor) {
    const QString path = postPath(postId, QStringLiteral("/comments"));
    QueryItems query = _pageQuery(kShortPage, cursor);
    // The sort text is passed on as the caller wrote it, even when empty; nothing here limits it
    // to known values.
    query.append({QStringLiteral("sort"), sort});
    auto request = _request(kGet, path, {.query = std::move(query)});
    co_return _page(co_await std::move(request));
}

QCoro::Task<model::PostComment> SocialEndpoints::createPostComment(QString postId, QString body,
                                                                   std::optional<QString> stickerId,
                                                                   std::optional<QString> parentId,
                                                                   QString idempotencyKey) {
    const QString path = postPath(postId, QStringLiteral("/comments"));
    // The body is present even when the comment consists of a sticker, so "body" may hold empty
    // text. "stickerId" and "parentId" appear only when the caller gave them.
    Json payload = {{"body", text(body)}};
    if (stickerId) {
        payload["stickerId"] = text(*stickerId);
    }
    if (parentId) {
        payload["parentId"] = text(*parentId);
    }
    auto request =
        _request(kPost, path, {.body = std::move(payload), .idempotencyKey = std::move(idempotencyKey)});
    co_return model::PostComment::fromJson(co_await std::move(request));
}

QCoro::Task<> SocialEndpoints::deletePostComment(QString postId, QString commentId) {
    // postPath checks only the post id, so the comment id is put through _id before it becomes
    // part of the rest.
    auto request = _request(kDelete, postPath(postId, QStringLiteral("/comments/") + _id(commentId)));
    co_await std::move(request);
}

QCoro::Task<Json> SocialEndpoints::likePostComment(QString postId, QString commentId, bool liked) {
    // arg fills in the comment id before postPath adds the prefix, so the text of the post id is
    // never searched for place markers.
    const QString path = postPath(postId, QStringLiteral("/comments/%1/like").arg(_id(commentId)));
    // Liking a comment uses POST, whereas setPostLiked uses PUT for a post. Keep the difference
    // when sharing code between them.
    auto request = _request(liked ? kPost : kDelete, path);
    co_return co_await std::move(request);
}

// --- Profiles, users and relationships ---------------------------------------------

QCoro::Task<std::vector<Json>> SocialEndpoints::suggestUsers() {
    auto request = _request(kGet, QStringLiteral("/v1/users/suggest"));
    // MissingList::empty asks for an empty result when "items" is missing, so having no
    // suggestions is not an error. trendingSearches makes the opposite choice.
    co_return wire::objectList(co_await std::move(request), "items", wire::MissingList::empty);
}

QCoro::Task<ApiPage<ApiDirectoryUser>> SocialEndpoints::relations(model::RelationshipList kind,
                                                                  std::optional<QString> userId,
                                                                  std::optional<QString> cursor) {
    // _id runs only in the branch that has a user id. The list kind is sent on both routes, since
    // neither path says which list is meant.
    const QString path = userId ? QStringLiteral("/v1/users/%1/relationships").arg(_id(*userId))
                                : QStringLiteral("/v1/relationships");
    QueryItems query = _pageQuery(kShortPage, cursor);
    query.append({QStringLiteral("kind"), listName(kind)});
    auto request = _request(kGet, path, {.query = std::move(query)});
    // This is the page reader that searchUsers relies on too, but without that search's added
    // checks on item count and cursor.
    co_return wire::directoryPage(co_await std::move(request));
}

// An unknown handle ends in ApiException 404 from _resolveUserKey, before the follow request is
// sent. The returned state comes from the server's answer, not from the argument.
QCoro::Task<model::RelationshipState> SocialEndpoints::setFollowing(QString userKey, bool following) {
    auto resolving = _resolveUserKey(userKey);
    const QString userId = co_await std::move(resolving);
    auto request =
        _request(following ? kPut : kDelete, QStringLiteral("/v1/users/%1/follow").arg(_id(userId)));
    co_return model::RelationshipState::fromJson(co_await std::move(request));
}

QCoro::Task<model::RelationshipState> SocialEndpoints::setBlocked(QString userKey, bool blocked) {
    auto resolving = _resolveUserKey(userKey);
    const QString userId = co_await std::move(resolving);
    auto request = _request(blocked ? kPut : kDelete, QStringLiteral("/v1/users/%1/block").arg(_id(userId)));
    co_return model::RelationshipState::fromJson(co_await std::move(request));
}

QCoro::Task<Json> SocialEndpoints::relationshipPrivacy() {
    auto request = _request(kGet, QStringLiteral("/v1/me/relationship-privacy"));
    co_return co_await std::move(request);
}

// Both flags are sent together each time. A caller that changes one must pass the current value of
// the other, or it will overwrite that setting.
QCoro::Task<Json> SocialEndpoints::updateRelationshipPrivacy(bool hideFollowers, bool hideFollowing) {
    auto request =
        _request(kPut, QStringLiteral("/v1/me/relationship-privacy"),
                 {.body = Json{{"hideFollowers", hideFollowers}, {"hideFollowing", hideFollowing}}});
    co_return co_await std::move(request);
}

bool SocialEndpoints::isManagedImageUrl(const QString& avatarUrl) {
    // The closing slash is part of the test: "/v1/media/images/7" matches, but
    // "/v1/media/imagesets/7" does not.
    static const QString managedRoute = QStringLiteral("/v1/media/images/");
    const QString trimmed = avatarUrl.trimmed();
    if (trimmed.startsWith(managedRoute)) {
        return true;
    }
    // A full address does not start with the route, so QUrl splits off scheme, host and query and
    // the path alone is compared. Strict parsing makes a malformed address invalid, and it then
    // counts as not managed, as does an empty one.
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && url.path().startsWith(managedRoute);
}

QCoro::Task<ApiUser> SocialEndpoints::updateProfile(std::optional<QString> displayName,
                                                    std::optional<QString> bio,
                                                    std::optional<QString> avatarUrl) {
    // An absent display name or bio is sent as null rather than left out, so the caller should
    // pass the current values of fields it does not mean to change.
    Json payload = {{"displayName", wire::textOrNull(displayName)}, {"bio", wire::textOrNull(bio)}};
    // There are three outcomes: no avatar puts null in the payload, a managed address leaves the
    // key out, and any other address is sent. The test for an absent value must stay first because
    // the second test dereferences the optional.
    if (!avatarUrl || !isManagedImageUrl(*avatarUrl)) {
        payload["avatarUrl"] = wire::textOrNull(avatarUrl);
    }
    auto request = _request(kPatch, QStringLiteral("/v1/auth/profile"), {.body = std::move(payload)});
    co_return ApiUser::fromJson(co_await std::move(request));
}

QCoro::Task<Json> SocialEndpoints::privateRemarks() {
    auto request = _request(kGet, QStringLiteral("/v1/users/me/remarks"));
    co_return co_await std::move(request);
}

// Takes an id only; unlike setFollowing it does not resolve a handle first.
QCoro::Task<> SocialEndpoints::setUserRemark(QString userId, QString name) {
    auto request = _request(kPut, QStringLiteral("/v1/users/me/remarks/") + _id(userId),
                            {.body = Json{{"name", text(name)}}});
    co_await std::move(request);
}

// --- Search and reports ---------------------------------------------------------------

QCoro::Task<ApiPage<Json>> SocialEndpoints::searchMessages(QString chatId, QString query,
                                                           std::optional<QString> cursor) {
    const QString path = QStringLiteral("/v1/chats/%1/messages/search").arg(_id(chatId));
    QueryItems parameters = _pageQuery(kShortPage, cursor);
    // The search text goes out as typed and is added even when blank, whereas posts trims it and
    // drops an empty one.
    parameters.append({QStringLiteral("q"), query});
    auto request = _request(kGet, path, {.query = std::move(parameters)});
    co_return _messagePage(co_await std::move(request));
}

QCoro::Task<> SocialEndpoints::recordSearchHit(QString term) {
    const QString trimmed = term.trimmed();
    // " a " trims to one unit and ends here with a normally completed task, so the caller cannot
    // tell that nothing was sent; "ab" passes. Before "::" the name text is looked up as a
    // namespace or type, so the imported function wire::text does not get in the way.
    if (text::utf16Units(trimmed) < 2) {
        co_return;
    }
    auto request =
        _request(kPost, QStringLiteral("/v1/search/hits"), {.body = Json{{"term", text(trimmed)}}});
    co_await std::move(request);
}

QCoro::Task<std::vector<Json>> SocialEndpoints::trendingSearches() {
    auto request = _request(kGet, QStringLiteral("/v1/search/trending"));
    // Here a missing "terms" list is asked to be treated as a type error instead of an empty
    // result.
    co_return wire::objectList(co_await std::move(request), "terms", wire::MissingList::typeError);
}

QCoro::Task<Json> SocialEndpoints::submitReport(QString type, QString targetId, QString reason,
                                                QString description, std::vector<QString> evidenceIds,
                                                QString idempotencyKey) {
    // The target id passes through _id before it becomes JSON text, so an id rejected there stops
    // the report before any request.
    Json payload = {{"type", text(type)},
                    {"targetId", text(_id(targetId))},
                    {"reason", text(reason)},
                    {"description", text(description)},
                    {"evidenceIds", wire::textList(evidenceIds)}};
    auto request = _request(kPost, QStringLiteral("/v1/reports"),
                            {.body = std::move(payload), .idempotencyKey = std::move(idempotencyKey)});
    co_return co_await std::move(request);
}

QCoro::Task<Json> SocialEndpoints::myReports() {
    auto request = _request(kGet, QStringLiteral("/v1/reports/mine"));
    co_return co_await std::move(request);
}

}  // namespace corvena::api

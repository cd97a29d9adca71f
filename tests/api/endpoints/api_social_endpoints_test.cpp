// The social, notification, advertising and coin wrappers against the local
// server: every row of their tables, then the answers with rules of their own.
#include "core/base/errors.h"
#include "endpoint_table.h"

namespace corvena::apitest {
namespace {

using api::ApiException;
using api::QueryItems;
using model::FeedFilter;
using model::RelationshipList;

// Each id is a different value, so a wrapper that swapped two of them would send a path or body
// that no longer equals its row. In likePostComment, for instance, the path must hold kPost before
// "/comments/" and kComment after it. They all have the form of a UUID because wrappers such as
// post() refuse other text before sending anything.
const QString kPost = QStringLiteral("5b1e4c1a-8f3e-4a6b-9c2d-1e2f3a4b5c6d");
const QString kComment = QStringLiteral("6c2f5d2b-9a4f-4b7c-8d3e-2f3a4b5c6d7e");
const QString kReply = QStringLiteral("7d3a6e3c-0b5a-4c8d-9e4f-3a4b5c6d7e8f");
const QString kUser = QStringLiteral("8e4b7f4d-1c6b-4d9e-af50-4b5c6d7e8f90");
const QString kGroup = QStringLiteral("9f5c8a5e-2d7c-4eaf-b061-5c6d7e8f9a01");
const QString kChat = QStringLiteral("a06d9b6f-3e8d-4fb0-8172-6d7e8f9a0b12");
const QString kMedia = QStringLiteral("b17eac70-4f9e-40c1-9283-7e8f9a0b1c23");
const QString kNotice = QStringLiteral("c28fbd81-5aaf-41d2-a394-8f9a0b1c2d34");
// The advertising rows also pass this id as a campaign and as a top-up, so it must keep the UUID
// form too.
const QString kThing =
    QStringLiteral("d390ce92-6bb0-42e3-b4a5-9a0b1c2d3e45");  // impressions, orders, sessions

// The post rows use this object both as the server's answer and as the expected summary, so the id
// has to come through reading unchanged.
Json idOf(const QString& id) {
    return Json{{"id", utf8(id)}};
}

// The handle must already be in its normal form: a search refuses the whole page for one like "Not
// A Handle". Passing another id makes a second, distinct person, which the profile test needs as a
// decoy. Without it, users that differ only by handle share kUser.
Json directoryUser(const std::string& handle, const QString& id = kUser) {
    return Json{{"id", utf8(id)}, {"handle", handle}, {"displayName", "Someone"}};
}

// The summary of this answer keeps postId, liked and likesCount (as "likes": 3). The comment count
// is needed in the answer but is not compared by the rows. Counts must not be negative: a
// likesCount of -1 is rejected in AnswersWithRulesOfTheirOwn.
Json interactions(bool liked) {
    return Json{{"postId", utf8(kPost)}, {"liked", liked}, {"likesCount", 3}, {"commentsCount", 1}};
}

// The answer to the createPostComment row. It agrees with that request: the same post, the same
// body "great", and kComment as the parent. The new comment has its own id, kReply, so the summary
// would show it if the parent's id were read in its place.
Json comment() {
    return Json{{"id", utf8(kReply)},
                {"postId", utf8(kPost)},
                {"authorId", utf8(kUser)},
                {"author", directoryUser("alice")},
                {"body", "great"},
                {"parentId", utf8(kComment)},
                {"createdAt", "2024-05-01T10:00:00Z"},
                {"canDelete", true}};
}

// The summary of a profile shows just its id and handle, so a change to the other fields here does
// not alter what the rows expect. The avatar is checked separately, through avatarUrl() on the
// record itself.
Json profile(const QString& id, const std::string& handle, std::optional<std::string> avatar = std::nullopt) {
    Json value = {{"id", utf8(id)},  {"handle", handle},    {"displayName", "Someone"},
                  {"bio", ""},       {"followersCount", 2}, {"followingCount", 1},
                  {"isSelf", false}, {"canMessage", true},  {"relationship", Json::object()}};
    // Without an avatar the key is absent from the answer, not null.
    if (avatar) {
        value["avatarUrl"] = *avatar;
    }
    return value;
}

// One unread notice whose sequence, "7", is also the latestSequence of the state, and whose count
// matches unreadCount 1. Sequences and the revision are text, not numbers. The notificationState
// row answers with the "state" part alone, so that part must stay complete by itself.
Json inbox() {
    return Json{{"items", Json::array({Json{{"id", utf8(kNotice)},
                                            {"kind", "follow"},
                                            {"sequence", "7"},
                                            {"actor", directoryUser("bob")},
                                            {"createdAt", "2024-05-01T10:00:00Z"}}})},
                {"state", Json{{"latestSequence", "7"}, {"revision", "9"}, {"unreadCount", 1}}}};
}
// What inbox() is summarised to: count is the number of items, latest comes from latestSequence
// and unread from unreadCount. The revision "9" does not appear. Change this together with
// inbox(), since four rows depend on the pair.
const Json kInboxSummary = {{"count", 1}, {"state", {{"latest", "7"}, {"unread", 1}}}};

// Adds nothing to the base fixture; it gives these tests their suite name, while api and server
// are inherited.
class SocialEndpointsTest : public EndpointTableTest {};

// A row is positional: name, call, verb, path, query items, body, idempotency key, answer,
// expected summary. Body and key are neighbouring optionals, so their order matters:
// recordPostImpression has a key and no body and puts std::nullopt first, while
// updateRelationshipPrivacy has a body and no key and puts it second.
TEST_F(SocialEndpointsTest, EveryRowSendsItsRequestAndReadsItsAnswer) {
    // Rows append to this path for the parts of a post, such as "/bookmark" or "/comments/" plus
    // an id.
    const QString post = QStringLiteral("/v1/feed/posts/") + kPost;
    const QString wallet = QStringLiteral("/v1/advertising/wallet");
    // One item and a cursor, so that the summary proves both were read: count 1 and nextCursor
    // "n1". The list is written with Json::array because empty braces would not make an array, and
    // a braced list of pairs that start with a string would become an object. Where a row's call
    // gives no limit, as in bookmarks(), the query is expected to hold limit=30.
    const Json page = {{"items", Json::array({idOf(kPost)})}, {"nextCursor", "n1"}};
    const Json pageSummary = {{"count", 1}, {"nextCursor", "n1"}};
    // The amount is text of 30 digits, far beyond a 64-bit integer (about 1.8e19) and beyond the
    // exact range of a double. The body sent must equal this object, so a wrapper that turned the
    // amount into a number would lose digits and fail the row. The key "coin_1" stays in the body
    // and is also expected as the row's key.
    const Json money = {
        {"packageId", "p1"}, {"amountMinor", "123456789012345678901234567890"}, {"idempotencyKey", "coin_1"}};
    // The budget has 20 digits and is just too large for an unsigned 64-bit integer, whose maximum
    // is 18446744073709551615, so it too must travel as text. Unlike the coin order, this object's
    // idempotencyKey is expected in the body alone: the campaign row has std::nullopt in the key's
    // place.
    const Json campaign = {
        {"title", "Ad"}, {"budgetMinor", "99999999999999999999"}, {"idempotencyKey", "ad_1"}};
    // Holds no key of its own. A quote is sent without one, while a purchase takes "boost_1" as a
    // separate argument and leaves this body as it is.
    const Json boost = {{"tier", "gold"}, {"priceMinor", "1500"}};
    // The wrapper takes the bare array and sends it wrapped as {"events": [...]}. An object passed
    // in its place is refused before sending.
    const Json events = Json::array({Json{{"kind", "shown"}}});
    // Answer and expected summary at once, for rows whose subject is mainly the request: the
    // object must come back unchanged.
    const Json ok = {{"ok", true}};

    // For the flag setters the argument picks the verb: setPostLiked(true) is a PUT and
    // setPostBookmarked(false) a DELETE on the same kind of path. There are exceptions to keep in
    // mind. setFeedFeedback(false) is a DELETE that still carries a body, likePostComment(true) is
    // a POST, and setAdvertisingDisabled(true) is a POST with the flag in its body.
    const std::vector<EndpointRow> rows = {
        // Feed and posts
        {"posts",
         [](Client& c) {
             // The search text is trimmed, so " cats " must arrive as q=cats. The call says
             // nothing about reshares; the wrapper adds reshares=1 itself, as it does for single
             // posts, profile posts and bookmarks.
             return summarize(c.posts(20, QStringLiteral("c1"), FeedFilter::following, " cats "));
         },
         "GET", "/v1/feed/posts",
         QueryItems{
             {"limit", "20"}, {"cursor", "c1"}, {"filter", "following"}, {"reshares", "1"}, {"q", "cats"}},
         std::nullopt, std::nullopt, page, pageSummary},
        {"post", [](Client& c) { return summarize(c.post(kPost)); }, "GET", post,
         QueryItems{{"reshares", "1"}}, std::nullopt, std::nullopt, idOf(kPost), idOf(kPost)},
        {"createPost",
         [](Client& c) { return summarize(c.createPost("hi", {kMedia}, "everyone", "public", "post_1")); },
         "POST",
         "/v1/feed/posts",
         {},
         Json{{"body", "hi"},
              {"mediaIds", {utf8(kMedia)}},
              {"replyPolicy", "everyone"},
              {"visibility", "public"}},
         QStringLiteral("post_1"),
         idOf(kPost),
         idOf(kPost)},
        {"updatePost",
         [](Client& c) {
             // The fourth argument is absent, and the expected body has no field for it, not even
             // a null one. updateProfile behaves differently: its absent bio and avatar are sent
             // as null.
             return summarize(
                 c.updatePost(kPost, "edited", QStringLiteral("friends"), std::nullopt, "post_2"));
         },
         "PUT",
         post,
         {},
         Json{{"body", "edited"}, {"visibility", "friends"}},
         QStringLiteral("post_2"),
         idOf(kPost),
         idOf(kPost)},
        {"deletePost",
         [](Client& c) { return summarize(c.deletePost(kPost)); },
         "DELETE",
         post,
         {},
         std::nullopt,
         std::nullopt,
         Json(),
         Json()},
        {"profilePosts",
         [](Client& c) { return summarize(c.profilePosts(kUser, QStringLiteral("c1"), kGroup)); }, "GET",
         QStringLiteral("/v1/users/%1/posts").arg(kUser),
         QueryItems{{"limit", "30"}, {"cursor", "c1"}, {"reshares", "1"}, {"groupId", kGroup}}, std::nullopt,
         std::nullopt, page, pageSummary},
        {"bookmarks", [](Client& c) { return summarize(c.bookmarks()); }, "GET", "/v1/bookmarks/posts",
         QueryItems{{"limit", "30"}, {"reshares", "1"}}, std::nullopt, std::nullopt, page, pageSummary},
        {"postBookmarked",
         [](Client& c) { return summarize(c.postBookmarked(kPost)); },
         "GET",
         post + "/bookmark",
         {},
         std::nullopt,
         std::nullopt,
         Json{{"bookmarked", true}},
         true},
        {"setPostBookmarked",
         [](Client& c) { return summarize(c.setPostBookmarked(kPost, false)); },
         "DELETE",
         post + "/bookmark",
         {},
         std::nullopt,
         std::nullopt,
         Json{{"bookmarked", false}},
         false},
        {"setPostLiked",
         [](Client& c) { return summarize(c.setPostLiked(kPost, true)); },
         "PUT",
         post + "/like",
         {},
         std::nullopt,
         std::nullopt,
         interactions(true),
         Json{{"postId", utf8(kPost)}, {"liked", true}, {"likes", 3}}},
        {"postInteractions",
         [](Client& c) { return summarize(c.postInteractions(kPost)); },
         "GET",
         post + "/interactions",
         {},
         std::nullopt,
         std::nullopt,
         interactions(false),
         Json{{"postId", utf8(kPost)}, {"liked", false}, {"likes", 3}}},
        {"recordPostImpression",
         [](Client& c) { return summarize(c.recordPostImpression(kPost, "view_1")); },
         "POST",
         post + "/impressions",
         {},
         std::nullopt,
         QStringLiteral("view_1"),
         interactions(false),
         Json{{"postId", utf8(kPost)}, {"liked", false}, {"likes", 3}}},
        {"resharePost",
         [](Client& c) { return summarize(c.resharePost(kPost, "quote", "nice", "reshare_1")); },
         "POST",
         post + "/reshares",
         {},
         Json{{"kind", "quote"}, {"body", "nice"}},
         QStringLiteral("reshare_1"),
         idOf(kPost),
         idOf(kPost)},
        {"cancelPostRepost",
         [](Client& c) { return summarize(c.cancelPostRepost(kPost)); },
         "DELETE",
         post + "/repost",
         {},
         std::nullopt,
         std::nullopt,
         Json(),
         Json()},
        {"setFeedFeedback",
         [](Client& c) { return summarize(c.setFeedFeedback(kPost, "not_interested", false)); },
         "DELETE",
         post + "/feedback",
         {},
         Json{{"kind", "not_interested"}},
         std::nullopt,
         Json(),
         Json()},
        {"articles", [](Client& c) { return summarize(c.articles(QStringLiteral("c2"))); }, "GET",
         "/v1/articles", QueryItems{{"limit", "30"}, {"cursor", "c2"}}, std::nullopt, std::nullopt, page,
         pageSummary},
        // Comments
        {"postComments", [](Client& c) { return summarize(c.postComments(kPost, "hot")); }, "GET",
         post + "/comments", QueryItems{{"limit", "30"}, {"sort", "hot"}}, std::nullopt, std::nullopt, page,
         pageSummary},
        {"createPostComment",
         [](Client& c) {
             // The absent third argument leaves no trace in the body, while kComment becomes
             // parentId. A reply therefore goes to the same path as a top-level comment and
             // differs by that one field.
             return summarize(c.createPostComment(kPost, "great", std::nullopt, kComment, "comment_1"));
         },
         "POST",
         post + "/comments",
         {},
         Json{{"body", "great"}, {"parentId", utf8(kComment)}},
         QStringLiteral("comment_1"),
         comment(),
         Json{{"id", utf8(kReply)}, {"body", "great"}}},
        {"deletePostComment",
         [](Client& c) { return summarize(c.deletePostComment(kPost, kComment)); },
         "DELETE",
         post + "/comments/" + kComment,
         {},
         std::nullopt,
         std::nullopt,
         Json(),
         Json()},
        {"likePostComment",
         [](Client& c) { return summarize(c.likePostComment(kPost, kComment, true)); },
         "POST",
         post + "/comments/" + kComment + "/like",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        // Profiles, users and relationships
        {"publicProfile", [](Client& c) { return summarize(c.publicProfile(kUser, kGroup)); }, "GET",
         QStringLiteral("/v1/users/%1/profile").arg(kUser), QueryItems{{"groupId", kGroup}}, std::nullopt,
         std::nullopt, profile(kUser, "bob"), Json{{"id", utf8(kUser)}, {"handle", "bob"}}},
        {"lookupUser", [](Client& c) { return summarize(c.lookupUser(" @Bob_1 ")); }, "GET",
         "/v1/users/lookup", QueryItems{{"handle", "bob_1"}}, std::nullopt, std::nullopt,
         Json{{"items", {directoryUser("bob_1"), directoryUser("bob2")}}, {"nextCursor", "n"}},
         Json{{"handles", {"bob_1"}}, {"nextCursor", nullptr}}},
        {"searchUsers", [](Client& c) { return summarize(c.searchUsers(" @Bo ", std::nullopt, 10)); }, "GET",
         "/v1/discovery/users", QueryItems{{"limit", "10"}, {"q", "@Bo"}}, std::nullopt, std::nullopt,
         Json{{"items", {directoryUser("bob")}}, {"nextCursor", "n2"}},
         Json{{"handles", {"bob"}}, {"nextCursor", "n2"}}},
        {"searchUsers friends",
         [](Client& c) { return summarize(c.searchUsers("bob", QStringLiteral("c3"), 5, true)); }, "GET",
         "/v1/users/search", QueryItems{{"limit", "5"}, {"cursor", "c3"}, {"q", "bob"}, {"kind", "friends"}},
         std::nullopt, std::nullopt, Json{{"items", Json::array()}},
         Json{{"handles", Json::array()}, {"nextCursor", nullptr}}},
        {"suggestUsers",
         [](Client& c) { return summarize(c.suggestUsers()); },
         "GET",
         "/v1/users/suggest",
         {},
         std::nullopt,
         std::nullopt,
         Json{{"items", {idOf(kUser), 5}}},
         Json::array({idOf(kUser)})},
        {"relations of a user",
         [](Client& c) {
             // With a user id the request goes to that user's relationships. Without one, as in
             // the row after this, it goes to "/v1/relationships". In both cases the enum value
             // travels as the kind query item.
             return summarize(c.relations(RelationshipList::followers, kUser, QStringLiteral("c4")));
         },
         "GET", QStringLiteral("/v1/users/%1/relationships").arg(kUser),
         QueryItems{{"limit", "30"}, {"cursor", "c4"}, {"kind", "followers"}}, std::nullopt, std::nullopt,
         Json{{"items", {directoryUser("bob")}}}, Json{{"handles", {"bob"}}, {"nextCursor", nullptr}}},
        {"relations of my own", [](Client& c) { return summarize(c.relations(RelationshipList::friends)); },
         "GET", "/v1/relationships", QueryItems{{"limit", "30"}, {"kind", "friends"}}, std::nullopt,
         std::nullopt, Json{{"items", Json::array()}},
         Json{{"handles", Json::array()}, {"nextCursor", nullptr}}},
        {"setFollowing",
         [](Client& c) { return summarize(c.setFollowing(kUser, true)); },
         "PUT",
         QStringLiteral("/v1/users/%1/follow").arg(kUser),
         {},
         std::nullopt,
         std::nullopt,
         Json{{"following", true}},
         Json{{"following", true}, {"blocked", false}}},
        {"setBlocked",
         [](Client& c) { return summarize(c.setBlocked(kUser, false)); },
         "DELETE",
         QStringLiteral("/v1/users/%1/block").arg(kUser),
         {},
         std::nullopt,
         std::nullopt,
         Json::object(),
         Json{{"following", false}, {"blocked", false}}},
        {"relationshipPrivacy",
         [](Client& c) { return summarize(c.relationshipPrivacy()); },
         "GET",
         "/v1/me/relationship-privacy",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"updateRelationshipPrivacy",
         [](Client& c) { return summarize(c.updateRelationshipPrivacy(true, false)); },
         "PUT",
         "/v1/me/relationship-privacy",
         {},
         Json{{"hideFollowers", true}, {"hideFollowing", false}},
         std::nullopt,
         ok,
         ok},
        {"updateProfile",
         [](Client& c) { return summarize(c.updateProfile("Alice", std::nullopt, std::nullopt)); },
         "PATCH",
         "/v1/auth/profile",
         {},
         Json{{"displayName", "Alice"}, {"bio", nullptr}, {"avatarUrl", nullptr}},
         std::nullopt,
         Json{{"id", utf8(kUser)}, {"handle", "alice"}, {"displayName", "Alice"}, {"paid", false}},
         Json{{"id", utf8(kUser)}, {"displayName", "Alice"}}},
        {"privateRemarks",
         [](Client& c) { return summarize(c.privateRemarks()); },
         "GET",
         "/v1/users/me/remarks",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"setUserRemark",
         [](Client& c) { return summarize(c.setUserRemark(kUser, "Ally")); },
         "PUT",
         "/v1/users/me/remarks/" + kUser,
         {},
         Json{{"name", "Ally"}},
         std::nullopt,
         Json(),
         Json()},
        // Notifications
        {"notifications", [](Client& c) { return summarize(c.notifications(true, QStringLiteral("c5"))); },
         "GET", "/v1/notifications", QueryItems{{"limit", "30"}, {"cursor", "c5"}, {"filter", "unread"}},
         std::nullopt, std::nullopt, inbox(), kInboxSummary},
        {"notificationState",
         [](Client& c) { return summarize(c.notificationState()); },
         "GET",
         "/v1/notifications/state",
         {},
         std::nullopt,
         std::nullopt,
         inbox()["state"],
         kInboxSummary["state"]},
        {"readNotifications",
         [](Client& c) { return summarize(c.readNotifications({kNotice})); },
         "POST",
         "/v1/notifications/read",
         {},
         Json{{"ids", {utf8(kNotice)}}},
         std::nullopt,
         inbox(),
         kInboxSummary},
        {"readObservedPostReplies",
         [](Client& c) { return summarize(c.readObservedPostReplies(kPost, {kNotice})); },
         "POST",
         QStringLiteral("/v1/notifications/posts/%1/read-observed").arg(kPost),
         {},
         Json{{"ids", {utf8(kNotice)}}},
         std::nullopt,
         inbox(),
         kInboxSummary},
        // Search and reports
        {"searchMessages",
         [](Client& c) { return summarize(c.searchMessages(kChat, "hello", QStringLiteral("c6"))); }, "GET",
         QStringLiteral("/v1/chats/%1/messages/search").arg(kChat),
         QueryItems{{"limit", "30"}, {"cursor", "c6"}, {"q", "hello"}}, std::nullopt, std::nullopt,
         Json{{"items", {idOf(kPost), 3}}}, Json{{"count", 2}, {"nextCursor", nullptr}}},
        {"recordSearchHit",
         [](Client& c) { return summarize(c.recordSearchHit("  go ")); },
         "POST",
         "/v1/search/hits",
         {},
         Json{{"term", "go"}},
         std::nullopt,
         Json(),
         Json()},
        {"trendingSearches",
         [](Client& c) { return summarize(c.trendingSearches()); },
         "GET",
         "/v1/search/trending",
         {},
         std::nullopt,
         std::nullopt,
         Json{{"terms", {Json{{"term", "a"}}, "b"}}},
         Json::array({Json{{"term", "a"}}})},
        {"submitReport",
         [](Client&
                c) { return summarize(c.submitReport("post", kPost, "spam", "ads", {"e1"}, "report_1")); },
         "POST",
         "/v1/reports",
         {},
         Json{{"type", "post"},
              {"targetId", utf8(kPost)},
              {"reason", "spam"},
              {"description", "ads"},
              {"evidenceIds", {"e1"}}},
         QStringLiteral("report_1"),
         ok,
         ok},
        {"myReports",
         [](Client& c) { return summarize(c.myReports()); },
         "GET",
         "/v1/reports/mine",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        // Advertising
        {"advertisingPlacement",
         [](Client& c) { return summarize(c.advertisingPlacement("chat_list", kChat)); }, "GET",
         "/v1/advertising/placement/chat_list", QueryItems{{"chatId", kChat}}, std::nullopt, std::nullopt, ok,
         ok},
        {"advertisingWalletPlacement",
         [](Client& c) { return summarize(c.advertisingWalletPlacement("splash")); },
         "GET",
         wallet + "/placement/splash",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"confirmAdvertisingImpression",
         [](Client& c) { return summarize(c.confirmAdvertisingImpression(kThing)); },
         "POST",
         wallet + "/impressions/" + kThing + "/confirm",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"advertisingImpressionFeedback",
         [](Client& c) { return summarize(c.advertisingImpressionFeedback(kThing, "hide")); },
         "POST",
         wallet + "/impressions/" + kThing + "/feedback",
         {},
         Json{{"action", "hide"}},
         std::nullopt,
         ok,
         ok},
        {"advertisingFeedback",
         [](Client& c) { return summarize(c.advertisingFeedback(kThing, "report")); },
         "POST",
         "/v1/advertising/campaigns/" + kThing + "/feedback",
         {},
         Json{{"action", "report"}},
         std::nullopt,
         ok,
         ok},
        {"advertisingPreference",
         [](Client& c) { return summarize(c.advertisingPreference()); },
         "GET",
         wallet + "/preference",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"setAdvertisingDisabled",
         [](Client& c) { return summarize(c.setAdvertisingDisabled(true)); },
         "POST",
         wallet + "/preference",
         {},
         Json{{"disabled", true}},
         std::nullopt,
         ok,
         ok},
        {"advertisingWallet",
         [](Client& c) { return summarize(c.advertisingWallet()); },
         "GET",
         wallet,
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"advertisingLedger", [](Client& c) { return summarize(c.advertisingLedger(QStringLiteral("c7"))); },
         "GET", wallet + "/ledger", QueryItems{{"cursor", "c7"}}, std::nullopt, std::nullopt, ok, ok},
        {"advertisingTopups",
         [](Client& c) { return summarize(c.advertisingTopups()); },
         "GET",
         wallet + "/topups",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"advertisingTopup",
         [](Client& c) { return summarize(c.advertisingTopup(kThing)); },
         "GET",
         wallet + "/topups/" + kThing,
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok,
         {},
         false},
        {"advertisingWalletCampaigns",
         [](Client& c) { return summarize(c.advertisingWalletCampaigns()); },
         "GET",
         wallet + "/campaigns",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"createAdvertisingWalletCampaign",
         [campaign](Client& c) { return summarize(c.createAdvertisingWalletCampaign(campaign)); },
         "POST",
         wallet + "/campaigns",
         {},
         campaign,
         std::nullopt,
         ok,
         ok,
         {},
         false},
        {"updateAdvertisingCampaignState",
         [](Client& c) { return summarize(c.updateAdvertisingCampaignState(kThing, "paused")); },
         "POST",
         wallet + "/campaigns/" + kThing + "/state",
         {},
         Json{{"state", "paused"}},
         std::nullopt,
         ok,
         ok,
         {},
         false},
        {"advertisingOrder",
         [](Client& c) { return summarize(c.advertisingOrder(kThing)); },
         "GET",
         "/v1/advertising/campaigns/" + kThing + "/order",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok,
         {},
         false},
        // Coins, rewards, post boosts and telemetry
        {"coinConfig",
         [](Client& c) { return summarize(c.coinConfig()); },
         "GET",
         "/v1/coins/config",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"coinOrders",
         [](Client& c) { return summarize(c.coinOrders()); },
         "GET",
         "/v1/coins/orders",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"coinOrder",
         [](Client& c) { return summarize(c.coinOrder(kThing)); },
         "GET",
         "/v1/coins/orders/" + kThing,
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok,
         {},
         false},
        {"createCoinOrder",
         [money](Client& c) { return summarize(c.createCoinOrder(money)); },
         "POST",
         "/v1/coins/orders",
         {},
         money,
         QStringLiteral("coin_1"),
         ok,
         ok,
         {},
         false},
        {"cancelCoinOrder",
         [](Client& c) { return summarize(c.cancelCoinOrder(kThing)); },
         "POST",
         "/v1/coins/orders/" + kThing + "/cancel",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok,
         {},
         false},
        {"coinHistory", [](Client& c) { return summarize(c.coinHistory(QStringLiteral("c8"))); }, "GET",
         "/v1/ecosystem/history", QueryItems{{"cursor", "c8"}}, std::nullopt, std::nullopt, ok, ok},
        {"createRewardedSession",
         [](Client& c) { return summarize(c.createRewardedSession()); },
         "POST",
         "/v1/ecosystem/sessions",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"cancelRewardedSession",
         [](Client& c) { return summarize(c.cancelRewardedSession(kThing)); },
         "POST",
         "/v1/ecosystem/sessions/" + kThing + "/cancel",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"redemptionOrders",
         [](Client& c) { return summarize(c.redemptionOrders()); },
         "GET",
         "/v1/rewards/redemptions/orders",
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"postBoostState",
         [](Client& c) { return summarize(c.postBoostState(kPost)); },
         "GET",
         "/v1/post-boost/" + kPost,
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"quotePostBoost",
         [boost](Client& c) { return summarize(c.quotePostBoost(kPost, boost)); },
         "POST",
         "/v1/post-boost/" + kPost + "/quote",
         {},
         boost,
         std::nullopt,
         ok,
         ok},
        {"purchasePostBoost",
         [boost](Client& c) { return summarize(c.purchasePostBoost(kPost, boost, "boost_1")); },
         "POST",
         "/v1/post-boost/" + kPost + "/purchase",
         {},
         boost,
         QStringLiteral("boost_1"),
         ok,
         ok},
        {"postBoostOrder",
         [](Client& c) { return summarize(c.postBoostOrder(kThing)); },
         "GET",
         "/v1/post-boost/orders/" + kThing,
         {},
         std::nullopt,
         std::nullopt,
         ok,
         ok},
        {"reportSplashEvents",
         [events](Client& c) { return summarize(c.reportSplashEvents(events)); },
         "POST",
         "/v1/telemetry/splash/batch",
         {},
         Json{{"events", events}},
         std::nullopt,
         ok,
         ok},
    };
    // The rows also fix how inputs and answers are reduced. lookupUser turns " @Bob_1 " into bob_1
    // and, of the two users answered, keeps the exact match and drops the cursor "n". searchUsers
    // merely trims " @Bo " and sends "@Bo". List readers differ: suggestUsers drops the stray 5
    // and trendingSearches the bare "b", while searchMessages counts the 3 as an item and gives 2.
    // An empty answer to setBlocked reads as both flags false.
    checkTable(rows);
}

// The paths of a handle search ending in the three handle routes, each
// answered in turn; the search pages come first.
TEST_F(SocialEndpointsTest, PublicProfileByHandleSearchesTheDirectoryThenTheHandleRoutes) {
    // The search yields an id, and the profile is then loaded by that id in a second request. The
    // handle routes answer with the profile directly.
    const Json found = profile(kUser, "bob");
    const QString search = QStringLiteral("/v1/discovery/users");
    const QString byId = QStringLiteral("/v1/users/%1/profile").arg(kUser);
    // This route and the two below are tried in the order they are declared, each one after the
    // previous was refused with 400, 404 or 405.
    const QString plain = QStringLiteral("/v1/users/bob/profile");
    const QString byHandle = QStringLiteral("/v1/users/by-handle/bob/profile");
    const QString handle = QStringLiteral("/v1/users/handle/bob/profile");
    // One scripted reply. Replies for the same path are handed out in the order they were
    // scripted, which is what lets the search path stand twice in the paging case.
    struct Answer {
        QString path;
        int status;
        Json body;
    };
    // The failure comes last so that a case can omit it and expect a profile. In the first case
    // the page begins with another user, whose id is kComment: code that took the first item
    // without comparing handles would ask for that id and not reach byId. In the third, the search
    // itself is refused with 404, and this must lead on to the handle routes and not end the call.
    // In the fourth, the 403 from the plain route ends it, so byHandle must not be asked.
    const struct {
        const char* name;
        std::vector<Answer> answers;
        std::vector<QString> paths;  // in the order the server saw them
        std::optional<int> failure;  // the ApiException status, else the profile is read
    } cases[] = {
        {"found in the directory",
         {{search, 200, Json{{"items", {directoryUser("someone", kComment), directoryUser("bob")}}}},
          {byId, 200, found}},
         {search, byId}},
        {"found on a later page",
         {{search, 200, Json{{"items", Json::array()}, {"nextCursor", "p2"}}},
          {search, 200, Json{{"items", {directoryUser("bob")}}}},
          {byId, 200, found}},
         {search, search, byId}},
        {"no search, the last handle route knows it",
         {{search, 404, Json{{"message", "no"}}},
          {plain, 404, Json()},
          {byHandle, 405, Json()},
          {handle, 200, found}},
         {search, plain, byHandle, handle}},
        {"a refusal other than 400, 404 or 405 stops",
         {{search, 405, Json()}, {plain, 403, Json{{"message", "私密"}}}},
         {search, plain},
         403},
        {"nobody knows the handle",
         {{search, 200, Json{{"items", Json::array()}}},
          {plain, 400, Json()},
          {byHandle, 404, Json()},
          {handle, 404, Json()}},
         {search, plain, byHandle, handle},
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that stopped too early would leave its unused replies for the next one, and the
        // path comparison below reads the whole log, so both start empty.
        server->clearFaults();
        server->log().clear();
        for (const Answer& answer : c.answers) {
            script(answer.path, answer.status, answer.body);
        }
        // Every path above is written with "bob", so the handle must be trimmed, freed of its @
        // and put in lower case before the first request.
        auto task = summarize(api->publicProfile(" @Bob "));
        if (c.failure) {
            // failureOf runs the task and hands back the exception, so that its status and message
            // can be checked and not just its type.
            const auto failure = failureOf<ApiException>(std::move(task));
            EXPECT_EQ(failure.statusCode(), *c.failure);
            // When the last route fails too, the message says that the user does not exist. None
            // of the scripted replies in that case contains this text. For the 403 case only the
            // status is compared.
            if (*c.failure == 404) {
                EXPECT_EQ(failure.message(), QStringLiteral("用户不存在"));
            }
        } else {
            // The same summary is expected whether the profile came by id or by handle, so the
            // caller cannot tell which route answered.
            EXPECT_EQ(run(std::move(task)), (Json{{"id", utf8(kUser)}, {"handle", "bob"}}));
        }
        std::vector<QString> paths;
        for (const auto& record : server->log().all()) {
            paths.push_back(record.path);
        }
        // The complete ordered list is compared, so an extra request, a missing one or a changed
        // order fails the case, even when the right profile came back.
        EXPECT_EQ(paths, c.paths);
        // The search is the first request in every case, so the front record is the one whose q
        // shows the normalised handle.
        EXPECT_EQ(QUrlQuery(server->log().all().front().query).queryItemValue("q"), QStringLiteral("bob"));
    }
}

TEST_F(SocialEndpointsTest, UserSearchRejectsMalformedAnswersAndRepeatedCursors) {
    const QString search = QStringLiteral("/v1/discovery/users");
    // Each answer must be refused as a whole for the request made below, which has the cursor "c1"
    // and a limit of 2. Besides the marked ones, the list covers a cursor with a space, an empty
    // cursor, a handle with spaces and capitals, an id that is not a UUID, an item that is not an
    // object, and a page without items. A stray item is fatal here, whereas suggestUsers skips it.
    const Json malformed[] = {
        Json{{"items",
              {directoryUser("a1"), directoryUser("a2"), directoryUser("a3")}}},  // over the limit of 2
        Json{{"items", Json::array()}, {"nextCursor", "c1"}},                     // the request's cursor
        Json{{"items", Json::array()}, {"nextCursor", "c 2"}},
        Json{{"items", Json::array()}, {"nextCursor", ""}},
        Json{{"items", {directoryUser("Not A Handle")}}},
        Json{{"items", {Json{{"id", "7"}, {"handle", "bob"}, {"displayName", "Bob"}}}}},
        Json{{"items", {5}}},
        Json{{"nextCursor", "c2"}},
    };
    for (const Json& answer : malformed) {
        SCOPED_TRACE(answer.dump());
        server->clearFaults();
        script(search, 200, answer);
        // The limit and the cursor are part of the test: with a limit of 3 the first answer would
        // not be too long, and with another cursor the second would not repeat the request's own.
        const auto failure = failureOf<ApiException>(api->searchUsers("alice", QStringLiteral("c1"), 2));
        // The server answered 200. The 502 comes from the client, which uses it for an answer it
        // cannot accept.
        EXPECT_EQ(failure.statusCode(), 502);
        EXPECT_EQ(failure.message(), QStringLiteral("用户搜索响应格式不正确"));
    }

    // A failure of the request itself passes unchanged.
    server->clearFaults();
    // The status and text come from the server this time, so the message must be the server's own
    // and not the one for a malformed page.
    script(search, 403, Json{{"message", "封禁"}});
    EXPECT_EQ(failureOf<ApiException>(api->searchUsers("alice")).message(), QStringLiteral("封禁"));

    // Looking up a handle page after page: a cursor seen before ends the search.
    server->clearFaults();
    // The first request has no cursor and gets p1, the request with p1 gets p2, and the request
    // with p2 gets p1 again. That last answer does not repeat the cursor of its own request, so
    // the single-page check above would let it pass. It takes a memory of all cursors seen to stop
    // the loop, which would otherwise go round on empty pages.
    for (const char* next : {"p1", "p2", "p1"}) {
        script(search, 200, Json{{"items", Json::array()}, {"nextCursor", next}});
    }
    // "bob" is not a UUID, so setFollowing has to find the user's id through the directory before
    // it can follow anyone. The failure arises in that lookup.
    const auto repeated = failureOf<ApiException>(api->setFollowing("bob", true));
    EXPECT_EQ(repeated.statusCode(), 502);
    // The text differs from that of a malformed page, which shows that the repeated cursor was
    // caught by its own check although both have the status 502.
    EXPECT_EQ(repeated.message(), QStringLiteral("用户搜索分页响应无效"));

    // Too short or too long once normalised: no request.
    for (const QString& query : {QStringLiteral(" @a "), QString(81, u'x')}) {
        expectRefusedLocally<std::invalid_argument>(
            [query](Client& c) { return summarize(c.searchUsers(query)); });
    }
}

TEST_F(SocialEndpointsTest, ArgumentsRefusedBeforeAnyRequest) {
    // The entries place a bad value where it is easy to miss. In deletePostComment the post id is
    // valid and the comment id is not. In publicProfile the handle "bob" would need a directory
    // search, so the group id "g" has to be checked before that search starts. The placement ".."
    // would step up one level in the path, and an empty one would leave no segment. The two JSON
    // arguments have the wrong outer type: an array for a campaign and an object for the events.
    const std::vector<std::function<QCoro::Task<Json>(Client&)>> invalidArguments = {
        [](Client& c) { return summarize(c.post("not-a-uuid")); },
        [](Client& c) { return summarize(c.deletePostComment(kPost, "1")); },
        [](Client& c) {
            // A valid id stands before "x", so checking just the first element of the list would
            // not be enough.
            return summarize(c.createPost("hi", {kMedia, "x"}, "everyone", "public", "post_1"));
        },
        [](Client& c) { return summarize(c.profilePosts(kUser, std::nullopt, QStringLiteral("g"))); },
        [](Client& c) { return summarize(c.publicProfile("bob", QStringLiteral("g"))); },
        [](Client& c) { return summarize(c.setFollowing("b!", true)); },
        [](Client& c) { return summarize(c.readNotifications({"n"})); },
        [](Client& c) { return summarize(c.submitReport("post", "p", "spam", "", {}, "report_1")); },
        [](Client& c) { return summarize(c.advertisingPlacement("")); },
        [](Client& c) { return summarize(c.advertisingWalletPlacement("..")); },
        [](Client& c) { return summarize(c.createAdvertisingWalletCampaign(Json::array())); },
        [](Client& c) { return summarize(c.reportSplashEvents(Json::object())); },
        [](Client& c) { return summarize(c.posts(101)); },
    };
    for (std::size_t i = 0; i < invalidArguments.size(); ++i) {
        // The calls have no names, so a failure is identified by its index, counted from 0 in the
        // list above.
        SCOPED_TRACE(i);
        server->log().clear();
        // The call stands outside EXPECT_THROW, so the refusal has to travel inside the task and
        // come out when the task is run. A wrapper that threw straight from the call, before
        // returning a task, would fail the test here.
        auto task = invalidArguments[i](*api);
        // std::logic_error is the base of std::invalid_argument and std::out_of_range, so a
        // wrapper may use either one for a bad argument.
        EXPECT_THROW(run(std::move(task)), std::logic_error);
        EXPECT_EQ(server->log().count(), 0u);
    }
    // An order without a text key cannot be protected against a second charge.
    for (const Json& order : {Json{{"amountMinor", "100"}}, Json{{"idempotencyKey", 7}}}) {
        expectRefusedLocally<TypeException>(
            [order](Client& c) { return summarize(c.createCoinOrder(order)); });
    }
}

TEST_F(SocialEndpointsTest, SkippedRequestsMakeNoRequest) {
    // None of these can be a handle once normalised: a hyphen is not allowed, "b" and "@Bo" are
    // too short, and a single leading @ is removed, so "@@bob_1" still begins with one. Two
    // letters are enough for searchUsers but not for an exact lookup.
    for (const char* handle : {"bob-1", "b", "@Bo", "@@bob_1"}) {
        SCOPED_TRACE(handle);
        server->log().clear();
        // The result is an ordinary empty page and not an exception, so to the caller a handle
        // that cannot exist looks the same as one that nobody has.
        EXPECT_EQ(run(summarize(api->lookupUser(handle))),
                  (Json{{"handles", Json::array()}, {"nextCursor", nullptr}}));
        EXPECT_EQ(server->log().count(), 0u);
    }
    // Trimmed, the term is a single character and is dropped without an error. The table's "  go "
    // has two and is sent.
    run(summarize(api->recordSearchHit(" x ")));
    // The last turn of the loop cleared the log and added nothing to it, so this count belongs to
    // recordSearchHit alone.
    EXPECT_EQ(server->log().count(), 0u);
}

TEST_F(SocialEndpointsTest, PlacementNamesTravelAsOnePathSegment) {
    // The pattern matches whatever path arrives, so a badly encoded name shows up in the
    // comparison below and not as a request without its scripted answer.
    script(QStringLiteral(".*"), 200, Json{{"campaign", nullptr}});
    // Each special character would change the address if sent as it is: the slash would start a
    // new segment, the question mark the query and the hash a fragment. They become %2F, %3F and
    // %23, the space becomes %20, and the percent sign itself %25, so that it is not read as the
    // start of an escape.
    run(summarize(api->advertisingPlacement("home/top ad?x#1%")));
    // The target keeps the escapes as they were sent, so an encoded slash can be told from a real
    // one.
    EXPECT_EQ(server->log().all().back().target,
              QStringLiteral("/v1/advertising/placement/home%2Ftop%20ad%3Fx%231%25"));
}

TEST_F(SocialEndpointsTest, UpdateProfileLeavesManagedAvatarsOut) {
    // There are three outcomes: the field is left out, sent with a value, or sent as null. An
    // image under "/v1/media/images/" counts as managed with or without a host, with a query, and
    // with blanks around it. "/v1/media/other/abc" shows that the images part of the path decides
    // and not the media prefix. A missing avatar is not the same as a managed one: it is sent as
    // null.
    const struct {
        std::optional<QString> avatar;
        // Json(nullptr) is a present value, so the optional can tell a null that is sent from a
        // field that is not.
        std::optional<Json> sent;  // absent: left out
    } cases[] = {
        {QStringLiteral(" /v1/media/images/abc "), std::nullopt},
        {QStringLiteral("https://cdn.example.com/v1/media/images/abc?x=1"), std::nullopt},
        {QStringLiteral("https://cdn.example.com/a.png"), Json("https://cdn.example.com/a.png")},
        {QStringLiteral("/v1/media/other/abc"), Json("/v1/media/other/abc")},
        {std::nullopt, Json(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.avatar.value_or("none").toStdString());
        server->log().clear();
        run(summarize(api->updateProfile(QStringLiteral("Alice"), QStringLiteral("bio"), c.avatar)));
        // The body is compared as parsed JSON, so the order of the keys and the spacing do not
        // matter.
        const Json body = Json::parse(server->log().all().back().body.toStdString());
        Json expected = {{"displayName", "Alice"}, {"bio", "bio"}};
        // For a managed avatar the expected object has no avatarUrl key at all. A body with a null
        // there would be unequal and fail.
        if (c.sent) {
            expected["avatarUrl"] = *c.sent;
        }
        EXPECT_EQ(body, expected);
    }
}

TEST_F(SocialEndpointsTest, AnswersWithRulesOfTheirOwn) {
    // A relative avatar becomes an address on the client's origin.
    script(QStringLiteral(".*"), 200, profile(kUser, "bob", "/v1/media/images/a.png"));
    // The record is read directly because its summary shows only the id and the handle.
    const auto read = run(api->publicProfile(kUser));
    EXPECT_EQ(read.avatarUrl(), server->httpOrigin() + QStringLiteral("/v1/media/images/a.png"));

    // These answers have status 200 and parse as JSON, but a field has the wrong type or is
    // absent. The text "yes" must not pass for true, and a missing bookmarked flag must not pass
    // for false. The relationship flags in the table are more lenient and read as false when
    // absent.
    const struct {
        const char* name;
        std::function<QCoro::Task<Json>(Client&)> call;
        Json answer;
    } typeErrors[] = {
        {"bookmark not a bool", [](Client& c) { return summarize(c.postBookmarked(kPost)); },
         Json{{"bookmarked", "yes"}}},
        {"bookmark absent", [](Client& c) { return summarize(c.setPostBookmarked(kPost, true)); },
         Json::object()},
        {"trending terms not a list", [](Client& c) { return summarize(c.trendingSearches()); },
         Json{{"terms", "a"}}},
    };
    for (const auto& c : typeErrors) {
        SCOPED_TRACE(c.name);
        // Every case matches any path, so an answer left over from one case could be served to the
        // next.
        server->clearFaults();
        script(QStringLiteral(".*"), 200, c.answer);
        auto task = c.call(*api);
        EXPECT_THROW(run(std::move(task)), TypeException);
    }
    server->clearFaults();
    // A null list of terms counts as empty, whereas the text "a" in the same place was an error
    // just above.
    script(QStringLiteral(".*"), 200, Json{{"terms", nullptr}});
    EXPECT_EQ(run(summarize(api->trendingSearches())), Json::array());
    // The reply scripted before this one was used up by trendingSearches, so this one answers the
    // next request. suggestUsers is the more lenient reader: even text in the place of its list
    // gives an empty result.
    script(QStringLiteral(".*"), 200, Json{{"items", "none"}});
    EXPECT_EQ(run(summarize(api->suggestUsers())), Json::array());

    // Records reject what breaks their rules with their own messages.
    script(QStringLiteral(".*"), 200,
           Json{{"postId", utf8(kPost)}, {"liked", true}, {"likesCount", -1}, {"commentsCount", 0}});
    // The try block allows the text to be checked as well as the type. If nothing is thrown,
    // ADD_FAILURE reports it; an exception of another type leaves the block and fails the test.
    try {
        run(api->setPostLiked(kPost, true));
        ADD_FAILURE() << "accepted a negative count";
    } catch (const FormatException& failure) {
        EXPECT_STREQ(failure.what(), "Invalid interaction counts");
    }
}

TEST_F(SocialEndpointsTest, SplashTelemetryNeverMarksTheConnection) {
    std::vector<bool> outcomes;
    // The callback refers to a local vector, so no request may still be running when the test
    // returns.
    api->onTransportOutcome = [&outcomes](bool outcome) { outcomes.push_back(outcome); };
    // This reply serves a single request. The second report below gets the server's normal answer,
    // so both a failed and a successful report are covered.
    script(QStringLiteral(".*"), 503, Json{{"message", "down"}});
    // The 503 still reaches the caller as an exception; it is just not passed to the callback.
    // Here api:: names the namespace and api-> the fixture's client: before "::" C++ looks only
    // for namespaces and types, so the two do not clash.
    EXPECT_THROW(run(api->reportSplashEvents(Json::array())), api::ApiTransportException);
    run(api->reportSplashEvents(Json::array()));
    EXPECT_TRUE(outcomes.empty());
    // An ordinary call shows that the callback is connected. Without it, the empty list above
    // would also pass if no outcome were ever reported.
    run(api->coinConfig());
    // Exactly one entry is expected, so this also fails if one of the earlier reports delivers its
    // outcome late.
    EXPECT_EQ(outcomes, std::vector<bool>{true});
}

}  // namespace
}  // namespace corvena::apitest

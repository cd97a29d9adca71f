/*
 * Checks the rules of social records: comments, interaction counts, boosts, feed posts,
 * relationships, profiles, message limits, notifications and app content. Small builder functions
 * return valid JSON; the tests patch it and pass it to checkCases, or read it directly to inspect
 * values. Several rows break more than one rule on purpose, and the expected message then records
 * which check comes first. Time-dependent behaviour is driven by a ManualClock passed in by the
 * test, so results do not depend on when the tests run. Some fields tolerate a wrong type and
 * others throw, so the tables need care when a reader changes.
 */
#include "core/model/social_models.h"

#include <gtest/gtest.h>

#include <QUuid>

#include "record_cases.h"

namespace corvena::model {
namespace {

using namespace corvena::testing;
using namespace Qt::Literals::StringLiterals;

// The texts passed in end in Z, which Qt's ISO parser reads as UTC, so the machine's time zone
// does not matter. Text that does not parse would give an invalid QDateTime and no error.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// The author's id appears twice, as authorId and inside author, and the reader refuses a comment
// where the two differ. Change both together.
Json commentJson() {
    return Json{
        {"id", kUuid},
        {"postId", kUuid2},
        {"authorId", kUuid3},
        {"author", {{"id", kUuid3}, {"displayName", "Ann"}, {"handle", "ann_1"}, {"avatarUrl", nullptr}}},
        {"body", "nice"},
        {"createdAt", "2026-01-02T03:04:05Z"},
        {"likesCount", 2},
        {"liked", true},
        {"canDelete", false}};
}

TEST(PostCommentTest, ReaderRules) {
    constexpr const char* kInvalid = "Invalid post comment";
    constexpr const char* kParent = "Invalid post comment parent";
    // These two bodies sit on either side of the limit: 2000 characters are accepted and 2001 are
    // not.
    const std::string body2000 = R"({"body":")" + std::string(2000, 'b') + "\"}";
    const std::string body2001 = R"({"body":")" + std::string(2001, 'b') + "\"}";
    const std::string parent = R"({"parentId":")" + kUuid4 + "\"}";
    const std::string authorDiffers = R"({"authorId":")" + kUuid4 + "\"}";
    // A time without a zone does parse but is refused with the comment's own message, while text
    // that is no date reports the date error. An empty body passes when a sticker is present. A
    // parentId of the wrong type gives the parent message and not a type error, unlike the numeric
    // handle.
    checkCases(commentJson(),
               {
                   {"valid", "{}", kAccepted},
                   {"sticker without text", R"({"body":"","sticker":{"id":"s1"}})", kAccepted},
                   {"blank without sticker", R"({"body":"  "})", kInvalid},
                   {"body of 2000", body2000.c_str(), kAccepted},
                   {"body of 2001", body2001.c_str(), kInvalid},
                   {"time without zone", R"({"createdAt":"2026-01-02T03:04:05"})", kInvalid},
                   {"time that does not parse", R"({"createdAt":"soon"})", "Invalid date format: soon"},
                   {"no author", R"({"author":null})", kTypeError},
                   {"numeric handle", R"({"author":{"handle":5}})", kTypeError},
                   {"no delete flag", R"({"canDelete":null})", kTypeError},
                   {"text like count", R"({"likesCount":"2"})", kTypeError},
                   {"author differs", authorDiffers.c_str(), kInvalid},
                   {"upper-case handle", R"({"author":{"handle":"Ann"}})", kInvalid},
                   {"blank display name", R"({"author":{"displayName":" "}})", kInvalid},
                   {"post id not a UUID", R"({"postId":"p1"})", kInvalid},
                   {"parent", parent.c_str(), kAccepted},
                   {"parent not a UUID", R"({"parentId":"p"})", kParent},
                   {"numeric parent", R"({"parentId":5})", kParent},
               },
               [](const Json& json) { PostComment::fromJson(json); });
}

TEST(PostCommentTest, ReadsOptionalPartsAndUpdatesLikes) {
    Json json = commentJson();
    // The like count is cut to a whole number, 2.7 to 2, although a count given as text is a type
    // error.
    json["likesCount"] = 2.7;
    // The liked flag is lenient: the text "true" is neither an error nor true, it reads as false.
    json["liked"] = "true";
    // The names of the comment being answered come from the author inside replyTo, which needs no
    // id here.
    json["replyTo"] = {{"author", {{"displayName", "Bo"}, {"handle", "bo_2"}}}};
    json["author"]["avatarUrl"] = "https://cdn.example.com/a.png";
    const PostComment comment = PostComment::fromJson(json);
    EXPECT_EQ(comment.likesCount(), 2);
    EXPECT_FALSE(comment.liked());
    EXPECT_EQ(comment.replyToDisplayName(), u"Bo"_s);
    EXPECT_EQ(comment.replyToHandle(), u"bo_2"_s);
    EXPECT_EQ(comment.avatarUrl(), u"https://cdn.example.com/a.png"_s);
    EXPECT_FALSE(comment.isSticker());

    // withLikes returns a new comment and leaves its source alone. Setting false and 2 again must
    // give a record equal to the source, which would fail if another compared field had been lost
    // on the way.
    const PostComment liked = comment.withLikes(true, 3);
    EXPECT_TRUE(liked.liked());
    EXPECT_EQ(liked.likesCount(), 3);
    EXPECT_EQ(liked.withLikes(false, 2), comment);

    // A sticker that is not an object allows a blank body but is not kept.
    json["body"] = "";
    json["sticker"] = Json::array();
    EXPECT_FALSE(PostComment::fromJson(json).isSticker());
}

TEST(PostInteractionsTest, ReaderRules) {
    const Json base{
        {"postId", kUuid}, {"likesCount", 1}, {"commentsCount", 2}, {"viewCount", 3}, {"liked", false}};
    constexpr const char* kInvalid = "Invalid interaction counts";
    // The counts are strict here: 1.0 is a type error even though it is whole, while a comment's
    // like count accepts 2.7. In the last row both the post id and the flag are bad; the expected
    // message shows that ids and counts are checked before the flag is read.
    checkCases(base,
               {
                   {"valid", "{}", kAccepted},
                   {"no view count", R"({"viewCount":null})", kAccepted},
                   {"negative likes", R"({"likesCount":-1})", kInvalid},
                   {"negative views", R"({"viewCount":-1})", kInvalid},
                   {"bad post id", R"({"postId":"p"})", kInvalid},
                   {"float likes", R"({"likesCount":1.0})", kTypeError},
                   {"no liked flag", R"({"liked":null})", kTypeError},
                   {"counts checked before the flag", R"({"postId":"p","liked":null})", kInvalid},
               },
               [](const Json& json) { PostInteractions::fromJson(json); });
    // A missing view count reads as 0, unlike a missing liked flag, which is an error.
    EXPECT_EQ(PostInteractions::fromJson(patched(base, R"({"viewCount":null})")).viewCount(), 0);
}

TEST(PostBoostViewTest, ReaderAndActivity) {
    const Json base{
        {"tier", "gold"}, {"name", "Gold"}, {"style", "glow"}, {"expiresAt", "2026-01-02T00:00:00Z"}};
    checkCases(base,
               {
                   {"valid", "{}", kAccepted},
                   {"numeric intensity", R"({"intensity":0.5})", kAccepted},
                   {"text intensity", R"({"intensity":"high"})", kTypeError},
                   {"no tier", R"({"tier":null})", kTypeError},
                   {"bad expiry", R"({"expiresAt":"later"})", "Invalid date format: later"},
               },
               [](const Json& json) { PostBoostView::fromJson(json); });
    // Only a JSON false switches the animation off. A missing value and the text "false" both
    // leave it on.
    for (const auto& [patch, animated] :
         std::initializer_list<std::pair<const char*, bool>>{{"{}", true},
                                                             {R"({"animation":null})", true},
                                                             {R"({"animation":"false"})", true},
                                                             {R"({"animation":false})", false}}) {
        EXPECT_EQ(PostBoostView::fromJson(patched(base, patch)).animation(), animated) << patch;
    }
    // The expiry moment is exclusive: the boost is active one second before midnight and no longer
    // active at midnight itself.
    ManualClock clock(utc("2026-01-01T23:59:59Z"));
    const PostBoostView boost = PostBoostView::fromJson(base);
    EXPECT_TRUE(boost.active(clock));
    clock.set(utc("2026-01-02T00:00:00Z"));
    EXPECT_FALSE(boost.active(clock));
}

// Lets the tests name just the fields they need. Designated initializers must follow the order in
// which Fields declares its members, so the order in the calls below, with id after visibility, is
// required by the language.
FeedPost post(FeedPost::Fields fields) {
    return FeedPost(std::move(fields));
}

TEST(FeedPostTest, RepostsShowTheirSourceAndCountOnIt) {
    // Held in a shared pointer so that the test can compare addresses: displayedPost must hand
    // back this very object, not an equal copy.
    const auto source = std::make_shared<const FeedPost>(FeedPost::Fields{.id = QStringLiteral("src")});
    const FeedPost repost = post({.postType = QStringLiteral("repost"),
                                  .sourcePostId = QStringLiteral("src"),
                                  .sourcePost = source,
                                  .id = QStringLiteral("rp")});
    EXPECT_TRUE(repost.isRepost());
    EXPECT_EQ(&repost.displayedPost(), source.get());
    // Likes and other interactions on a repost go to the source's id, src, and not to its own id,
    // rp.
    EXPECT_EQ(repost.interactionId(), u"src"_s);

    // A repost whose source is absent falls back to itself, both for display and for interactions,
    // and is labelled as an ordinary post.
    const FeedPost bare = post({.postType = QStringLiteral("repost"), .id = QStringLiteral("rp")});
    EXPECT_EQ(&bare.displayedPost(), &bare);
    EXPECT_EQ(bare.interactionId(), u"rp"_s);

    // A quote has a source too but stands for itself: it shows its own content and collects
    // interactions under its own id.
    const FeedPost quote = post({.postType = QStringLiteral("quote"),
                                 .sourcePostId = QStringLiteral("src"),
                                 .sourcePost = source,
                                 .replyPolicy = QStringLiteral("nobody"),
                                 .visibility = QStringLiteral("secret"),
                                 .id = QStringLiteral("q")});
    EXPECT_EQ(&quote.displayedPost(), &quote);
    EXPECT_EQ(quote.interactionId(), u"q"_s);
    EXPECT_EQ(quote.kindLabel(), u"引用动态"_s);
    EXPECT_EQ(bare.kindLabel(), u"动态"_s);
    // Unknown policy and visibility values are replaced by the defaults, everyone and public,
    // without an error. Code that relies on these getters does not see the text that was given.
    EXPECT_EQ(quote.replyPolicy(), u"everyone"_s);
    EXPECT_EQ(quote.visibility(), u"public"_s);
}

TEST(FeedPostTest, WithInteractionsReplacesOnlyWhatIsGiven) {
    // The counts are set to distinct values other than zero so that a lost or swapped one shows
    // up.
    const FeedPost original = post(
        {.pinned = false, .viewCount = 9, .id = QStringLiteral("p"), .likesCount = 4, .commentsCount = 5});
    // A bookmark alone says nothing about the counts, so they stay at 4 and 9 and
    // interactionsKnown stays false.
    const FeedPost bookmarked = original.withInteractions({.bookmark = true});
    EXPECT_TRUE(bookmarked.bookmarked());
    EXPECT_EQ(bookmarked.likesCount(), 4);
    EXPECT_EQ(bookmarked.viewCount(), 9);
    EXPECT_FALSE(bookmarked.interactionsKnown());

    // The state brings the liked flag and then the like, comment and view counts, in that order.
    // It replaces them together and marks them as known, while the bookmark set in the previous
    // step has to survive because this call does not mention it.
    const FeedPost counted = bookmarked.withInteractions(
        {.state = PostInteractions(QStringLiteral("p"), true, 10, 11, 12), .pin = true});
    EXPECT_TRUE(counted.interactionsKnown());
    EXPECT_TRUE(counted.liked());
    EXPECT_EQ(counted.likesCount(), 10);
    EXPECT_EQ(counted.commentsCount(), 11);
    EXPECT_EQ(counted.viewCount(), 12);
    EXPECT_TRUE(counted.pinned());
    EXPECT_TRUE(counted.bookmarked());
}

TEST(FeedPostTest, TimeLabelPrefersTheCreationTime) {
    const ManualClock clock(utc("2026-03-10T12:00:00Z"));
    // Both fields are set, and the label comes from createdAt: 12:00 less 11:55 gives five
    // minutes, so the text "old" is ignored. With no creation time the given text is shown
    // unchanged, as the next check has it.
    EXPECT_EQ(post({.createdAt = IsoTime::fromDateTime(utc("2026-03-10T11:55:00Z")), .time = u"old"_s})
                  .timeLabel(clock),
              u"5分钟前"_s);
    EXPECT_EQ(post({.time = u"昨天"_s}).timeLabel(clock), u"昨天"_s);
}

TEST(RelationshipStateTest, FlagsMustAgree) {
    constexpr const char* kInvalid = "Invalid relationship state";
    // Mutual must be true exactly when both directions are, and a block excludes the other flags.
    // The row with blocked and mutual has direction flags that agree with one another, so the
    // block is what makes it invalid. The base is an empty object because absent flags count as
    // false.
    checkCases(Json::object(),
               {
                   {"all absent", "{}", kAccepted},
                   {"mutual", R"({"following":true,"followedBy":true,"mutual":true})", kAccepted},
                   {"both ways but not mutual", R"({"following":true,"followedBy":true})", kInvalid},
                   {"mutual one way", R"({"following":true,"mutual":true})", kInvalid},
                   {"blocked alone", R"({"blocked":true})", kAccepted},
                   {"blocked and followed", R"({"blocked":true,"followedBy":true})", kInvalid},
                   {"blocked and mutual",
                    R"({"blocked":true,"following":true,"followedBy":true,"mutual":true})", kInvalid},
                   {"text flag", R"({"following":"yes"})", kTypeError},
               },
               [](const Json& json) { RelationshipState::fromJson(json); });
    EXPECT_EQ(RelationshipState::fromJson(Json::object()), RelationshipState());
}

// Someone else's profile, already followed and open to messages. Rows that turn it into the
// reader's own profile or a blocked one must therefore also undo the follow and canMessage.
Json profileJson() {
    return Json{{"id", kUuid},
                {"handle", "ann"},
                {"displayName", "Ann"},
                {"bio", "hello\nworld"},
                {"avatarUrl", "https://cdn.example.com/a.png"},
                {"followersCount", 1},
                {"followingCount", 2},
                {"isSelf", false},
                {"canMessage", true},
                {"relationship", {{"following", true}}}};
}

TEST(PublicUserProfileTest, ReaderRules) {
    constexpr const char* kInvalid = "Invalid public profile";
    const std::string avatar2048 =
        R"({"avatarUrl":"https://cdn.example.com/)" + std::string(2048 - 24, 'a') + "\"}";
    const std::string avatar2049 =
        R"({"avatarUrl":"https://cdn.example.com/)" + std::string(2049 - 24, 'a') + "\"}";
    const std::string bio201 = R"({"bio":")" + std::string(201, 'b') + "\"}";
    // One's own profile can be neither followed nor messaged, and a blocked one cannot be
    // messaged. The blocked rows remove following with null first; left in, it would contradict
    // the block and fail with the relationship's message before the profile rules could be tested.
    // The contradicting row shows that this inner message is passed on unchanged.
    checkCases(
        profileJson(),
        {
            {"valid", "{}", kAccepted},
            {"own profile", R"({"isSelf":true,"canMessage":false,"relationship":{"following":false}})",
             kAccepted},
            {"own profile open to messages", R"({"isSelf":true,"relationship":{"following":false}})",
             kInvalid},
            {"own profile followed", R"({"isSelf":true,"canMessage":false})", kInvalid},
            {"blocked but open to messages", R"({"relationship":{"following":null,"blocked":true}})",
             kInvalid},
            {"blocked", R"({"canMessage":false,"relationship":{"following":null,"blocked":true}})",
             kAccepted},
            {"avatar of 2048", avatar2048.c_str(), kAccepted},
            {"avatar of 2049", avatar2049.c_str(), kInvalid},
            {"ftp avatar", R"({"avatarUrl":"ftp://cdn.example.com/a.png"})", kInvalid},
            {"avatar with user", R"({"avatarUrl":"https://me@cdn.example.com/a.png"})", kInvalid},
            {"avatar without host", R"({"avatarUrl":"https:///a.png"})", kInvalid},
            {"long bio", bio201.c_str(), kInvalid},
            {"too many lines", R"({"bio":"a\nb\nc\nd\ne"})", kInvalid},
            {"negative count", R"({"followersCount":-1})", kInvalid},
            {"upper-case handle", R"({"handle":"Ann"})", kInvalid},
            {"float count", R"({"followersCount":1.5})", kTypeError},
            {"no relationship", R"({"relationship":null})", kTypeError},
            {"numeric background", R"({"backgroundUrl":5})", kTypeError},
            {"contradicting relation", R"({"relationship":{"mutual":true}})", "Invalid relationship state"},
        },
        [](const Json& json) { PublicUserProfile::fromJson(json); });
    // The hidden flags are lenient: the text "yes" reads as false, not as a type error, so
    // followers stay visible unless the value is a real true.
    const PublicUserProfile profile = PublicUserProfile::fromJson(
        patched(profileJson(), R"({"followersHidden":"yes","followingHidden":true})"));
    EXPECT_FALSE(profile.followersHidden());
    EXPECT_TRUE(profile.followingHidden());
    EXPECT_TRUE(profile.relationship().following());
}

// The numbers are tied together: a limit of 5 less 2 used leaves 3. Changing one of them alone
// makes the record invalid.
Json policyJson() {
    return Json{{"chatId", kUuid},
                {"peer", {{"id", kUuid2}, {"handle", "bob"}, {"displayName", "Bob"}, {"avatarUrl", nullptr}}},
                {"isFriend", false},
                {"dailyLimit", 5},
                {"used", 2},
                {"remaining", 3},
                {"resetsAt", "2026-01-02T00:00:00Z"}};
}

TEST(DirectMessagePolicyTest, ReaderRules) {
    constexpr const char* kInvalid = "Invalid direct message policy";
    // The remainder must equal the limit less the used count, but not below zero: with 7 used of 5
    // it must be 0, and 1 is refused. The negative limit row gives a remainder of 0, which that
    // formula allows, so the sign of the limit is what fails. A numeric chat id is reported as an
    // invalid policy, whereas a limit given as text is a type error.
    checkCases(policyJson(),
               {
                   {"valid", "{}", kAccepted},
                   {"overused, clamped", R"({"used":7,"remaining":0})", kAccepted},
                   {"overused with one left", R"({"used":7,"remaining":1})", kInvalid},
                   {"wrong remainder", R"({"remaining":2})", kInvalid},
                   {"negative limit", R"({"dailyLimit":-1,"used":0,"remaining":0})", kInvalid},
                   {"reset without zone", R"({"resetsAt":"2026-01-02T00:00:00"})", kInvalid},
                   {"upper-case handle", R"({"peer":{"handle":"Bob"}})", kInvalid},
                   {"numeric chat id", R"({"chatId":5})", kInvalid},
                   {"no peer", R"({"peer":null})", kTypeError},
                   {"text limit", R"({"dailyLimit":"5"})", kTypeError},
                   {"no friend flag", R"({"isFriend":null})", kTypeError},
                   {"numeric peer name", R"({"peer":{"displayName":5}})", kTypeError},
               },
               [](const Json& json) { DirectMessagePolicy::fromJson(json); });
}

TEST(DirectMessagePolicyTest, ExhaustedUntilResetForStrangersOnly) {
    ManualClock clock(utc("2026-01-01T12:00:00Z"));
    // Used and remaining are patched together, 5 and 0, so that the record still adds up and the
    // reader accepts it.
    const auto stranger = DirectMessagePolicy::fromJson(patched(policyJson(), R"({"used":5,"remaining":0})"));
    // Same spent allowance as the stranger's; isFriend alone decides that it does not apply.
    const auto friendPolicy =
        DirectMessagePolicy::fromJson(patched(policyJson(), R"({"used":5,"remaining":0,"isFriend":true})"));
    const auto withRoom = DirectMessagePolicy::fromJson(policyJson());
    EXPECT_TRUE(stranger.exhausted(clock));
    EXPECT_FALSE(friendPolicy.exhausted(clock));
    EXPECT_FALSE(withRoom.exhausted(clock));
    // The reset moment itself already counts as reset, so the stranger may write again even though
    // the record still says that nothing remains.
    clock.set(utc("2026-01-02T00:00:00Z"));
    EXPECT_FALSE(stranger.exhausted(clock));
}

// A follow is the simplest valid kind, with no target and no body. The sequence is text and not a
// number, because a JSON number is refused.
Json notificationJson() {
    return Json{{"id", kUuid},
                {"kind", "follow"},
                {"actor", {{"id", kUuid2}, {"handle", "ann"}, {"displayName", "Ann"}}},
                {"sequence", "12"},
                {"createdAt", "2026-01-02T03:04:05Z"}};
}

TEST(SocialNotificationTest, ReaderChecksInOrder) {
    // These two ids also serve as chat and message ids below. The reader checks their form and
    // whether the kind permits them, not what they refer to.
    const std::string post = kUuid3;
    const std::string comment = kUuid4;
    // Builds a patch with a kind and the given target members. The result is kept in named strings
    // because the rows store only pointers into them.
    auto ids = [](std::initializer_list<std::pair<const char*, std::string>> members, const char* kind) {
        Json patch{{"kind", kind}};
        for (const auto& [key, value] : members) {
            patch[key] = value;
        }
        return patch.dump();
    };
    const std::string likeOk = ids({{"postId", post}}, "post_like");
    const std::string likeWithComment = ids({{"postId", post}, {"commentId", comment}}, "post_like");
    const std::string likeWithoutPost = ids({}, "post_like");
    const std::string commentOk = ids({{"postId", post}, {"commentId", comment}}, "post_comment");
    const std::string replyOk = ids({{"chatId", post}, {"messageId", comment}}, "message_reply");
    const std::string mentionMissing = ids({{"chatId", post}}, "mention");
    const std::string followWithChat = ids({{"chatId", post}, {"messageId", comment}}, "follow");
    const std::string followWithPost = ids({{"postId", post}}, "follow");
    const std::string systemWithTarget = R"({"kind":"system","body":"hi","postId":")" + post + "\"}";
    const std::string systemLong = R"({"kind":"system","body":")" + std::string(4001, 'x') + "\"}";
    // Repeating 9 gives a number with no leading zero, so its length is the one thing that can be
    // wrong. The limit comes from kMaxBigIntDigits, and the test follows if that constant changes.
    const std::string atLimit = (Json{{"sequence", std::string(kMaxBigIntDigits, '9')}}).dump();
    const std::string overLimit = (Json{{"sequence", std::string(kMaxBigIntDigits + 1, '9')}}).dump();
    // Likes and comments need exactly their own targets, and replies and mentions need a chat and
    // a message. A follow tolerates a chat target but not a post. A system notice needs a body
    // that is not blank and at most 4000 characters, with no target. In the row "kind checked
    // first" both kind and sequence are wrong, and the kind is reported.
    checkCases(
        notificationJson(),
        {
            {"follow", "{}", kAccepted},
            {"follow with chat target", followWithChat.c_str(), kAccepted},
            {"follow with post", followWithPost.c_str(), "Invalid notification target"},
            {"like", likeOk.c_str(), kAccepted},
            {"like with comment", likeWithComment.c_str(), "Invalid notification target"},
            {"like without post", likeWithoutPost.c_str(), "Invalid notification target"},
            {"comment", commentOk.c_str(), kAccepted},
            {"reply", replyOk.c_str(), kAccepted},
            {"mention without message", mentionMissing.c_str(), "Invalid notification target"},
            {"system", R"({"kind":"system","body":"欢迎"})", kAccepted},
            {"system without body", R"({"kind":"system"})", "Invalid system notification"},
            {"system with blank body", R"({"kind":"system","body":"  "})", "Invalid system notification"},
            {"system with long body", systemLong.c_str(), "Invalid system notification"},
            {"system with target", systemWithTarget.c_str(), "Invalid system notification"},
            {"unknown kind", R"({"kind":"like"})", "Invalid notification kind"},
            {"kind checked first", R"({"kind":"postLike","sequence":"0"})", "Invalid notification kind"},
            {"zero sequence", R"({"sequence":"0"})", "Invalid notification sequence"},
            {"leading zero", R"({"sequence":"012"})", "Invalid notification sequence"},
            {"numeric sequence", R"({"sequence":12})", "Invalid notification sequence"},
            {"sequence at the digit limit", atLimit.c_str(), kAccepted},
            {"sequence over the digit limit", overLimit.c_str(), "Invalid notification sequence"},
            {"no actor", R"({"actor":null})", kTypeError},
            {"blank actor handle", R"({"actor":{"handle":" "}})", "Invalid notification actor"},
            {"bad target id", R"({"chatId":"c1"})", "Invalid notification ID"},
            {"bad id", R"({"id":"n1"})", "Invalid notification ID"},
            {"bad actor id", R"({"actor":{"id":"a1"}})", "Invalid notification ID"},
            {"no creation time", R"({"createdAt":null})", kTypeError},
            {"bad read time", R"({"readAt":"never"})", "Invalid date format: never"},
            {"numeric body", R"({"body":5})", kTypeError},
        },
        [](const Json& json) { SocialNotification::fromJson(json); });
}

TEST(SocialNotificationTest, WriterRoundTripsEveryKind) {
    const std::string target = kUuid3;
    // Each kind comes with the least it needs to be valid. The reply adds a body and the mention a
    // read time, so those optional fields go through the writer as well.
    for (const auto& [kind, patch] : std::initializer_list<std::pair<SocialNotificationKind, Json>>{
             {SocialNotificationKind::follow, Json::object()},
             {SocialNotificationKind::system, {{"kind", "system"}, {"body", "欢迎"}}},
             {SocialNotificationKind::postLike, {{"kind", "post_like"}, {"postId", target}}},
             {SocialNotificationKind::postComment,
              {{"kind", "post_comment"}, {"postId", target}, {"commentId", kUuid4}}},
             {SocialNotificationKind::messageReply,
              {{"kind", "message_reply"}, {"chatId", target}, {"messageId", kUuid4}, {"body", "re"}}},
             {SocialNotificationKind::mention,
              {{"kind", "mention"},
               {"chatId", target},
               {"messageId", kUuid4},
               {"readAt", "2026-01-03T00:00:00Z"}}},
         }) {
        // The temporary text from dump() lives until this statement ends, by which time patched
        // has already parsed it.
        const SocialNotification notification =
            SocialNotification::fromJson(patched(notificationJson(), patch.dump().c_str()));
        // Adds the kind to failure messages, since one loop body serves them all.
        SCOPED_TRACE(toString(kind).toStdString());
        EXPECT_EQ(notification.kind(), kind);
        const Json written = notification.toJson();
        // Checked separately from the round trip, because a reader and writer that shared the same
        // wrong name would still agree with each other.
        EXPECT_EQ(written["kind"], jsonName(kind).toStdString());
        EXPECT_EQ(SocialNotification::fromJson(written), notification);
    }
}

// Satisfies the order the reader demands: the revision, 12, is not behind the latest sequence, 10,
// and the unread count, 3, does not exceed that sequence.
Json stateJson() {
    return Json{{"latestSequence", "10"}, {"revision", "12"}, {"unreadCount", 3}};
}

TEST(SocialNotificationStateTest, ReaderRules) {
    const std::string most(kMaxBigIntDigits, '9');
    // Both values are raised together, since a latest sequence at the digit limit would put a
    // revision of 12 behind it.
    const std::string atLimit = (Json{{"latestSequence", most}, {"revision", most}}).dump();
    // One digit over the limit also puts the sequence ahead of the revision. The expected message
    // is the state one, so the form of the numbers is checked before they are compared.
    const std::string longLatest = (Json{{"latestSequence", most + "9"}}).dump();
    const std::string longRevision = (Json{{"revision", most + "9"}}).dump();
    // A malformed number gives the state message, and well-formed numbers that do not fit together
    // give the count message. An unread count of 11 against a sequence of 10 falls in the second
    // group, and so does the float 1.0.
    checkCases(stateJson(),
               {
                   {"valid", "{}", kAccepted},
                   {"all zero", R"({"latestSequence":"0","revision":"0","unreadCount":0})", kAccepted},
                   {"revision behind", R"({"revision":"9"})", "Invalid notification count"},
                   {"more unread than sent", R"({"unreadCount":11})", "Invalid notification count"},
                   {"negative unread", R"({"unreadCount":-1})", "Invalid notification count"},
                   {"float unread", R"({"unreadCount":1.0})", "Invalid notification count"},
                   {"leading zero", R"({"latestSequence":"010"})", "Invalid notification state"},
                   {"numeric revision", R"({"revision":12})", "Invalid notification state"},
                   {"digits at the limit", atLimit.c_str(), kAccepted},
                   {"latest sequence too long", longLatest.c_str(), "Invalid notification state"},
                   {"revision too long", longRevision.c_str(), "Invalid notification state"},
               },
               [](const Json& json) { SocialNotificationState::fromJson(json); });
    // Both values are too large for 64 bits, and the difference of 1 would be lost in a double.
    // They also differ in length, so comparing them as text would put the revision behind, because
    // "1" sorts before "9".
    const auto big = SocialNotificationState::fromJson(Json{{"latestSequence", "99999999999999999999999"},
                                                            {"revision", "100000000000000000000000"},
                                                            {"unreadCount", 1}});
    EXPECT_EQ(toDecimal(big.revision() - big.latestSequence()), "1");
}

TEST(SocialNotificationPageTest, ReaderRules) {
    auto item = [](const std::string& id, const char* sequence) {
        return patched(notificationJson(), (Json{{"id", id}, {"sequence", sequence}}).dump().c_str());
    };
    // The newest item, 10, equals the state's latest sequence, which is the highest an item may
    // have. The patch named ahead uses 11 and is refused.
    const Json page{
        {"state", stateJson()}, {"items", {item(kUuid, "9"), item(kUuid2, "10")}}, {"nextCursor", "c1"}};
    Json many = page;
    many["items"] = Json::array();
    for (int i = 0; i < 101; ++i) {
        // Every item gets its own random id. Repeated ids would be refused with the same message
        // and would hide whether the number of items was the cause.
        many["items"].push_back(item(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), "1"));
    }
    const std::string cursor1001 = R"({"nextCursor":")" + std::string(1001, 'c') + "\"}";
    const std::string cursor1000 = R"({"nextCursor":")" + std::string(1000, 'c') + "\"}";
    // The sequences differ, 9 and 8, so the repeated id is the only fault.
    const std::string duplicate = Json{{"items", {item(kUuid, "9"), item(kUuid, "8")}}}.dump();
    const std::string ahead = Json{{"items", {item(kUuid, "11")}}}.dump();
    // A merge patch replaces an array as a whole, so the rows with items give the complete new
    // list. An empty object as a patch turns the list into an object, which is how the wrong type
    // is made. The broken item holds nothing but a kind, and that kind is still what gets
    // reported. An empty cursor is refused; the last page has none at all.
    checkCases(page,
               {
                   {"valid", "{}", kAccepted},
                   {"last page", R"({"nextCursor":null})", kAccepted},
                   {"cursor of 1000", cursor1000.c_str(), kAccepted},
                   {"cursor of 1001", cursor1001.c_str(), "Invalid notification cursor"},
                   {"empty cursor", R"({"nextCursor":""})", "Invalid notification cursor"},
                   {"numeric cursor", R"({"nextCursor":5})", "Invalid notification cursor"},
                   {"repeated id", duplicate.c_str(), "Invalid notification page"},
                   {"item ahead of state", ahead.c_str(), "Invalid notification page"},
                   {"no state", R"({"state":null})", kTypeError},
                   {"items not a list", R"({"items":{}})", kTypeError},
                   {"item not an object", R"({"items":[1]})", kTypeError},
                   {"broken item", R"({"items":[{"kind":"x"}]})", "Invalid notification kind"},
                   {"broken state", R"({"state":{"revision":"01"}})", "Invalid notification state"},
               },
               [](const Json& json) { SocialNotificationPage::fromJson(json); });
    // 101 items are too many. Removing the one at index 100 leaves 100, which is accepted, so the
    // pair fixes the limit from both sides.
    expectOutcome(many, "Invalid notification page",
                  [](const Json& json) { SocialNotificationPage::fromJson(json); });
    many["items"].erase(100);
    expectOutcome(many, kAccepted, [](const Json& json) { SocialNotificationPage::fromJson(json); });
}

TEST(AppContentTest, ReaderDefaultsAndTypeErrors) {
    const Json base{
        {"publicGroupColumns", 3},
        {"announcement", {{"id", "a1"}, {"title", "公告"}, {"body", "内容"}}},
        {"campaigns", {{{"id", "c1"}, {"title", "T"}, {"sponsor", "S"}, {"targetUrl", "https://x.y"}}}}};
    // The column count does not throw. From 1 to 3 it is taken as given, and a value that is out
    // of range, fractional, text or missing becomes 2.
    for (const auto& [patch, columns] :
         std::initializer_list<std::pair<const char*, int>>{{"{}", 3},
                                                            {R"({"publicGroupColumns":1})", 1},
                                                            {R"({"publicGroupColumns":4})", 2},
                                                            {R"({"publicGroupColumns":0})", 2},
                                                            {R"({"publicGroupColumns":2.5})", 2},
                                                            {R"({"publicGroupColumns":"3"})", 2},
                                                            {R"({"publicGroupColumns":null})", 2}}) {
        EXPECT_EQ(AppContent::fromJson(patched(base, patch)).publicGroupColumns(), columns) << patch;
    }
    // The announcement and the campaigns may both be missing, but once present they must have the
    // right shape and their required texts. That is stricter than the column count above, which
    // falls back quietly.
    checkCases(base,
               {
                   {"no announcement, no campaigns", R"({"announcement":null,"campaigns":null})", kAccepted},
                   {"announcement text", R"({"announcement":"hi"})", kTypeError},
                   {"announcement without title", R"({"announcement":{"title":null}})", kTypeError},
                   {"campaigns object", R"({"campaigns":{}})", kTypeError},
                   {"campaign without id", R"({"campaigns":[{"title":"T","sponsor":"S"}]})", kTypeError},
                   {"campaign numeric image",
                    R"({"campaigns":[{"id":"c","title":"T","sponsor":"S","imageUrl":1}]})", kTypeError},
               },
               [](const Json& json) { AppContent::fromJson(json); });
    const AppContent content = AppContent::fromJson(base);
    // Stops the test here on a mismatch, because the lines below index the first campaign and
    // would read past the end of an empty list.
    ASSERT_EQ(content.campaigns().size(), 1u);
    // The base campaign has no description, and the reader supplies an empty one without an error.
    EXPECT_EQ(content.campaigns()[0].description, QString());
    EXPECT_EQ(content.campaigns()[0].targetUrl, u"https://x.y"_s);
    EXPECT_EQ(content.announcement()->title, u"公告"_s);
}

TEST(SocialEnumerationsTest, TextFormsAndJsonNames) {
    EXPECT_EQ(toString(FeedFilter::all), u"FeedFilter.all"_s);
    EXPECT_EQ(toString(RelationshipList::friends), u"RelationshipList.friends"_s);
    EXPECT_EQ(toString(SocialCollection::chats), u"SocialCollection.chats"_s);
    EXPECT_EQ(toString(SocialNotificationKind::postComment), u"SocialNotificationKind.postComment"_s);
    // Listed in the order of the enumerators, because the loop compares each one's number with its
    // position.
    const std::vector<std::pair<SocialNotificationKind, QString>> names = {
        {SocialNotificationKind::follow, u"follow"_s},
        {SocialNotificationKind::system, u"system"_s},
        {SocialNotificationKind::postLike, u"post_like"_s},
        {SocialNotificationKind::postComment, u"post_comment"_s},
        {SocialNotificationKind::messageReply, u"message_reply"_s},
        {SocialNotificationKind::mention, u"mention"_s}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Fixes the numeric values, so inserting or reordering enumerators fails here even when
        // the names still match.
        EXPECT_EQ(int(names[i].first), int(i));
        EXPECT_EQ(jsonName(names[i].first), names[i].second);
        EXPECT_EQ(socialNotificationKindFromJsonName(names[i].second), names[i].first);
    }
    // The reader knows the JSON spelling, post_like, and not the enumerator's name. An unknown
    // name gives an empty result, which callers have to check.
    EXPECT_FALSE(socialNotificationKindFromJsonName(u"postLike"_s));
}

}  // namespace
}  // namespace corvena::model

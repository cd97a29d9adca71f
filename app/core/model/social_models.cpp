/*
 * Turns the service's social JSON into checked records: comments, profiles, message limits,
 * notifications and app content. A fromJson pulls typed members through RecordFields, tests the
 * record's rules with require where it has any, and only then builds the object, so a broken
 * record yields an exception and no half-filled value. Larger records read their parts the same
 * way: a notification page reads its state first, then holds its items against it. FeedPost is
 * built from ready fields instead; its constructor settles unknown policy words, and its methods
 * choose between a repost and its source. Changes to posts and comments return new copies, and
 * answers that depend on the time take a Clock.
 */
#include "core/model/social_models.h"

#include <QSet>
#include <QUrl>
#include <array>

#include "core/base/text_length.h"
#include "core/model/formatters.h"
#include "core/model/identifiers.h"
#include "core/model/profile_limits.h"

namespace corvena::model {

namespace {

struct KindName {
    SocialNotificationKind kind;
    const char16_t* json;
    const char16_t* name;
};

// Rows must stand in the order of the enum's values, because kindEntry uses the kind as an index.
// The json word is the one exchanged with the server, the name is for toString: postLike is
// "post_like" in JSON but "SocialNotificationKind.postLike" as text.
constexpr std::array<KindName, 6> kKindNames = {{
    {SocialNotificationKind::follow, u"follow", u"follow"},
    {SocialNotificationKind::system, u"system", u"system"},
    {SocialNotificationKind::postLike, u"post_like", u"postLike"},
    {SocialNotificationKind::postComment, u"post_comment", u"postComment"},
    {SocialNotificationKind::messageReply, u"message_reply", u"messageReply"},
    {SocialNotificationKind::mention, u"mention", u"mention"},
}};

const KindName& kindEntry(SocialNotificationKind kind) {
    // at() throws for a kind without a row instead of reading past the table, so a new kind needs
    // its row here.
    return kKindNames.at(std::size_t(kind));
}

// Joins both parts with a dot, as in "FeedFilter.recommended". No lengths are passed, so both
// texts must end in a zero unit.
QString enumText(const char16_t* enumeration, const char16_t* value) {
    return QString::fromUtf16(enumeration) + u'.' + QString::fromUtf16(value);
}

// A member that may be absent or null, else must be text; a wrong kind fails the record.
std::optional<QString> optionalTextOr(const RecordFields& fields, std::string_view key, const char* message) {
    const Json* value = fields.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // A wrong kind fails here with the caller's message as a broken rule, where
    // RecordFields::optionalText would report a type error.
    require(value->is_string(), message);
    return textOf(value);
}

bool isWebAddress(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && (parsed.scheme() == u"http" || parsed.scheme() == u"https") &&
           !parsed.host().isEmpty() && parsed.userInfo().isEmpty();
}

}  // namespace

namespace {
// Indexed by the FeedFilter value, so the order must match the enum. jsonName returns these words
// bare, toString puts "FeedFilter." before them.
constexpr std::array<const char16_t*, 3> kFeedFilterNames = {u"recommended", u"following", u"all"};
}  // namespace

QString toString(FeedFilter value) {
    return enumText(u"FeedFilter", kFeedFilterNames.at(std::size_t(value)));
}

QString jsonName(FeedFilter filter) {
    return QString::fromUtf16(kFeedFilterNames.at(std::size_t(filter)));
}

QString toString(RelationshipList value) {
    // The position is the enum value here as well; swapping two words would silently swap the
    // names of two lists.
    static constexpr std::array<const char16_t*, 4> names = {u"following", u"followers", u"blocked",
                                                             u"friends"};
    return enumText(u"RelationshipList", names.at(std::size_t(value)));
}

QString toString(SocialNotificationKind value) {
    return enumText(u"SocialNotificationKind", kindEntry(value).name);
}

QString toString(SocialCollection value) {
    static constexpr std::array<const char16_t*, 3> names = {u"chats", u"groups", u"posts"};
    return enumText(u"SocialCollection", names.at(std::size_t(value)));
}

QString jsonName(SocialNotificationKind kind) {
    return QString::fromUtf16(kindEntry(kind).json);
}

std::optional<SocialNotificationKind> socialNotificationKindFromJsonName(const QString& name) {
    for (const KindName& entry : kKindNames) {
        // The match is exact, including case. An unknown word gives no kind, and the caller
        // decides what that means; SocialNotification::fromJson rejects the record.
        if (name == QStringView(entry.json)) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

PostInteractions PostInteractions::fromJson(const Json& json) {
    const RecordFields fields(json, "PostInteractions");
    QString postId = fields.text("postId");
    const std::int64_t likes = fields.integer("likesCount");
    const std::int64_t comments = fields.integer("commentsCount");
    // A record without viewCount, or with null there, counts as having 0 views; likes and comments
    // have no such fallback and must be present.
    const std::int64_t views = fields.optionalInteger("viewCount").value_or(0);
    require(isSocialUuid(postId) && likes >= 0 && comments >= 0 && views >= 0, "Invalid interaction counts");
    const bool liked = fields.boolean("liked");
    return PostInteractions(std::move(postId), liked, likes, comments, views);
}

PostBoostView PostBoostView::fromJson(const Json& json) {
    const RecordFields fields(json, "PostBoostView");
    QString tier = fields.text("tier");
    QString name = fields.text("name");
    QString style = fields.text("style");
    const IsoTime expiresAt = parseDateTime(fields.text("expiresAt"));
    const Json* animation = fields.find("animation");
    // Only an explicit false switches the animation off. Absent, null, true or a value of another
    // kind all leave it on.
    const bool animated = !(animation != nullptr && animation->is_boolean() && !animation->get<bool>());
    // The intensity is not stored, yet a value that is neither null nor a number still fails the
    // record.
    if (const Json* intensity = fields.find("intensity"); intensity != nullptr && !intensity->is_number()) {
        fields.typeError("intensity", "a number or null");
    }
    return PostBoostView(std::move(tier), std::move(name), std::move(style), expiresAt, animated);
}

bool PostBoostView::active(const Clock& clock) const {
    // Both sides are microseconds since the epoch; the clock gives milliseconds, hence the factor
    // 1000. At the exact instant of expiry the boost is already inactive.
    return _expiresAt.utcMicros() > clock.now().toMSecsSinceEpoch() * 1000;
}

FeedPost::FeedPost(Fields fields) : _f(std::move(fields)) {
    // The other methods may rely on one of the known words being set. Copies made by
    // withInteractions pass through here again, which changes nothing because the words are
    // already settled.
    if (_f.replyPolicy != u"everyone" && _f.replyPolicy != u"followers" && _f.replyPolicy != u"friends") {
        _f.replyPolicy = QStringLiteral("everyone");
    }
    if (_f.visibility != u"public" && _f.visibility != u"followers" && _f.visibility != u"friends" &&
        _f.visibility != u"private") {
        _f.visibility = QStringLiteral("public");
    }
}

QString FeedPost::kindLabel() const {
    // A label that came with the post wins; otherwise it depends only on whether the post is a
    // quote.
    if (_f.kindLabel) {
        return *_f.kindLabel;
    }
    return isQuote() ? QStringLiteral("引用动态") : QStringLiteral("动态");
}

QString FeedPost::timeLabel(const Clock& clock) const {
    // Without a creation time there is nothing to count from, so the ready-made time text is shown
    // as it is.
    return _f.createdAt ? relativeTime(*_f.createdAt, clock) : _f.time;
}

const QString& FeedPost::interactionId() const {
    // Likes and comments on a repost belong to its source: a repost "b" of post "a" answers "a".
    // Without a source id it falls back to its own. The result refers into this post and must not
    // outlive it.
    return isRepost() && _f.sourcePostId ? *_f.sourcePostId : _f.id;
}

const FeedPost& FeedPost::displayedPost() const {
    // A repost shows its source when that was loaded with it, else itself. The reference is valid
    // only while this post is.
    return isRepost() && _f.sourcePost ? *_f.sourcePost : *this;
}

FeedPost FeedPost::withInteractions(const InteractionChanges& changes) const {
    Fields f = _f;
    // The four values are taken together from one state, so the counts cannot mix old and new
    // numbers; interactionsKnown then records that they were really read.
    if (changes.state) {
        f.liked = changes.state->liked();
        f.likesCount = changes.state->likesCount();
        f.commentsCount = changes.state->commentsCount();
        f.viewCount = changes.state->viewCount();
        f.interactionsKnown = true;
    }
    // An absent change keeps the present value, while a present false clears the mark, so both can
    // be told apart.
    f.bookmarked = changes.bookmark.value_or(f.bookmarked);
    f.pinned = changes.pin.value_or(f.pinned);
    return FeedPost(std::move(f));
}

PostComment PostComment::fromJson(const Json& json) {
    constexpr const char* kInvalid = "Invalid post comment";
    const RecordFields fields(json, "PostComment");
    Fields f;
    f.id = fields.text("id");
    f.postId = fields.text("postId");
    f.authorId = fields.text("authorId");
    const RecordFields author(fields.object("author"), "PostComment.author");
    f.displayName = author.text("displayName");
    f.handle = author.text("handle");
    f.body = fields.text("body");
    f.createdAt = parseDateTime(fields.text("createdAt"));

    require(isSocialUuid(f.id) && isSocialUuid(f.postId) && isSocialUuid(f.authorId), kInvalid);
    // The author object must describe the same user as authorId. A missing or non-text id compares
    // unequal and fails too.
    require(textOf(author.find("id")) == f.authorId, kInvalid);
    require(isDisplayName(f.displayName) && isHandle(f.handle), kInvalid);
    const Json* sticker = fields.find("sticker");
    // A blank body is accepted only when the sticker member is present and not null.
    require(!text::isBlank(f.body) || sticker != nullptr, kInvalid);
    // The length counts UTF-16 units, so an emoji outside the basic plane takes two of the 2000. A
    // time without a zone is refused, as it would not name one instant.
    require(text::utf16Units(f.body) <= 2000 && f.createdAt.hasZone(), kInvalid);

    f.parentId = optionalTextOr(fields, "parentId", "Invalid post comment parent");
    require(!f.parentId || isSocialUuid(*f.parentId), "Invalid post comment parent");

    // The reply target only supplies names to show. If it or its author is absent or no object,
    // the comment still loads with both names empty.
    if (const Json* replyTo = fields.find("replyTo"); replyTo != nullptr && replyTo->is_object()) {
        const auto replyAuthor = replyTo->find("author");
        if (replyAuthor != replyTo->end() && replyAuthor->is_object()) {
            const RecordFields replyFields(*replyAuthor, "PostComment.replyTo.author");
            f.replyToDisplayName = replyFields.optionalText("displayName");
            f.replyToHandle = replyFields.optionalText("handle");
        }
    }
    f.avatarUrl = author.optionalText("avatarUrl");
    // The like count is read leniently: 3.7 becomes 3 and a missing one 0. Likewise, liked is true
    // only for the JSON value true.
    f.likesCount = fields.truncatedNumber("likesCount");
    f.liked = fields.isTrue("liked");
    if (sticker != nullptr && sticker->is_object()) {
        f.sticker = *sticker;
    }
    f.canDelete = fields.boolean("canDelete");
    return PostComment(std::move(f));
}

PostComment PostComment::withLikes(bool liked, std::int64_t likesCount) const {
    Fields f = _f;
    f.liked = liked;
    f.likesCount = likesCount;
    return PostComment(std::move(f));
}

RelationshipState RelationshipState::fromJson(const Json& json) {
    const RecordFields fields(json, "RelationshipState");
    // All four flags default to false, so an empty object is a valid state: no relation at all.
    const bool following = fields.optionalBoolean("following").value_or(false);
    const bool followedBy = fields.optionalBoolean("followedBy").value_or(false);
    const bool blocked = fields.optionalBoolean("blocked").value_or(false);
    const bool mutual = fields.optionalBoolean("mutual").value_or(false);
    // The server's mutual flag must agree with the two directions. With following and followedBy
    // both true, an absent mutual reads as false and fails the record.
    require(mutual == (following && followedBy), "Invalid relationship state");
    // Blocking excludes every other tie, so a blocked relation has all the other flags false.
    require(!blocked || (!following && !followedBy && !mutual), "Invalid relationship state");
    return RelationshipState(following, followedBy, blocked, mutual);
}

PublicUserProfile PublicUserProfile::fromJson(const Json& json) {
    constexpr const char* kInvalid = "Invalid public profile";
    const RecordFields fields(json, "PublicUserProfile");
    Fields f;
    f.id = fields.text("id");
    f.handle = fields.text("handle");
    f.displayName = fields.text("displayName");
    f.bio = fields.text("bio");
    f.avatarUrl = fields.optionalText("avatarUrl");
    f.followersCount = fields.integer("followersCount");
    f.followingCount = fields.integer("followingCount");
    f.isSelf = fields.boolean("isSelf");
    f.canMessage = fields.boolean("canMessage");
    // The nested reader throws its own message, so a contradictory relationship fails the whole
    // profile before the profile's own rules are tested.
    f.relationship = RelationshipState::fromJson(fields.object("relationship"));
    f.followersHidden = fields.isTrue("followersHidden");
    f.followingHidden = fields.isTrue("followingHidden");

    require(isSocialUuid(f.id) && isHandle(f.handle) && isDisplayName(f.displayName), kInvalid);
    // The bio check returns an error when there is one, so an empty result means the bio is fine.
    require(!profileBioValidationError(f.bio) && f.followersCount >= 0 && f.followingCount >= 0, kInvalid);
    const RelationshipState& relation = f.relationship;
    // Nobody can message, follow or block themselves, so a profile marked isSelf that claims any
    // of these is refused. The next rule does the same for messaging a blocked user.
    require(!f.isSelf || (!f.canMessage && !relation.following() && !relation.blocked()), kInvalid);
    require(!relation.blocked() || !f.canMessage, kInvalid);
    // An avatar is optional, but a given one must be a web address of at most 2048 UTF-16 units;
    // the length is tested first, so an overlong text is never parsed.
    require(!f.avatarUrl || (text::utf16Units(*f.avatarUrl) <= 2048 && isWebAddress(*f.avatarUrl)), kInvalid);

    f.backgroundUrl = fields.optionalText("backgroundUrl");
    f.joinedAt = fields.optionalText("joinedAt");
    return PublicUserProfile(std::move(f));
}

DirectoryUser DirectoryUser::fromJson(const Json& json) {
    // Only the JSON kinds are checked here, not the form of the id or handle. The following flag
    // stays absent when the server sends none, which differs from false.
    const RecordFields fields(json, "DirectoryUser");
    return DirectoryUser(fields.text("id"), fields.text("handle"), fields.text("displayName"),
                         fields.optionalText("avatarUrl"), fields.optionalBoolean("following"));
}

DirectMessagePolicy DirectMessagePolicy::fromJson(const Json& json) {
    constexpr const char* kInvalid = "Invalid direct message policy";
    const RecordFields fields(json, "DirectMessagePolicy");
    const RecordFields peer(fields.object("peer"), "DirectMessagePolicy.peer");
    Fields f;
    f.dailyLimit = fields.integer("dailyLimit");
    f.used = fields.integer("used");
    f.remaining = fields.integer("remaining");
    f.resetsAt = parseDateTime(fields.text("resetsAt"));

    // textOf does not throw, so a missing or non-text id or handle ends in the policy's own
    // message below rather than a type error.
    const auto chatId = textOf(fields.find("chatId"));
    const auto peerId = textOf(peer.find("id"));
    const auto handle = textOf(peer.find("handle"));
    require(chatId && isSocialUuid(*chatId) && peerId && isSocialUuid(*peerId) && handle && isHandle(*handle),
            kInvalid);
    // This must come before the clamp: std::clamp needs its lower bound not above its upper, and
    // with both numbers at least 0 the subtraction cannot overflow.
    require(f.dailyLimit >= 0 && f.used >= 0, kInvalid);
    // Use may exceed the limit, for instance after the limit was lowered: dailyLimit 20 and used
    // 25 give -5, held at 0, so remaining must be 0. With used 5 it must be 15.
    const std::int64_t left = std::clamp<std::int64_t>(f.dailyLimit - f.used, 0, f.dailyLimit);
    require(f.remaining == left && f.resetsAt.hasZone(), kInvalid);
    f.chatId = *chatId;
    f.peerId = *peerId;
    f.handle = *handle;

    f.displayName = peer.text("displayName");
    f.avatarUrl = peer.optionalText("avatarUrl");
    f.isFriend = fields.boolean("isFriend");
    return DirectMessagePolicy(std::move(f));
}

bool DirectMessagePolicy::exhausted(const Clock& clock) const {
    // Friends are never held back by the count. For others a used-up allowance counts only until
    // resetsAt; from that instant on the stored zero is out of date and no longer blocks.
    if (_f.isFriend || _f.remaining != 0) {
        return false;
    }
    return clock.now().toMSecsSinceEpoch() * 1000 < _f.resetsAt.utcMicros();
}

SocialNotification SocialNotification::fromJson(const Json& json) {
    constexpr const char* kInvalidId = "Invalid notification ID";
    const RecordFields fields(json, "SocialNotification");
    Fields f;
    const auto kindName = textOf(fields.find("kind"));
    // An absent, non-text or unknown kind all end as no value and share one message. The kind is
    // settled first because the rules for body and targets depend on it.
    const auto kind = kindName ? socialNotificationKindFromJsonName(*kindName) : std::nullopt;
    require(kind.has_value(), "Invalid notification kind");
    f.kind = *kind;

    const auto sequence = textOf(fields.find("sequence"));
    // The sequence comes as decimal text and is kept as a BigInt, so it is not bound to 64 bits. A
    // JSON number is refused.
    std::optional<BigInt> sequenceValue = sequence ? positiveDecimal(*sequence) : std::nullopt;
    require(sequenceValue.has_value(), "Invalid notification sequence");
    f.sequence = *std::move(sequenceValue);

    const RecordFields actor(fields.object("actor"), "SocialNotification.actor");
    const auto actorHandle = textOf(actor.find("handle"));
    const auto actorName = textOf(actor.find("displayName"));
    // The actor's handle and name need only be non-blank here; the stricter isHandle and
    // isDisplayName are not applied.
    require(actorHandle && !text::isBlank(*actorHandle) && actorName && !text::isBlank(*actorName),
            "Invalid notification actor");

    // Reads one optional target id: absent or null gives none, anything else must be a text in the
    // form of a social id. Whether a target is needed is decided below.
    auto target = [&](std::string_view key) {
        auto value = optionalTextOr(fields, key, kInvalidId);
        require(!value || isSocialUuid(*value), kInvalidId);
        return value;
    };
    f.postId = target("postId");
    f.commentId = target("commentId");
    f.chatId = target("chatId");
    f.messageId = target("messageId");

    // A system notice carries its whole content in the body, so it needs a non-blank text of at
    // most 4000 units and may point at nothing. Its targets are thereby settled, and the switch
    // has nothing left to test.
    if (f.kind == SocialNotificationKind::system) {
        const auto body = textOf(fields.find("body"));
        require(body && !text::isBlank(*body) && text::utf16Units(*body) <= 4000 && !f.postId &&
                    !f.commentId && !f.chatId && !f.messageId,
                "Invalid system notification");
        f.body = body;
    }
    bool targetsFit = true;
    // Each kind must carry the ids needed to open it. A postLike with a commentId fails, a
    // postComment needs both ids, and a reply or mention needs chat and message but may also carry
    // a post. With no default case, the compiler can warn about a kind left out.
    switch (f.kind) {
        case SocialNotificationKind::follow:
            targetsFit = !f.postId && !f.commentId;
            break;
        case SocialNotificationKind::postLike:
            targetsFit = f.postId && !f.commentId;
            break;
        case SocialNotificationKind::postComment:
            targetsFit = f.postId && f.commentId;
            break;
        case SocialNotificationKind::messageReply:
        case SocialNotificationKind::mention:
            targetsFit = f.chatId && f.messageId;
            break;
        case SocialNotificationKind::system:
            break;
    }
    require(targetsFit, "Invalid notification target");

    const auto id = textOf(fields.find("id"));
    const auto actorId = textOf(actor.find("id"));
    require(id && isSocialUuid(*id) && actorId && isSocialUuid(*actorId), kInvalidId);
    f.id = *id;
    // Only id, handle and name are passed on; toJson writes the same three.
    f.actor = DirectoryUser(*actorId, *actorHandle, *actorName);

    f.createdAt = parseDateTime(fields.text("createdAt"));
    if (const auto readAt = fields.optionalText("readAt")) {
        f.readAt = parseDateTime(*readAt);
    }
    // A system body was already checked and stored above. For other kinds it is optional and has
    // no length rule.
    if (f.kind != SocialNotificationKind::system) {
        f.body = fields.optionalText("body");
    }
    return SocialNotification(std::move(f));
}

Json SocialNotification::toJson() const {
    Json actor = Json::object();
    actor["id"] = toUtf8(_f.actor.id());
    actor["handle"] = toUtf8(_f.actor.handle());
    actor["displayName"] = toUtf8(_f.actor.displayName());
    Json json = Json::object();
    json["id"] = toUtf8(_f.id);
    json["kind"] = toUtf8(jsonName(_f.kind));
    json["actor"] = std::move(actor);
    // Written as text because fromJson accepts the sequence only in that form, and a large one
    // would not fit a JSON integer.
    json["sequence"] = toDecimal(_f.sequence);
    json["createdAt"] = _f.createdAt.toIsoUtc();
    // Unread is written as an explicit null, which fromJson reads the same as an absent member;
    // the target ids and the body follow the same pattern.
    json["readAt"] = _f.readAt ? Json(_f.readAt->toIsoUtc()) : Json(nullptr);
    json["postId"] = jsonOptionalText(_f.postId);
    json["commentId"] = jsonOptionalText(_f.commentId);
    json["chatId"] = jsonOptionalText(_f.chatId);
    json["messageId"] = jsonOptionalText(_f.messageId);
    json["body"] = jsonOptionalText(_f.body);
    return json;
}

SocialNotificationState SocialNotificationState::fromJson(const Json& json) {
    const RecordFields fields(json, "SocialNotificationState");
    const auto latest = textOf(fields.find("latestSequence"));
    const auto revision = textOf(fields.find("revision"));
    std::optional<BigInt> latestValue = latest ? counterDecimal(*latest) : std::nullopt;
    std::optional<BigInt> revisionRead = revision ? counterDecimal(*revision) : std::nullopt;
    // Both counters are required; a missing one, a non-text or an unreadable number ends here,
    // before the values are moved out.
    require(latestValue && revisionRead, "Invalid notification state");
    BigInt latestSequence = *std::move(latestValue);
    BigInt revisionValue = *std::move(revisionRead);
    const auto unread = integerOf(fields.find("unreadCount"));
    // The numbers must be ordered: unread at most latest, latest at most revision. Latest "5",
    // revision "7" and 3 unread pass; 6 unread or revision "4" fail. The count is widened to
    // BigInt for the comparison.
    require(unread && *unread >= 0 && BigInt(*unread) <= latestSequence && revisionValue >= latestSequence,
            "Invalid notification count");
    return SocialNotificationState(std::move(latestSequence), std::move(revisionValue), *unread);
}

SocialNotificationPage SocialNotificationPage::fromJson(const Json& json) {
    constexpr const char* kInvalidPage = "Invalid notification page";
    const RecordFields fields(json, "SocialNotificationPage");
    // The state is read before the items because its latestSequence is their upper bound.
    SocialNotificationState state = SocialNotificationState::fromJson(fields.object("state"));
    const Json& items = fields.array("items");
    std::vector<SocialNotification> notifications;
    // The reservation is capped at the largest page allowed, so an oversized list does not claim
    // memory for its full length up front.
    notifications.reserve(std::min<std::size_t>(items.size(), 100));
    for (const Json& item : items) {
        if (!item.is_object()) {
            fields.typeError("items", "a list of objects");
        }
        notifications.push_back(SocialNotification::fromJson(item));
    }
    require(notifications.size() <= 100, kInvalidPage);
    QSet<QString> ids;
    for (const SocialNotification& notification : notifications) {
        // An id may appear once per page, and no item may be newer than the latest sequence the
        // state reports. The order of the items is not checked.
        require(!ids.contains(notification.id()) && notification.sequence() <= state.latestSequence(),
                kInvalidPage);
        ids.insert(notification.id());
    }
    auto cursor = optionalTextOr(fields, "nextCursor", "Invalid notification cursor");
    // No cursor means there is none to continue from. An empty text is refused, so a present
    // cursor has 1 to 1000 units.
    require(!cursor || (text::utf16Units(*cursor) >= 1 && text::utf16Units(*cursor) <= 1000),
            "Invalid notification cursor");
    return SocialNotificationPage(std::move(notifications), std::move(state), std::move(cursor));
}

AppContent AppContent::fromJson(const Json& json) {
    const RecordFields fields(json, "AppContent");
    std::optional<OfficialAnnouncement> announcement;
    // An absent or null announcement is simply none, but a present one needs id, title and body,
    // or the whole content fails.
    if (const Json* value = fields.optionalObject("announcement")) {
        const RecordFields item(*value, "OfficialAnnouncement");
        announcement = OfficialAnnouncement{item.text("id"), item.text("title"), item.text("body")};
    }
    const auto columns = integerOf(fields.find("publicGroupColumns"));
    // A layout number never fails the record: absent, not an integer or outside 1 to 3 gives 2, so
    // 5 becomes 2 and 3 stays 3.
    const int publicGroupColumns = columns && *columns >= 1 && *columns <= 3 ? int(*columns) : 2;
    std::vector<AdCampaign> campaigns;
    if (const Json* list = fields.optionalArray("campaigns")) {
        campaigns.reserve(list->size());
        // One campaign without an id, title or sponsor fails the whole content; it is not skipped.
        // A missing description becomes an empty text, while missing addresses stay absent.
        for (const Json& value : *list) {
            const RecordFields item(value, "AdCampaign");
            item.text("id");  // required, not kept
            campaigns.push_back(AdCampaign{item.text("title"), item.text("sponsor"),
                                           item.optionalText("description").value_or(QString()),
                                           item.optionalText("imageUrl"), item.optionalText("videoUrl"),
                                           item.optionalText("targetUrl")});
        }
    }
    return AppContent(publicGroupColumns, std::move(announcement), std::move(campaigns));
}

}  // namespace corvena::model

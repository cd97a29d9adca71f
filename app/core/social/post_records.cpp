/*
 * Turns a server's post object into a FeedPost and refuses it at the first broken rule. The
 * reference rules and the id, author, body and date checks come first, then the embedded source
 * post is read by one recursive call, and only then do the avatar and name hooks run, so a post
 * refused by those early checks leaves nothing remembered. The remaining fields are copied last,
 * with unknown policy values replaced by defaults. The time label and the media address check
 * stand alone and report bad input through an empty text or false instead of throwing.
 */
#include "core/social/post_records.h"

#include <QUrl>
#include <memory>

#include "core/api/api_exceptions.h"
#include "core/model/avatar_marks.h"
#include "core/model/record_fields.h"

namespace corvena::social {

namespace {

using model::Json;

// Being noreturn, it lets the checks below read as plain guards: code after a refused condition
// can rely on the rule holding.
[[noreturn]] void refuse(const char* text) {
    throw api::ApiException(502, QString::fromUtf8(text));
}

// A member that must be text when present; absent and null read as none.
std::optional<QString> optionalText(const model::RecordFields& fields, std::string_view key) {
    return fields.optionalText(key);
}

// Maps a value outside the allowed list to the default instead of refusing the post, so a new
// server value does not break reading. For replyPolicy, "friends" stays "friends", while an absent
// or unlisted value becomes "everyone".
QString chosen(const std::optional<QString>& value, std::initializer_list<const char16_t*> allowed,
               const char16_t* otherwise) {
    if (value) {
        for (const char16_t* option : allowed) {
            if (*value == QStringView(option)) {
                return *value;
            }
        }
    }
    return QString::fromUtf16(otherwise);
}

}  // namespace

// With reference set, the post is itself the source inside another post. Its own source is then
// neither read nor kept, which limits the recursion to one level.
model::FeedPost postFromJson(const Json& json, const PostReadContext& context, bool reference,
                             bool fromCache) {
    const model::RecordFields fields(json, "FeedPost");
    const Json& author = fields.object("author");
    const model::RecordFields authorFields(author, "FeedPost.author");
    const QString displayName = authorFields.text("displayName");

    const QString postType = optionalText(fields, "postType").value_or(QStringLiteral("original"));
    if (postType != u"original" && postType != u"repost" && postType != u"quote") {
        refuse(post_text::kReferenceInvalid);
    }
    const Json* sourceJson = fields.find("sourcePost");
    const bool sourceIsObject = sourceJson != nullptr && sourceJson->is_object();
    std::optional<QString> sourcePostId;
    // A top-level repost or quote must name its source by id even when the source object is
    // missing. Checking the kind here gives an absent or non-text id the reference error.
    if (!reference && postType != u"original") {
        const Json* id = fields.find("sourcePostId");
        if (id == nullptr || !id->is_string()) {
            refuse(post_text::kReferenceInvalid);
        }
    }
    if (!reference) {
        sourcePostId = optionalText(fields, "sourcePostId");
    }
    // A quote has its own body and may come without the source object; a repost may have an empty
    // body, so without its source there would be nothing to show.
    if (postType == u"repost" && !sourceIsObject) {
        refuse(post_text::kReferenceInvalid);
    }
    // Both sides are optional texts, so an embedded source with an id is also refused when
    // sourcePostId is absent, even on an original post.
    if (!reference && sourceIsObject && model::textOf(*sourceJson, "id") != sourcePostId) {
        refuse(post_text::kReferenceMismatch);
    }

    const QString id = fields.text("id");
    const QString authorId = fields.text("authorId");
    const std::optional<QString> authorObjectId = model::textOf(author, "id");
    const QString body = fields.text("body");
    const QString createdAtText = fields.text("createdAt");
    const std::optional<IsoTime> createdAt = model::tryParseDateTime(createdAtText);
    // The author's id must match authorId, and a missing one counts as a mismatch. A blank body
    // passes only for a repost. The limit of 10000 counts UTF-16 units, so an emoji outside the
    // basic plane uses two.
    if (id.trimmed().isEmpty() || displayName.trimmed().isEmpty() || authorObjectId != authorId ||
        (body.trimmed().isEmpty() && postType != u"repost") || body.size() > 10000 || !createdAt) {
        refuse(post_text::kContentMismatch);
    }

    model::FeedPost::Fields post;
    // The source is read with the same hooks and cache flag, so its author is remembered before
    // the outer post's author.
    if (!reference && sourceIsObject) {
        post.sourcePost =
            std::make_shared<const model::FeedPost>(postFromJson(*sourceJson, context, true, fromCache));
    }
    if (const Json* boost = fields.find("boost"); boost != nullptr && boost->is_object()) {
        post.boost = model::PostBoostView::fromJson(*boost);
    }

    // The order matters: a blank address becomes none, the result is normalised, then remembered,
    // then resolved. Resolving last lets that hook take the address just remembered into account.
    std::optional<QString> avatar = authorFields.optionalText("avatarUrl");
    if (avatar && avatar->trimmed().isEmpty()) {
        avatar.reset();
    }
    if (context.normalizeAvatarUrl) {
        avatar = context.normalizeAvatarUrl(avatar);
    }
    if (context.rememberAvatar) {
        context.rememberAvatar(authorId, avatar, fromCache);
    }
    // Names from a snapshot are not passed on, as they may be older than one already remembered;
    // the avatar hook gets the flag and can decide for itself.
    if (!fromCache && context.rememberDisplayName) {
        context.rememberDisplayName(authorId, displayName);
    }
    post.avatarUrl = context.resolveAvatar ? context.resolveAvatar(authorId, avatar) : avatar;

    if (const Json* images = fields.find("images")) {
        if (!images->is_array()) {
            fields.typeError("images", "list");
        }
        for (const Json& image : *images) {
            post.images.push_back(model::SocialImage::fromJson(image, context.hosts));
        }
    }

    post.id = id;
    post.displayName = displayName;
    post.authorId = authorId;
    post.initials = repository::server::_initials(displayName);
    // The clock is dereferenced unchecked, so a context must carry one; the default is the system
    // clock. The label is fixed at reading time and does not age with the post.
    post.time = postTimeLabel(createdAtText, *context.clock);
    post.createdAt = createdAt;
    post.body = body;
    post.likesCount = fields.truncatedNumber("likesCount");
    post.commentsCount = fields.truncatedNumber("commentsCount");
    post.color = repository::server::_colorFor(displayName);
    post.handle = authorFields.optionalText("handle").value_or(QString());
    post.recommendationReason = optionalText(fields, "recommendationReason");
    post.liked = fields.isTrue("liked");
    post.bookmarked = fields.isTrue("bookmarked");
    // Tests for the key itself, so a likesCount of 0 still counts as known.
    post.interactionsKnown = json.contains("likesCount");
    post.viewCount = fields.truncatedNumber("viewCount");
    // A reference is stored as an original because its own source was dropped above; keeping
    // "quote" would promise a source that is not there.
    post.postType = reference ? QStringLiteral("original") : postType;
    post.sourcePostId = sourcePostId;
    post.sourceUnavailable = fields.isTrue("sourceUnavailable");
    post.reposted = fields.isTrue("reposted");
    post.repostsCount = fields.truncatedNumber("repostsCount");
    post.quotesCount = fields.truncatedNumber("quotesCount");
    post.replyPolicy = chosen(optionalText(fields, "replyPolicy"), {u"followers", u"friends"}, u"everyone");
    post.visibility =
        chosen(optionalText(fields, "visibility"), {u"followers", u"friends", u"private"}, u"public");
    post.pinned = fields.isTrue("pinned");
    return model::FeedPost(std::move(post));
}

QString postTimeLabel(const QString& text, const Clock& clock) {
    // postFromJson has already refused unreadable dates, so the empty label only reaches other
    // callers.
    const std::optional<IsoTime> parsed = model::tryParseDateTime(text);
    if (!parsed) {
        return QString();
    }
    const QDateTime time = parsed->toLocal();
    const QDateTime now = clock.now().toLocalTime();
    const qint64 seconds = time.secsTo(now);
    // The difference is negative for a time ahead of the local clock, so a small clock skew also
    // reads as "刚刚". Division rounds down from here on: 3599 seconds give 59 minutes, 7300 seconds
    // give 2 hours.
    if (seconds < 60) {
        return QStringLiteral("刚刚");
    }
    if (seconds < 3600) {
        return QString::number(seconds / 60) + QStringLiteral("分钟前");
    }
    if (seconds < 86400) {
        return QString::number(seconds / 3600) + QStringLiteral("小时前");
    }
    const QDate date = time.date();
    const QString monthDay = QString::number(date.month()) + QStringLiteral("月") +
                             QString::number(date.day()) + QStringLiteral("日");
    // Compares calendar years in local time, not elapsed days: seen on 2 January 2024, a post of
    // 31 December 2023 shows its year although it is two days old.
    if (date.year() == now.date().year()) {
        return monthDay;
    }
    return QString::number(date.year()) + QStringLiteral("年") + monthDay;
}

bool validMediaUrl(const QString& text) {
    if (text.size() > 2048) {
        return false;
    }
    // Strict mode makes a malformed address invalid, where Qt's tolerant mode would try to repair
    // it. A relative path parses but fails on the missing scheme.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty();
}

}  // namespace corvena::social

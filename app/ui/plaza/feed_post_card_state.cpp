/*
 * Holds the state behind one post card: the values it shows, its two menus and the operations
 * started from it. setPost() stores a post and seed() copies its known interactions into local
 * state that the getters prefer, so a like or bookmark can show before the repository has
 * answered. Operations are coroutines that launch() starts from the plain methods, with busy flags
 * that make a repeated tap do nothing. The repository is reached through the services, so without
 * them the lookups come back empty and the operations return at once. Weak pointers taken before a
 * wait tell afterwards whether the card, the window or the repository still exists.
 */
#include "ui/plaza/feed_post_card_state.h"

#include <algorithm>

#include "core/base/checked_count.h"
#include "core/base/errors.h"
#include "core/model/formatters.h"
#include "core/repository/social_repository.h"
#include "ui/kit/app_notice.h"
#include "ui/plaza/post_content.h"
#include "ui/plaza/post_menu.h"
#include "ui/plaza/post_reshare.h"
#include "ui/plaza/post_services.h"
#include "ui/profile/copy_social_link.h"

namespace corvena::ui {

namespace {

// The value is the string that chooseContextAsync() and selectAsync() later compare, so a new
// entry also needs a branch there. The two menus share some values with different meanings:
// "author" opens the profile from the context menu but sends feedback from the options menu.
QVariantMap menuItem(const char* value, const QString& label, const char* icon) {
    return PostMenuEntry{QString::fromUtf8(value), label, QString::fromUtf8(icon), false}.toVariant();
}

}  // namespace

FeedPostCardState::FeedPostCardState(QObject* parent) : QObject(parent) {
    PostOptionsButtonState::Callbacks callbacks;
    callbacks.itemBuilder = [this] { return optionsEntries(); };
    callbacks.onSelected = [this](QString value) { return selectAsync(std::move(value)); };
    // Only an owner's menu fetches the post first; the fetched copy lands in _refreshed, which
    // optionsEntries() reads through menuPost().
    callbacks.onOpen = [this]() -> QCoro::Task<void> {
        if (isOwner()) {
            auto step = refreshForMenu();
            co_await std::move(step);
        }
    };
    callbacks.showPanel = [this](QVariantList entries,
                                 std::optional<QPointF> anchor) -> QCoro::Task<std::optional<QString>> {
        // Without services or a panel step the answer is the same empty value as a panel closed
        // without a choice.
        if (!_services || !_services->steps().showOptionsPanel) {
            co_return std::nullopt;
        }
        auto valueTask = _services->steps().showOptionsPanel(entries, anchor);
        const std::optional<QString> value = co_await std::move(valueTask);
        co_return value;
    };
    // The callbacks capture this as a raw pointer, so the button is made a child of the card and
    // is deleted with it.
    _options = new PostOptionsButtonState(QStringLiteral("动态选项"), QStringLiteral("more_horiz"),
                                          std::move(callbacks), this);
}

FeedPostCardState::~FeedPostCardState() = default;

// Nearly every derived value depends on the services through repository() or the clock, hence
// changed() as well as servicesChanged().
void FeedPostCardState::setServices(PostActionServices* services) {
    if (_services == services) {
        return;
    }
    _services = services;
    emit servicesChanged();
    emit changed();
}

repository::SocialRepository* FeedPostCardState::repository() const {
    return _services ? _services->repository() : nullptr;
}

QString FeedPostCardState::postId() const {
    return _post ? _post->id() : QString();
}

// The same id returns before any lookup, so newer values of the post already held have to come in
// through setPost(). Another id is searched in the posts the repository holds now; nothing is
// fetched.
void FeedPostCardState::setPostId(const QString& id) {
    if (_post && _post->id() == id) {
        return;
    }
    if (repository::SocialRepository* repo = repository()) {
        for (const model::FeedPost& post : repo->posts()) {
            if (post.id() == id) {
                setPost(post);
                return;
            }
        }
    }
    // An id that is not found, or a missing repository, empties the card completely. Keeping the
    // old post or its overrides would show one post's data under another id.
    _post.reset();
    _refreshed.reset();
    _pinnedOverride.reset();
    seed();
    emit postChanged();
    emit changed();
}

// An equal post must not get past this check, because seed() would overwrite newer local state.
// For example, after a confirmed like _post may still say liked = false; when the feed delivers
// that same post again, the early return keeps the liked heart and count in _interactions.
void FeedPostCardState::setPost(const model::FeedPost& post) {
    if (_post && _post->fields().id == post.id() && _post->interactionsKnown() == post.interactionsKnown() &&
        _post->liked() == post.liked() && _post->likesCount() == post.likesCount() &&
        _post->bookmarked() == post.bookmarked() && _post->pinned() == post.pinned() &&
        _post->visibility() == post.visibility() && _post->replyPolicy() == post.replyPolicy() &&
        _post->reposted() == post.reposted() && _post->repostsCount() == post.repostsCount() &&
        _post->commentsCount() == post.commentsCount() && _post->viewCount() == post.viewCount() &&
        _post->body() == post.body()) {
        return;
    }
    _post = post;
    // The fetched copy and the pin override belong to the previous values. Once the new post
    // carries the pinned state itself, pinned() can read it from there again.
    _refreshed.reset();
    _pinnedOverride.reset();
    seed();
    emit postChanged();
    emit changed();
}

void FeedPostCardState::setLikedArgument(bool liked) {
    if (_likedArgument != liked) {
        _likedArgument = liked;
        emit changed();
    }
}

// Resets the local interaction state to what the post says. When the post does not know its
// interactions, the bookmark is marked unknown and _interactions is emptied, which makes
// likeAsync() and toggleBookmarkAsync() ask the repository before they flip anything.
void FeedPostCardState::seed() {
    if (_post && _post->interactionsKnown()) {
        _bookmarkKnown = true;
        _bookmarked = _post->bookmarked();
        _interactions = model::PostInteractions(_post->interactionId(), _post->liked(), _post->likesCount(),
                                                _post->commentsCount(), _post->viewCount());
    } else {
        _bookmarkKnown = false;
        _bookmarked = false;
        _interactions.reset();
    }
}

void FeedPostCardState::notice(const QString& text) const {
    if (_services) {
        _services->notice(text);
    }
}

// Needs a post: with _post empty the fallback dereferences nothing, so callers check _post first.
// _refreshed can be used without an id check because setPost() and setPostId() clear it and the
// fetches store it only for the current id.
const model::FeedPost& FeedPostCardState::menuPost() const {
    return _refreshed ? *_refreshed : *_post;
}

// Runs an operation whose caller does not wait for it. A standard exception that escapes the task
// becomes a notice with failureText, provided the card still exists; operations that handle their
// own errors never get that far.
void FeedPostCardState::launch(QCoro::Task<void> task, QString failureText) {
    QPointer<FeedPostCardState> self(this);
    // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame, while
    // captures would die with the lambda object when launch() returns and the coroutine may still
    // be suspended.
    auto guarded = [](QPointer<FeedPostCardState> card, QCoro::Task<void> inner,
                      QString failure) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (const std::exception&) {
            if (card) {
                card->notice(failure);
            }
        }
    };
    QCoro::Task<void> wrapped = guarded(self, std::move(task), std::move(failureText));
    QCoro::connect(std::move(wrapped), this, [] {});
}

// --- Derived values --------------------------------------------------------

QString FeedPostCardState::displayedPostId() const {
    return _post ? _post->displayedPost().id() : QString();
}
QString FeedPostCardState::interactionId() const {
    return _post ? _post->interactionId() : QString();
}
QString FeedPostCardState::postType() const {
    return _post ? _post->postType() : QString();
}
bool FeedPostCardState::isRepost() const {
    return _post && _post->isRepost();
}
bool FeedPostCardState::isQuote() const {
    return _post && _post->isQuote();
}
bool FeedPostCardState::sourceUnavailable() const {
    return _post && _post->sourceUnavailable();
}
// Names the post's own author, the one who reposted, while displayName() and handle() read
// displayedPost().
QString FeedPostCardState::repostedBy() const {
    return isRepost() ? _post->displayName() : QString();
}
QString FeedPostCardState::authorId() const {
    return _post ? _post->displayedPost().authorId() : QString();
}
QString FeedPostCardState::displayName() const {
    return _post ? _post->displayedPost().displayName() : QString();
}
// Drops one leading "@" so that metaLine() can put its own in front: "@ana" and "ana" both give
// "ana" here and "@ana · …" there.
QString FeedPostCardState::handle() const {
    if (!_post) {
        return {};
    }
    QString handle = _post->displayedPost().handle();
    if (handle.startsWith(u'@')) {
        handle.remove(0, 1);
    }
    return handle;
}
QString FeedPostCardState::initials() const {
    return _post ? _post->displayedPost().initials() : QString();
}
QString FeedPostCardState::avatarUrl() const {
    return _post ? _post->displayedPost().avatarUrl().value_or(QString()) : QString();
}
quint32 FeedPostCardState::avatarColor() const {
    return _post ? _post->displayedPost().color() : 0;
}
QString FeedPostCardState::timeLabel() const {
    if (!_post) {
        return {};
    }
    // The window's clock is preferred, so the label agrees with the boost checks, which use the
    // same clock; a card without services falls back to the system time.
    return _services ? _post->displayedPost().timeLabel(_services->clock())
                     : _post->displayedPost().timeLabel(*Clock::system());
}
QString FeedPostCardState::metaLine() const {
    const QString name = handle();
    return name.isEmpty() ? timeLabel() : QStringLiteral("@") + name + QStringLiteral(" · ") + timeLabel();
}
QString FeedPostCardState::body() const {
    return _post ? _post->displayedPost().body() : QString();
}
// Reads menuPost(), so a visibility changed from the menu shows as soon as the post has been
// fetched again, before the feed delivers it.
QString FeedPostCardState::visibility() const {
    return _post ? menuPost().displayedPost().visibility() : QString();
}
QString FeedPostCardState::topic() const {
    return _post ? meaningfulPostTopic(_post->displayedPost()).value_or(QString()) : QString();
}
// The label has a "#" whether or not the topic brings one: "music" and "#music" both read
// "#music". openTopic() sends the topic without this change.
QString FeedPostCardState::topicLabel() const {
    const QString text = topic();
    if (text.isEmpty()) {
        return {};
    }
    return text.startsWith(u'#') ? text : QStringLiteral("#") + text;
}
bool FeedPostCardState::canOpenAuthor() const {
    repository::SocialRepository* repo = repository();
    return repo && !authorId().isEmpty() && repo->supportsPublicProfiles();
}
// Compares the post's own author, so a repost belongs to whoever reposted it. The check for an
// empty author id matters: with no account, accountId() falls back to an empty string, and an
// empty author would otherwise match it and count as the owner.
bool FeedPostCardState::isOwner() const {
    repository::SocialRepository* repo = repository();
    return repo && _post && !_post->authorId().isEmpty() &&
           _post->authorId() == repo->accountId().value_or(QString());
}

// The override wins in both directions, so an unpinned post reads false even while _post still
// says it is pinned.
bool FeedPostCardState::pinned() const {
    return _pinnedOverride.value_or(_post && _post->pinned());
}
bool FeedPostCardState::boostActive() const {
    // Whether a boost has run out depends on the clock, so without services it counts as inactive.
    return _post && _post->boost() && _services && _post->boost()->active(_services->clock());
}
QString FeedPostCardState::boostName() const {
    return boostActive() ? _post->boost()->name() : QString();
}
// Tier, style, expiry and animation are returned even for a boost that is no longer active. Ask
// boostActive() before showing them; only boostName() does so itself.
QString FeedPostCardState::boostTier() const {
    return _post && _post->boost() ? _post->boost()->tier() : QString();
}
QString FeedPostCardState::boostStyle() const {
    return _post && _post->boost() ? _post->boost()->style() : QString();
}
QDateTime FeedPostCardState::boostExpiresAt() const {
    return _post && _post->boost() ? _post->boost()->expiresAt().toUtc() : QDateTime();
}
bool FeedPostCardState::boostAnimation() const {
    return _post && _post->boost() && _post->boost()->animation();
}
QString FeedPostCardState::recommendationReason() const {
    return _post ? _post->displayedPost().recommendationReason().value_or(QString()) : QString();
}
bool FeedPostCardState::showRecommendation() const {
    return !recommendationReason().isEmpty() && !isOwner();
}
bool FeedPostCardState::showLabelRow() const {
    return pinned() || boostActive() || showRecommendation();
}

// _likedArgument counts only while the interactions are unknown; after seed() or a like has filled
// _interactions, a change of the argument no longer shows.
bool FeedPostCardState::liked() const {
    return _interactions ? _interactions->liked() : _likedArgument;
}
// Numbers are held back only when the repository supports interactions but this post's are not
// known yet. A repository without that support has nothing better to offer, so the post's own
// numbers are shown.
bool FeedPostCardState::showCounts() const {
    repository::SocialRepository* repo = repository();
    return _interactions.has_value() || (repo && !repo->supportsPostInteractions());
}
qint64 FeedPostCardState::likesCount() const {
    if (_interactions) {
        return _interactions->likesCount();
    }
    return _post ? _post->displayedPost().likesCount() : 0;
}
qint64 FeedPostCardState::commentsCount() const {
    if (_interactions) {
        return _interactions->commentsCount();
    }
    return _post ? _post->displayedPost().commentsCount() : 0;
}
qint64 FeedPostCardState::viewCount() const {
    if (_interactions) {
        return _interactions->viewCount();
    }
    return _post ? _post->displayedPost().viewCount() : 0;
}
// Reposts and quotes share one number, so 3 reposts and 2 quotes show as 5. Both are read from the
// post itself, not from displayedPost().
qint64 FeedPostCardState::reshareCount() const {
    return _post ? _post->repostsCount() + _post->quotesCount() : 0;
}
QString FeedPostCardState::likesCountText() const {
    return showCounts() ? model::compactCount(likesCount()) : QString();
}
QString FeedPostCardState::commentsCountText() const {
    return showCounts() ? model::compactCount(commentsCount()) : QString();
}
// Views do not wait for showCounts(): with unknown interactions the post's own view count is
// shown.
QString FeedPostCardState::viewCountText() const {
    return _post ? model::compactViewCount(viewCount()) : QString();
}
QString FeedPostCardState::reshareCountText() const {
    return _post ? model::compactCount(reshareCount()) : QString();
}
QString FeedPostCardState::likeLabel() const {
    return liked() ? QStringLiteral("取消点赞") : QStringLiteral("点赞");
}
QString FeedPostCardState::bookmarkLabel() const {
    return _bookmarked ? QStringLiteral("取消收藏") : QStringLiteral("收藏");
}
bool FeedPostCardState::reposted() const {
    return _post && _post->reposted();
}
bool FeedPostCardState::showReshare() const {
    repository::SocialRepository* repo = repository();
    return repo && repo->supportsReshare();
}
bool FeedPostCardState::showBookmark() const {
    repository::SocialRepository* repo = repository();
    return repo && repo->supportsPostInteractions();
}
bool FeedPostCardState::showShare() const {
    return _post && _post->displayedPost().visibility() == u"public";
}

// Entries for the context menu; chooseContextAsync() handles their values. The bookmark entry has
// one value for both directions, since toggleBookmarkAsync() works out the direction itself.
QVariantList FeedPostCardState::contextMenuEntries() const {
    QVariantList entries;
    if (!_post) {
        return entries;
    }
    entries.push_back(menuItem("open", QStringLiteral("打开动态详情"), "open_in_new"));
    repository::SocialRepository* repo = repository();
    if (repo && repo->supportsBookmarks()) {
        entries.push_back(_bookmarked ? menuItem("bookmark", QStringLiteral("取消收藏"), "bookmark_remove")
                                      : menuItem("bookmark", QStringLiteral("收藏动态"), "bookmark_add"));
    }
    entries.push_back(menuItem("copy", QStringLiteral("复制动态链接"), "link"));
    if (!authorId().isEmpty()) {
        entries.push_back(menuItem("author", QStringLiteral("查看作者主页"), "person"));
    }
    return entries;
}

// Built anew on each call, from the fetched copy if there is one, so an owner's entries reflect
// the settings the repository returned last.
QVariantList FeedPostCardState::optionsEntries() const {
    repository::SocialRepository* repo = repository();
    if (!_post || !repo || !_services) {
        return {};
    }
    const model::FeedPost& post = menuPost();
    QVariantList entries = menuVariants(postMenuEntries(post, repo->supportsPostBoost(), isOwner(),
                                                        _services->clock(), repo->supportsReshare()));
    // Feedback on recommendations makes sense only for other people's posts in a server feed.
    // "post" and "author" go on unchanged as the kind passed to feedbackAsync(); "why" needs a
    // reason to explain.
    if (repo->supportsServerFeed() && !isOwner()) {
        entries.push_back(menuItem("post", QStringLiteral("不感兴趣"), "visibility_off"));
        entries.push_back(menuItem("author", QStringLiteral("少推荐此作者"), "person_remove"));
        if (!recommendationReason().isEmpty()) {
            entries.push_back(menuItem("why", QStringLiteral("为什么推荐给我"), "info"));
        }
    }
    return entries;
}

// --- Operations ------------------------------------------------------------

void FeedPostCardState::like() {
    launch(likeAsync(), QString::fromUtf8(kLikeFailed));
}
void FeedPostCardState::toggleBookmark() {
    launch(toggleBookmarkAsync(), QString::fromUtf8(kBookmarkFailed));
}
void FeedPostCardState::openPost() {
    launch(openPostAsync(), QStringLiteral("原动态暂不可查看"));
}
void FeedPostCardState::openAuthor() {
    if (canOpenAuthor()) {
        launch(openAuthorAsync(authorId()), QString::fromUtf8(kActionFailed));
    }
}
void FeedPostCardState::share() {
    launch(shareAsync(), QString::fromUtf8(kActionFailed));
}
void FeedPostCardState::reshare() {
    launch(reshareAsync(), QString::fromUtf8(kActionFailed));
}
void FeedPostCardState::openTopic() {
    const QString text = topic();
    if (!text.isEmpty()) {
        emit topicActivated(text);
    }
}
void FeedPostCardState::chooseContext(const QString& value) {
    launch(chooseContextAsync(value), QString::fromUtf8(kActionFailed));
}
void FeedPostCardState::select(const QString& value) {
    launch(selectAsync(value), QString::fromUtf8(kActionFailed));
}
void FeedPostCardState::feedback(const QString& kind) {
    launch(feedbackAsync(kind), QString::fromUtf8(kFeedbackFailed));
}

// Shows the flipped like at once, then replaces it with the repository's answer or rolls it back.
// Starting from 10 likes and not liked, the card shows 11 and liked; an answer of 12 becomes the
// shown count, and a failure brings back 10 and not liked.
OwnedTask<void> FeedPostCardState::likeAsync() {
    repository::SocialRepository* repo = repository();
    if (_liking || !_post || !repo) {
        co_return;
    }
    // Without server interactions the like is left to the _localLike callback, if set; no busy
    // flag is needed as nothing is awaited.
    if (!repo->supportsPostInteractions()) {
        if (_localLike) {
            _localLike();
        }
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    QPointer<repository::SocialRepository> guard(repo);
    _liking = true;
    emit changed();
    // May be empty, and is restored as such on failure, so that liked() falls back to
    // _likedArgument. The id is copied because _post can change during the waits.
    const std::optional<model::PostInteractions> before = _interactions;
    const QString id = _post->interactionId();
    bool failed = false;
    try {
        std::optional<model::PostInteractions> base = before;
        if (!base) {
            auto baseTask = repo->postInteractions(id);
            base = co_await std::move(baseTask);
        }
        // The card may have been destroyed while the state was being fetched, so this test has to
        // come before any member is touched.
        if (!self) {
            co_return;
        }
        const bool wasLiked = base->liked();
        // The floor of 0 keeps a count that is already 0 from going negative when a like is taken
        // back.
        const std::int64_t likes = std::max<std::int64_t>(
            0, wasLiked ? previousCount(base->likesCount()) : nextCount(base->likesCount()));
        _interactions = model::PostInteractions(base->postId(), !wasLiked, likes, base->commentsCount(),
                                                base->viewCount());
        emit changed();
        // Throws rather than returns: a co_return here would leave _liking set, which blocks later
        // likes, and the unconfirmed count on the card.
        if (!guard) {
            throw StateException("Repository is gone");
        }
        auto answerTask = guard->setPostLiked(id, !wasLiked);
        const model::PostInteractions answer = co_await std::move(answerTask);
        if (self) {
            // The answer replaces the guess as a whole, so comment and view counts are brought up
            // to date too.
            _interactions = answer;
            emit changed();
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        _interactions = before;
        notice(QString::fromUtf8(kLikeFailed));
    }
    // Reached after success and failure alike. The flag is cleared only after the rollback, so a
    // new like cannot start from the unconfirmed values.
    _liking = false;
    emit changed();
}

// Works like likeAsync(), with one difference: "not bookmarked" and "not known" both leave
// _bookmarked false, so _bookmarkKnown has to tell them apart.
OwnedTask<void> FeedPostCardState::toggleBookmarkAsync() {
    repository::SocialRepository* repo = repository();
    if (_bookmarking || !_post || !repo || !repo->supportsPostInteractions()) {
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    QPointer<repository::SocialRepository> guard(repo);
    _bookmarking = true;
    emit changed();
    const bool before = _bookmarked;
    const bool knownBefore = _bookmarkKnown;
    const QString id = _post->interactionId();
    bool failed = false;
    try {
        bool current = before;
        // Flipping an unknown bookmark blindly could send the wrong direction. If the repository
        // says true here, the card shows false and sends false, although _bookmarked was false
        // before.
        if (!_bookmarkKnown) {
            auto currentTask = repo->postBookmarked(id);
            current = co_await std::move(currentTask);
        }
        if (!self) {
            co_return;
        }
        _bookmarked = !current;
        _bookmarkKnown = true;
        emit changed();
        if (!guard) {
            throw StateException("Repository is gone");
        }
        auto answerTask = guard->setPostBookmarked(id, !current);
        const bool answer = co_await std::move(answerTask);
        if (self) {
            _bookmarked = answer;
            emit changed();
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        // Both values go back together; restoring only _bookmarked would make an unchecked false
        // look like a known one to the next toggle.
        _bookmarked = before;
        _bookmarkKnown = knownBefore;
        notice(QString::fromUtf8(kBookmarkFailed));
    }
    _bookmarking = false;
    emit changed();
}

// Opens the detail page, waits for its step to finish, then reads likes and bookmark again, since
// they may have been changed there.
OwnedTask<void> FeedPostCardState::openPostAsync() {
    repository::SocialRepository* repo = repository();
    if (_openingPost || !_post || !repo || !_services || !_services->steps().openPostDetail) {
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    QPointer<repository::SocialRepository> guard(repo);
    QPointer<PostActionServices> services = _services;
    _openingPost = true;
    const QString postId = _post->id();
    const QString interaction = _post->interactionId();
    const model::FeedPost post = *_post;
    // Lets the detail page report a pin change while it is open. The weak pointer and the id keep
    // a late call from reaching a destroyed card or reporting some other post.
    std::function<void(QString, bool)> pinnedChanged = [self, postId](const QString& id, bool pinned) {
        if (self && id == postId) {
            self->_pinnedOverride = pinned;
            emit self->changed();
        }
    };
    try {
        auto step = services->steps().openPostDetail(*repo, post, pinnedChanged);
        co_await std::move(step);
    } catch (...) {
        if (self) {
            _openingPost = false;
        }
        throw;
    }
    // While the page was open, the card may have been given another post, or the window another
    // repository. In either case the state would be read from the wrong place or for the wrong
    // post, so the refresh is skipped.
    if (self && guard && services && services->repository() == guard.data() &&
        guard->supportsPostInteractions() && _post && _post->id() == postId) {
        try {
            auto stateTask = guard->postInteractions(interaction);
            auto bookmarkTask = guard->postBookmarked(interaction);
            const model::PostInteractions state = co_await std::move(stateTask);
            const bool bookmarked = co_await std::move(bookmarkTask);
            // Checked again because the card can change during these two waits as well. Nothing is
            // stored until both answers are in, so a failure of either leaves likes and bookmark
            // as they were.
            if (self && _post && _post->id() == postId) {
                _interactions = state;
                _bookmarked = bookmarked;
                _bookmarkKnown = true;
                emit changed();
            }
        } catch (const std::exception&) {
            // The card keeps what it showed.
        }
    }
    if (self) {
        _openingPost = false;
    }
}

OwnedTask<void> FeedPostCardState::openAuthorAsync(QString authorId) {
    repository::SocialRepository* repo = repository();
    if (_openingAuthor || authorId.isEmpty() || !repo || !_services ||
        !_services->steps().openPublicProfile) {
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    _openingAuthor = true;
    emit changed();
    // Clears the flag when the coroutine's scope ends, whether the step finishes or throws. The
    // weak pointer covers a card that is destroyed while the profile is open.
    struct Clear {
        QPointer<FeedPostCardState> card;
        ~Clear() {
            if (card) {
                card->_openingAuthor = false;
                emit card->changed();
            }
        }
    } clear{self};
    auto step = _services->steps().openPublicProfile(*repo, authorId);
    co_await std::move(step);
}

OwnedTask<void> FeedPostCardState::shareAsync() {
    repository::SocialRepository* repo = repository();
    if (_sharing || !_post || !repo || !_services || !_services->steps().showShareSheet) {
        co_return;
    }
    // Fetched before the busy flag is set, so returning without a link leaves nothing to undo.
    const std::optional<QString> link = _services->postLinkOrNotice(_post->interactionId());
    if (!link) {
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    _sharing = true;
    emit changed();
    struct Clear {
        QPointer<FeedPostCardState> card;
        ~Clear() {
            if (card) {
                card->_sharing = false;
                emit card->changed();
            }
        }
    } clear{self};
    // A text, so it goes with a text file's name wherever one is needed.
    const SharePayload payload{QStringLiteral("分享动态"), QStringLiteral("text/plain"),
                               QStringLiteral("Corvena.txt"), true, *link};
    auto step = _services->steps().showShareSheet(*repo, payload);
    co_await std::move(step);
}

// Reloads the feed only if the reshare was carried out. The flag stays set through that reload,
// because clear lives until the coroutine ends.
OwnedTask<void> FeedPostCardState::reshareAsync() {
    repository::SocialRepository* repo = repository();
    if (_resharing || !_post || !repo || !_services) {
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    QPointer<repository::SocialRepository> guard(repo);
    _resharing = true;
    emit changed();
    struct Clear {
        QPointer<FeedPostCardState> card;
        ~Clear() {
            if (card) {
                card->_resharing = false;
                emit card->changed();
            }
        }
    } clear{self};
    const model::FeedPost post = *_post;
    auto doneTask = showPostReshare(*_services, *repo, post);
    const bool done = co_await std::move(doneTask);
    if (done && guard) {
        auto step = guard->refreshFeed();
        co_await std::move(step);
    }
}

// Calls the coroutines directly instead of through launch(), so whatever they throw reaches the
// caller. A value without a branch does nothing.
OwnedTask<void> FeedPostCardState::chooseContextAsync(QString value) {
    if (!_post || !_services) {
        co_return;
    }
    if (value == u"open") {
        auto step = openPostAsync();
        co_await std::move(step);
    } else if (value == u"bookmark") {
        auto step = toggleBookmarkAsync();
        co_await std::move(step);
    } else if (value == u"copy") {
        if (const std::optional<QString> link = _services->postLinkOrNotice(_post->displayedPost().id())) {
            _services->copyLink(*link);
        }
    } else if (value == u"author") {
        const QString author = authorId();
        auto step = openAuthorAsync(author);
        co_await std::move(step);
    }
}

// Fetches the post under its own id and keeps the result beside _post instead of replacing it: the
// menu gets fresh settings while the rest of the card stays as it was.
OwnedTask<void> FeedPostCardState::refreshForMenu() {
    repository::SocialRepository* repo = repository();
    if (!_post || !repo) {
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    const QString id = _post->id();
    auto fetchedTask = repo->fetchPost(id);
    const model::FeedPost fetched = co_await std::move(fetchedTask);
    // The card may have been given another post during the fetch; without comparing ids, its menu
    // would show the settings of the old one.
    if (self && _post && fetched.id() == _post->id()) {
        _refreshed = fetched;
        emit changed();
    }
}

// Carries out a choice from the options menu. Deleting and boosting act on the post itself, while
// reporting, blocking and copying act on displayedPost(), so reporting a repost concerns what it
// displays.
OwnedTask<void> FeedPostCardState::selectAsync(QString value) {
    repository::SocialRepository* repo = repository();
    if (!_post || !repo || !_services) {
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    QPointer<repository::SocialRepository> guard(repo);
    QPointer<PostActionServices> services = _services;
    const model::FeedPost post = *_post;
    const model::FeedPost shown = post.displayedPost();
    const PostActionSteps& steps = _services->steps();
    if (value == u"delete") {
        auto deletedTask = deletePostWithConfirmation(*services, *repo, post);
        const bool deleted = co_await std::move(deletedTask);
        if (deleted) {
            notice(QStringLiteral("动态已删除"));
            if (guard) {
                auto step = guard->refreshFeed();
                co_await std::move(step);
            }
        }
    } else if (value == u"visibility" || value == u"reply" || value == u"pin-on" || value == u"pin-off") {
        // Owner settings catch their own errors to show kSettingFailed in place of the general
        // message that select() passes to launch().
        try {
            // Uses the fetched copy if there is one, so the dialog starts from the same settings
            // the menu showed.
            const model::FeedPost target = menuPost();
            auto changedSettingTask = handlePostOwnerAction(*services, *repo, target, value);
            const bool changedSetting = co_await std::move(changedSettingTask);
            // False means nothing was changed, so there is neither a success notice nor a reload.
            if (!changedSetting) {
                co_return;
            }
            if (value == u"pin-on" || value == u"pin-off") {
                if (self) {
                    // A pin needs no fetch because the new state follows from the chosen value:
                    // "pin-on" gives true and "pin-off" false. Visibility and reply policy are
                    // chosen inside the dialog, so the post is fetched to learn them.
                    _pinnedOverride = value == u"pin-on";
                    emit changed();
                }
            } else if (guard) {
                const QString id = post.id();
                auto fetchedTask = guard->fetchPost(id);
                const model::FeedPost fetched = co_await std::move(fetchedTask);
                if (self && _post && fetched.id() == _post->id()) {
                    _refreshed = fetched;
                    emit changed();
                }
                if (guard) {
                    auto step = guard->refreshFeed();
                    co_await std::move(step);
                }
            }
            if (self) {
                notice(value == u"pin-on"       ? QStringLiteral("已置顶到主页")
                       : value == u"pin-off"    ? QStringLiteral("已取消置顶")
                       : value == u"visibility" ? QStringLiteral("已更新可见范围")
                                                : QStringLiteral("已更新回复权限"));
            }
        } catch (const std::exception&) {
            if (self) {
                notice(QString::fromUtf8(kSettingFailed));
            }
        }
    } else if (value == u"boost") {
        if (steps.openBoostPage) {
            auto step = steps.openBoostPage(*repo, post);
            co_await std::move(step);
        }
    } else if (value == u"report") {
        if (steps.openReportPage) {
            const QString id = shown.interactionId();
            // A post without text still needs something to name it on the report page.
            const QString text = shown.body().isEmpty() ? QStringLiteral("动态内容") : shown.body();
            auto step = steps.openReportPage(*repo, id, text, QStringLiteral("post"));
            co_await std::move(step);
        }
    } else if (value == u"block") {
        if (steps.blockReportedUser) {
            const QString author = shown.authorId();
            auto step = steps.blockReportedUser(*repo, author);
            co_await std::move(step);
        }
    } else if (value == u"share") {
        auto step = shareAsync();
        co_await std::move(step);
    } else if (value == u"reshare") {
        auto step = reshareAsync();
        co_await std::move(step);
    } else if (value == u"copy") {
        // A repost without its source links to itself, like the context menu.
        if (const std::optional<QString> link = services->postLinkOrNotice(shown.id())) {
            // Returning false tells copySocialLink() that nothing was written, instead of calling
            // an empty function.
            const auto writer = [&steps](const QString& text) {
                if (!steps.setClipboardText) {
                    return false;
                }
                steps.setClipboardText(text);
                return true;
            };
            copySocialLink(this, *link, writer, [this](const QString& message) {
                // Only the success text is swapped for one that names the post; any other message
                // is passed on as it is.
                notice(message == QString::fromUtf8(kLinkCopied) ? QStringLiteral("已复制动态链接")
                                                                 : message);
            });
        }
    } else if (value == u"why") {
        if (steps.showMessage) {
            const QString text = recommendationExplanation(recommendationReason());
            auto step = steps.showMessage(QStringLiteral("为什么推荐这条动态"), text);
            co_await std::move(step);
        }
    } else if (value == u"post" || value == u"author") {
        auto step = feedbackAsync(value);
        co_await std::move(step);
    }
}

// Sends the feedback, then offers an undo in the window's toast. Sending "true" sets the feedback
// for this post and kind, and the undo sends the same pair with "false".
OwnedTask<void> FeedPostCardState::feedbackAsync(QString kind) {
    repository::SocialRepository* repo = repository();
    if (_feedbackRunning || !_post || !repo || !_services) {
        co_return;
    }
    QPointer<FeedPostCardState> self(this);
    QPointer<repository::SocialRepository> guard(repo);
    QPointer<PostActionServices> services = _services;
    const QString postId = _post->id();
    _feedbackRunning = true;
    _options->setEnabled(false);
    emit changed();
    try {
        auto step = repo->setFeedFeedback(postId, kind, QStringLiteral("true"));
        co_await std::move(step);
        // The window's toast outlives the card, which may have left the feed.
        if (services && services->notices()) {
            const QString text = kind == u"author" ? QStringLiteral("推荐中不再展示这位作者")
                                                   : QStringLiteral("已隐藏这条动态");
            // The toast can be pressed long after this coroutine has ended, so the handler holds
            // weak pointers and copies of the id and kind, and nothing of the card. If the
            // repository is gone, pressing undo does nothing.
            services->notices()->show(text, QStringLiteral("撤销"), [services, guard, postId, kind] {
                if (!guard) {
                    return;
                }
                auto undo = [](QPointer<PostActionServices> window,
                               QPointer<repository::SocialRepository> target, QString id,
                               QString what) -> QCoro::Task<void> {
                    try {
                        auto step = target->setFeedFeedback(id, what, QStringLiteral("false"));
                        co_await std::move(step);
                    } catch (const std::exception&) {
                        if (window) {
                            window->notice(QStringLiteral("撤销失败，请稍后重试"));
                        }
                    }
                };
                QCoro::Task<void> task = undo(services, guard, postId, kind);
                // Tied to the repository rather than the card, because the card has often left the
                // feed by the time the undo runs.
                QCoro::connect(std::move(task), guard.data(), [] {});
            });
        }
    } catch (const std::exception&) {
        if (self) {
            notice(QString::fromUtf8(kFeedbackFailed));
        }
    }
    // Runs after success and failure, so the options button is enabled again in both cases as long
    // as the card exists.
    if (self) {
        _feedbackRunning = false;
        _options->setEnabled(true);
        emit changed();
    }
}

// Picks the first paragraph by comparing the reason's exact text, so a reworded reason falls
// through to the general explanation. The closing paragraph on ranking and its limits is added in
// every case.
QString FeedPostCardState::recommendationExplanation(const QString& reason) {
    QString first;
    if (reason == u"你关注的人") {
        first = QStringLiteral("你关注了这条动态的作者，因此它会优先出现在推荐中。");
    } else if (reason == u"你收藏过的作者") {
        first = QStringLiteral("你收藏过这位作者的动态，因此后续内容会获得一定推荐权重。");
    } else if (reason == u"你点赞过的作者") {
        first = QStringLiteral("你最近点赞过这位作者的动态，因此后续内容会获得一定推荐权重。");
    } else if (reason == u"有互动的动态") {
        first = QStringLiteral("这条动态有可见的点赞或评论互动。");
    } else {
        first = QStringLiteral(
            "这条动态没有匹配到关注、点赞、收藏或互动等明确理由；系统根据发布时间和作者多样性将它纳入推荐。");
    }
    return first + QStringLiteral(
                       "\n\n推荐排序还会结合发布时间、互动情况和作者多样性。推荐理由不代表内容经过事实核验或"
                       "质量认证。"
                       "你可以隐藏单条动态、减少该作者的后续推荐，或切换“最新”按时间浏览；减少推荐不会屏蔽作"
                       "者或影响私聊。");
}

}  // namespace corvena::ui

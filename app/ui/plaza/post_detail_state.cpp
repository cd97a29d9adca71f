/*
 * Keeps one post page in step with the repository while requests, user taps and closing overlap.
 * The view's tap methods hand a coroutine to launch(), which turns exceptions into notices; the
 * coroutine changes the shared members and then calls refreshRows(), which rebuilds the comment
 * rows, updates the comment box and emits changed(). A load takes a new _generation, and its parts
 * store their results only while current() still accepts that number. _busy and _bookmarkBusy
 * postpone a load through _reloadWanted, and settle() starts it once both are clear. After an
 * await, a QPointer to the page is checked before members are touched, because the page can be
 * destroyed while a request is pending.
 */
#include "ui/plaza/post_detail_state.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <utility>

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/model/formatters.h"
#include "core/model/record_fields.h"
#include "core/repository/social_repository.h"
#include "ui/chat/composer/chat_composer_controller.h"
#include "ui/chat/stickers/sticker_panel_state.h"
#include "ui/plaza/post_content.h"
#include "ui/plaza/post_content_state.h"
#include "ui/plaza/post_detail_support.h"
#include "ui/plaza/post_menu.h"
#include "ui/plaza/post_reshare.h"
#include "ui/plaza/readonly_post_state.h"

namespace corvena::ui {

namespace {

using post_detail::clamped;
using post_detail::isNotFound;
using post_detail::kCommentLikeCeiling;
using post_detail::kPostCountCeiling;
using post_detail::statusOf;
using post_detail::withComments;

// Limits the ids in one seen report. With 130 newly seen rows, 100 go out and the other 30 stay
// out of _reported, so a later rowsInView() call can pick them up.
constexpr int kSeenBatch = 100;
constexpr qreal kPagingReach = 520;

}  // namespace

PostDetailState::PostDetailState(PostActionServices* services, model::FeedPost post, Options options,
                                 QObject* parent)
    : QObject(parent),
      _services(services),
      _post(std::move(post)),
      _options(std::move(options)),
      _content(new PostContentState(this)),
      _rows(new CommentRowsModel(this)),
      _composer(new ChatComposerController(
          ChatComposerController::Config{.maxLength = kCommentLimit,
                                         .units = ChatComposerController::Units::utf16,
                                         .showAttach = false,
                                         .hintText = QStringLiteral("写下你的评论…"),
                                         .sendLabel = QStringLiteral("发布评论")},
          api::TimerSource::qt(), nullptr, this)),
      _stickers(new StickerPanelState(this)) {
    _bookmarked = _post.bookmarked();
    repository::SocialRepository* repo = repository();
    // The services may be null; repository() then returns null as well, and the page keeps showing
    // the post it was given.
    if (_services) {
        _content->setClock(_services->sharedClock());
    }
    _content->setRepository(repo);
    _content->setPreview(false);
    _content->setPost(_post);
    _composer->setDisabledHint(QStringLiteral("暂时无法发送"));
    if (repo != nullptr) {
        // The draft is restored before the changed signal is connected below, so filling the box
        // does not write the same text back through setDraft().
        _composer->setText(repo->draftFor(draftKey()));
        // The revision is read before connecting, which gives relationshipsMoved() a baseline and
        // keeps an unrelated first signal from causing a reload.
        _seenRelationships = repo->relationshipRevision();
        connect(repo, &repository::SocialRepository::changed, this, &PostDetailState::relationshipsMoved);
    }
    // The repository is looked up again on each edit instead of capturing repo, since the services
    // are held weakly and can go away before the page does.
    connect(_composer, &ChatComposerController::changed, this, [this](const QString& text) {
        if (repository::SocialRepository* current = repository()) {
            current->setDraft(draftKey(), text);
        }
    });
    connect(_composer, &ChatComposerController::sendRequested, this, [this](const QString&) { send(); });
    _stickers->setRepository(repo);
    connect(_stickers, &StickerPanelState::chosen, this, &PostDetailState::sendSticker);
    connect(_stickers, &StickerPanelState::notice, this, [this](const QString& text) { notice(text); });
    updateComposer();
    refreshRows();
    // _loading starts out true, so the refreshRows() above already shows placeholders before this
    // first load begins.
    launch(loadAsync());
}

PostDetailState::~PostDetailState() {
    _closed = true;
    ++_generation;
}

// Closing and raising the generation make current() false for each number handed out so far, so
// pending loads end without storing anything. The object itself stays alive, and loadAsync()
// returns at once from now on.
void PostDetailState::abandon() {
    _closed = true;
    ++_generation;
}

repository::SocialRepository* PostDetailState::repository() const {
    return _services ? _services->repository() : nullptr;
}

void PostDetailState::notice(const QString& text) const {
    if (_services) {
        _services->notice(text);
    }
}

void PostDetailState::launch(QCoro::Task<void> task) {
    QPointer<PostDetailState> self(this);
    // The lambda captures nothing and takes the page and the task as parameters, because
    // parameters are kept in the coroutine frame while captures would die with the lambda object
    // when launch() returns.
    auto guarded = [](QPointer<PostDetailState> page, QCoro::Task<void> inner) -> QCoro::Task<void> {
        try {
            // An ApiException is caught first so that its own message reaches the user; another
            // std::exception gives the general failure text. If the page is already gone, the
            // failure is dropped silently.
            co_await std::move(inner);
        } catch (const api::ApiException& refused) {
            if (page) {
                page->notice(refused.message());
            }
        } catch (const std::exception&) {
            if (page) {
                page->notice(QString::fromUtf8(kFailed));
            }
        }
    };
    QCoro::Task<void> wrapped = guarded(self, std::move(task));
    QCoro::connect(std::move(wrapped), this, [] {});
}

// This emits postChanged() only. Properties that read _post but notify through changed(), such as
// metaLine and reshareCountText, update when the caller follows with refreshRows() or changed().
void PostDetailState::setPost(model::FeedPost post) {
    _post = std::move(post);
    _content->setPost(_post);
    emit postChanged();
}

// --- Derived values --------------------------------------------------------

QString PostDetailState::handleText() const {
    return _post.handle().isEmpty() ? QString() : QStringLiteral("@") + _post.handle();
}

// Joins up to three parts, time, views and topic, and leaves out a missing one together with its
// separator. fullViews switches between the exact number and the compact form.
QString PostDetailState::metaText(bool fullViews) const {
    QStringList parts;
    const QString time = _services ? _post.timeLabel(_services->clock()) : _post.time();
    if (!time.isEmpty()) {
        parts << time;
    }
    std::optional<std::int64_t> views;
    // Loaded counters win over the numbers inside the post. The post's own view count is used only
    // if it says its interactions are known, so an unknown count is left out and not shown as 0.
    if (_interactions) {
        views = _interactions->viewCount();
    } else if (_post.interactionsKnown()) {
        views = _post.viewCount();
    }
    if (views) {
        parts << (fullViews ? QString::number(*views) : model::compactCount(*views)) +
                     QStringLiteral(" 次浏览");
    }
    // A topic that already begins with # is kept as it is, so "#music" and "music" both appear as
    // "#music".
    if (const auto topic = meaningfulPostTopic(_post)) {
        parts << (topic->startsWith(u'#') ? *topic : QStringLiteral("#") + *topic);
    }
    return parts.join(QStringLiteral(" · "));
}

// Zero gives an empty string, so the action row shows no number at all.
QString PostDetailState::commentsCountText() const {
    const std::int64_t count = _interactions ? _interactions->commentsCount() : _post.commentsCount();
    return count == 0 ? QString() : model::compactCount(count);
}

QString PostDetailState::likesCountText() const {
    const std::int64_t count = _interactions ? _interactions->likesCount() : _post.likesCount();
    return count == 0 ? QString() : model::compactCount(count);
}

// Reposts and quotes are added and read from the post itself, not from _interactions: 2 reposts
// and 3 quotes count as 5. That is why reshareAsync() fetches the post again afterwards.
QString PostDetailState::reshareCountText() const {
    const std::int64_t count = _post.repostsCount() + _post.quotesCount();
    return count == 0 ? QString() : model::compactCount(count);
}

bool PostDetailState::liked() const {
    return _interactions ? _interactions->liked() : _post.liked();
}

bool PostDetailState::showReshare() const {
    const repository::SocialRepository* repo = repository();
    return repo != nullptr && repo->supportsReshare();
}

QString PostDetailState::unavailableText() const {
    return _postError.isEmpty() ? QStringLiteral("动态已删除或暂不可查看") : _postError;
}

QString PostDetailState::orderLabel() const {
    return _order == u"latest" ? QStringLiteral("最新") : QStringLiteral("推荐");
}

QString PostDetailState::commentsMode() const {
    // Placeholders need all three conditions. Reloading a post already known to have no comments
    // stays on "empty", and if the first comment request fails while the other parts still load,
    // placeholders remain until _loading ends.
    if (_comments.empty() && _loading && !_commentsLoaded) {
        return QStringLiteral("placeholders");
    }
    // An error counts as "list" even without comments, so a failed load is not presented as a post
    // nobody has commented on.
    if (!_comments.empty() || !_commentsError.isEmpty()) {
        return QStringLiteral("list");
    }
    return QStringLiteral("empty");
}

QString PostDetailState::replyBarText() const {
    return _replyTarget ? QStringLiteral("正在回复 @") + _replyTarget->handle() : QString();
}

// Linear search by id, with nullopt when the comment is not loaded. The index holds only until
// _comments changes, so it must not be kept across an await that may replace the list.
std::optional<std::size_t> PostDetailState::indexOf(const QString& commentId) const {
    const auto found =
        std::find_if(_comments.begin(), _comments.end(),
                     [&](const model::PostComment& comment) { return comment.id() == commentId; });
    if (found == _comments.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - _comments.begin());
}

// The common last step after a state change. It must run after the members are set, since the
// rows, the comment box and the bindings read them here.
void PostDetailState::refreshRows() {
    CommentRowsModel::Context context;
    context.postAuthorId = _post.authorId();
    context.likeBusy = _likingComments;
    // The row callback holds a weak pointer to the services and not the page, so a row formatted
    // after the services are gone gets an empty time.
    QPointer<PostActionServices> services = _services;
    context.timeText = [services](const model::PostComment& comment) {
        return services ? model::relativeTime(comment.createdAt(), services->clock()) : QString();
    };
    _rows->setRows(commentRows(_comments, _expanded), std::move(context));
    updateComposer();
    emit changed();
}

void PostDetailState::updateComposer() {
    // Typing depends only on the post being available, while sending also needs ready(). Text can
    // therefore be written during a load or another action but not sent until it ends.
    _composer->setEnabled(!_unavailable);
    _composer->setCanSend(ready());
    _composer->setBusy(_sending);
    _composer->setHintText(_replyTarget ? QStringLiteral("回复 @") + _replyTarget->handle()
                                        : QStringLiteral("写下你的评论…"));
}

// Builds new counters with the shifted comment count, passed through clamped() with the post count
// ceiling. Without loaded counters it does nothing.
void PostDetailState::changeCommentCount(int delta) {
    if (_interactions) {
        _interactions =
            withComments(*_interactions, clamped(_interactions->commentsCount() + delta, kPostCountCeiling));
    }
}

void PostDetailState::relationshipsMoved() {
    repository::SocialRepository* repo = repository();
    // The repository's signal may come without a relationship change, so revisions are compared:
    // with 4 remembered, a signal at 4 is ignored, while one at 5 is remembered and starts a load.
    if (repo == nullptr || _closed || repo->relationshipRevision() == _seenRelationships) {
        return;
    }
    _seenRelationships = repo->relationshipRevision();
    // During an action the reload waits for its end, so a blocked author's
    // comments do not stay on screen.
    launch(loadAsync());
}

void PostDetailState::settle() {
    // Both busy flags must be clear. If a reshare ends while a bookmark request is pending,
    // nothing happens here, and the settle() call at the end of the bookmark change starts the
    // load.
    if (_reloadWanted && !_busy && !_bookmarkBusy && !_closed) {
        // Cleared before launching, so a request that loadAsync() postpones again can set it anew
        // without being lost.
        _reloadWanted = false;
        launch(loadAsync());
    }
}

// --- Loading ---------------------------------------------------------------

void PostDetailState::reload() {
    if (!_loading) {
        launch(loadAsync());
    }
}

OwnedTask<void> PostDetailState::loadAsync() {
    if (_closed) {
        co_return;
    }
    // An action's result must not be mixed with data fetched during it, so the load is only noted
    // here. Several requests in the meantime collapse into one load.
    if (_busy || _bookmarkBusy) {
        _reloadWanted = true;
        co_return;
    }
    QPointer<PostDetailState> self(this);
    // Raising the number makes older loads and a pending moreAsync() fail their current() check,
    // so the newest load alone may write.
    const qint64 generation = ++_generation;
    auto flags = std::make_shared<LoadFlags>();
    _loading = true;
    // A page request made outdated by the new generation returns without clearing this flag, so it
    // has to be reset here or paging would stay blocked.
    _loadingMore = false;
    _postError.clear();
    _actionError.clear();
    _commentsError.clear();
    _moreError.clear();
    refreshRows();
    // All four parts are created before the first await. Each checks the generation and handles
    // its own failure, so one failing does not keep the others from storing their results.
    auto postTask = loadPost(generation, flags);
    auto countersTask = loadCounters(generation, flags);
    auto bookmarkTask = loadBookmark(generation);
    auto commentsTask = loadFirstComments(generation);
    co_await std::move(postTask);
    co_await std::move(countersTask);
    co_await std::move(bookmarkTask);
    co_await std::move(commentsTask);
    // A newer load owns _loading by now, so an outdated one must leave without clearing it.
    if (!self || !current(generation)) {
        co_return;
    }
    _loading = false;
    // Decided only after all parts have ended. If the post arrives but the counters report not
    // found, gone is set and the page stays unavailable, whichever answer came first.
    if (flags->postRefreshed && !flags->gone) {
        _unavailable = false;
    }
    refreshRows();
}

OwnedTask<void> PostDetailState::loadPost(qint64 generation, std::shared_ptr<LoadFlags> flags) {
    QPointer<PostDetailState> self(this);
    repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        co_return;
    }
    // Without a server fetch the given post counts as refreshed; otherwise the flag would stay
    // false and loadAsync() could never lift an earlier unavailable state.
    if (_options.initialPostFresh || !repo->supportsServerFeed()) {
        flags->postRefreshed = true;
        co_return;
    }
    std::exception_ptr failure;
    std::optional<model::FeedPost> fetched;
    try {
        auto request = repo->fetchPost(_post.id());
        fetched = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before the result or the failure is looked at, so an outdated request can neither
    // replace the post nor show its error.
    if (!self || !current(generation)) {
        co_return;
    }
    if (fetched) {
        setPost(*fetched);
        flags->postRefreshed = true;
        co_return;
    }
    // Only a not-found answer makes the page unavailable. Other failures keep the post already
    // shown and add a notice that it may be out of date.
    if (isNotFound(failure)) {
        flags->gone = true;
        _unavailable = true;
        _postError = QString::fromUtf8(kGone);
    } else {
        _postError = QString::fromUtf8(kStale);
    }
    refreshRows();
}

OwnedTask<void> PostDetailState::loadCounters(qint64 generation, std::shared_ptr<LoadFlags> flags) {
    QPointer<PostDetailState> self(this);
    repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        co_return;
    }
    std::exception_ptr failure;
    std::optional<model::PostInteractions> counters;
    try {
        auto request = repo->postInteractions(_post.id());
        counters = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation)) {
        co_return;
    }
    if (counters) {
        _interactions = counters;
    } else if (isNotFound(failure)) {
        // The counters can also reveal that the post is gone. This flag overrides a successful
        // post fetch when loadAsync() decides about _unavailable.
        flags->gone = true;
        _unavailable = true;
        _postError = QString::fromUtf8(kGone);
    } else {
        _postError = QString::fromUtf8(kFailed);
    }
    refreshRows();
}

// Cannot cross a toggle made by the user: toggleBookmarkAsync() refuses to start during a load,
// and loadAsync() waits while _bookmarkBusy is set.
OwnedTask<void> PostDetailState::loadBookmark(qint64 generation) {
    QPointer<PostDetailState> self(this);
    repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        co_return;
    }
    try {
        auto request = repo->postBookmarked(_post.id());
        const bool marked = co_await std::move(request);
        if (self && current(generation)) {
            _bookmarked = marked;
            emit changed();
        }
    } catch (const std::exception&) {
        // The flag keeps its value.
    }
}

OwnedTask<void> PostDetailState::loadFirstComments(qint64 generation) {
    QPointer<PostDetailState> self(this);
    repository::SocialRepository* repo = repository();
    if (repo == nullptr) {
        co_return;
    }
    std::optional<repository::ProfilePage<model::PostComment>> page;
    try {
        auto request = repo->postComments(_post.id(), _order, std::nullopt);
        page = co_await std::move(request);
    } catch (const std::exception&) {
    }
    if (!self || !current(generation)) {
        co_return;
    }
    // The earlier comments and cursor stay untouched on failure, so a failed reload shows the
    // error without emptying the list.
    if (!page) {
        _commentsError = QString::fromUtf8(kCommentsFailed);
        refreshRows();
        co_return;
    }
    std::vector<model::PostComment> comments;
    std::set<QString> ids;
    for (model::PostComment& comment : page->items) {
        // insert() reports whether the id is new, so the first copy is kept and the order
        // preserved: A, B, A becomes A, B. The id is read before the comment is moved from.
        if (ids.insert(comment.id()).second) {
            comments.push_back(std::move(comment));
        }
    }
    _comments = std::move(comments);
    _nextCursor = page->nextCursor;
    // A new first page starts a new chain of cursors, so cursors used in the old chain must not
    // count as repeats.
    _seenCursors.clear();
    _commentsLoaded = true;
    refreshRows();
}

void PostDetailState::toggleCommentSort() {
    _order = _order == u"latest" ? QStringLiteral("recommended") : QStringLiteral("latest");
    _comments.clear();
    _nextCursor.reset();
    _seenCursors.clear();
    // Set here and not left to loadAsync(), which returns early while an action runs. The
    // placeholders then show at once and stay until the postponed load has finished.
    _loading = true;
    _commentsLoaded = false;
    _commentsError.clear();
    refreshRows();
    launch(loadAsync());
}

// --- Paging ----------------------------------------------------------------

void PostDetailState::more() {
    launch(moreAsync());
}

void PostDetailState::scrolled(qreal remaining) {
    // Within 520 of the end the next page is requested: a remaining distance of 520 triggers it,
    // 521 does not. The flags matter because scrolling can call this many times during one
    // request.
    if (remaining <= kPagingReach && _nextCursor && !_loading && !_loadingMore && !_busy) {
        more();
    }
}

OwnedTask<void> PostDetailState::moreAsync() {
    repository::SocialRepository* repo = repository();
    if (_loading || _loadingMore || _busy || !_nextCursor || repo == nullptr || _closed) {
        co_return;
    }
    QPointer<PostDetailState> self(this);
    // Paging borrows the current generation without raising it, so it does not cancel anything,
    // but a load started meanwhile discards its page.
    const qint64 generation = _generation;
    const QString cursor = *_nextCursor;
    _loadingMore = true;
    _moreError.clear();
    refreshRows();
    std::exception_ptr failure;
    std::optional<repository::ProfilePage<model::PostComment>> page;
    try {
        auto request = repo->postComments(_post.id(), _order, cursor);
        page = co_await std::move(request);
        // A server that answers with the cursor just used, or with one used before, would make
        // paging endless. With c1 already used and c2 requested, a next cursor of c1 or c2 is
        // treated as a failure and the page's items are not added.
        if (page->nextCursor && (*page->nextCursor == cursor || _seenCursors.contains(*page->nextCursor))) {
            throw FormatException("Cursor loop");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation)) {
        co_return;
    }
    if (failure) {
        // Comments and _nextCursor stay as they were, so another attempt repeats the same page.
        // Status 400 gets its own text, which asks for a refresh.
        _moreError = QString::fromUtf8(statusOf(failure) == 400 ? kCursorExpired : kMoreFailed);
    } else {
        for (model::PostComment& comment : page->items) {
            // Pages can overlap when comments are added between requests, so an id already in the
            // list is skipped.
            if (!indexOf(comment.id())) {
                _comments.push_back(std::move(comment));
            }
        }
        // Remembered only after success. Adding it before the request would not be undone on
        // failure.
        _seenCursors.insert(cursor);
        _nextCursor = page->nextCursor;
    }
    _loadingMore = false;
    refreshRows();
}

// --- Seen replies ----------------------------------------------------------

qreal PostDetailState::savedOffset() const {
    return _services ? _services->scrollOffset(offsetKey()).value_or(0) : 0;
}

void PostDetailState::keepOffset(qreal offset) {
    if (_services && !_closed) {
        // A negative offset, as from pulling past the top, is stored as 0. After closing nothing
        // is written, so a late call from the view cannot replace the kept value.
        _services->keepScrollOffset(offsetKey(), std::max<qreal>(0, offset));
    }
}

void PostDetailState::setRouteCurrent(bool current) {
    if (current == _routeCurrent) {
        return;
    }
    _routeCurrent = current;
    emit routeCurrentChanged();
    if (current) {
        // The rows in view may not have moved while the page was covered, so no scroll event would
        // prompt a report; the view is asked to measure again.
        emit seenCheckWanted();
    }
}

void PostDetailState::setAppShown(bool shown) {
    if (shown == _appShown) {
        return;
    }
    _appShown = shown;
    // Nothing is requested while another page covers this one; setRouteCurrent() asks when it
    // comes back on top.
    if (shown && _routeCurrent) {
        emit seenCheckWanted();
    }
}

void PostDetailState::rowsInView(const QVariantList& rows, qreal viewportTop, qreal viewportHeight) {
    if (_closed || _reporting || _unavailable || !_routeCurrent || !_appShown || viewportHeight <= 0) {
        return;
    }
    QStringList seen;
    for (const QVariant& entry : rows) {
        const QVariantMap row = entry.toMap();
        const QString id = row.value(QStringLiteral("id")).toString();
        const qreal top = row.value(QStringLiteral("top")).toReal();
        const qreal height = row.value(QStringLiteral("height")).toReal();
        // Skips rows without height, comments already reported, and ids that are not loaded
        // comments.
        if (id.isEmpty() || height <= 0 || _reported.contains(id) || !indexOf(id)) {
            continue;
        }
        // The overlap of row and viewport, negative when the row lies outside. For a viewport of 0
        // to 600 and a row at 550 with height 80, it is 600 - 550 = 50.
        const qreal visible =
            std::min(top + height, viewportTop + viewportHeight) - std::max(top, viewportTop);
        // Half the row must show, or half the viewport for a row taller than it. The row of height
        // 80 needs 40, so 50 counts; a row of height 1000 in a viewport of 600 needs 300.
        if (visible >= std::min(height, viewportHeight) / 2 && !seen.contains(id)) {
            seen << id;
        }
    }
    if (!seen.isEmpty()) {
        launch(reportSeenAsync(seen.mid(0, kSeenBatch)));
    }
}

OwnedTask<void> PostDetailState::reportSeenAsync(QStringList ids) {
    repository::SocialRepository* repo = repository();
    if (_reporting || repo == nullptr || ids.isEmpty()) {
        co_return;
    }
    QPointer<PostDetailState> self(this);
    _reporting = true;
    bool done = false;
    try {
        auto request = repo->markObservedPostReplies(_post.id(), ids);
        co_await std::move(request);
        done = true;
    } catch (const std::exception&) {
        // A later check reports them again.
    }
    // There is no generation check, because a report remains valid when the comments are reloaded;
    // only the page itself must still exist.
    if (!self) {
        co_return;
    }
    // The ids are recorded only after the request succeeds; _reported is not cleared by loads, so
    // a comment is not reported again after a refresh.
    if (done) {
        for (const QString& id : ids) {
            _reported.insert(id);
        }
    }
    _reporting = false;
}

// --- Post actions ----------------------------------------------------------

void PostDetailState::like() {
    launch(likeAsync());
}

OwnedTask<void> PostDetailState::likeAsync() {
    repository::SocialRepository* repo = repository();
    if (!_interactions || _likeBusy || _loading || _unavailable || repo == nullptr) {
        co_return;
    }
    QPointer<PostDetailState> self(this);
    const qint64 generation = _generation;
    const model::PostInteractions previous = *_interactions;
    const bool target = !previous.liked();
    _likeBusy = true;
    _actionError.clear();
    // Shows the expected result before the answer: 10 likes and not liked becomes 11 and liked.
    // The comment and view counts are carried over unchanged.
    _interactions = model::PostInteractions(
        previous.postId(), target, clamped(previous.likesCount() + (target ? 1 : -1), kPostCountCeiling),
        previous.commentsCount(), previous.viewCount());
    refreshRows();
    std::exception_ptr failure;
    try {
        auto request = repo->setPostLiked(_post.id(), target);
        const model::PostInteractions answer = co_await std::move(request);
        // The server's counters replace the estimate, unless a newer load has begun, which fetches
        // its own.
        if (self && current(generation)) {
            _interactions = answer;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _closed) {
        co_return;
    }
    // The rollback follows the same rule, since restoring previous after a new load could
    // overwrite fresher counters.
    if (failure && current(generation)) {
        _interactions = previous;
        notice(QString::fromUtf8(target ? "点赞失败：" : "取消点赞失败：") +
               QString::fromUtf8(isNotFound(failure) ? kGone : kFailed));
    }
    // Cleared whatever the generation, because loads do not reset this flag and the like button
    // would otherwise stay disabled.
    _likeBusy = false;
    refreshRows();
}

void PostDetailState::toggleBookmark() {
    launch(toggleBookmarkAsync());
}

OwnedTask<void> PostDetailState::toggleBookmarkAsync() {
    repository::SocialRepository* repo = repository();
    if (_bookmarkBusy || _loading || _unavailable || repo == nullptr) {
        co_return;
    }
    QPointer<PostDetailState> self(this);
    const bool target = !_bookmarked;
    _bookmarkBusy = true;
    _bookmarked = target;
    refreshRows();
    bool failed = false;
    try {
        auto request = repo->setPostBookmarked(_post.id(), target);
        const bool answer = co_await std::move(request);
        // No generation check is needed, since loadAsync() does not start a load while
        // _bookmarkBusy is set.
        if (self) {
            _bookmarked = answer;
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self || _closed) {
        co_return;
    }
    if (failed) {
        _bookmarked = !target;
        notice(QString::fromUtf8(target ? "收藏失败，请重试" : "取消收藏失败，请重试"));
    }
    _bookmarkBusy = false;
    refreshRows();
    settle();
}

void PostDetailState::reshare() {
    launch(reshareAsync());
}

OwnedTask<void> PostDetailState::reshareAsync() {
    repository::SocialRepository* repo = repository();
    if (_busy || _loading || repo == nullptr || !_services) {
        co_return;
    }
    QPointer<PostDetailState> self(this);
    // Held while the sheet is open and through the fetch after it, so loads and the post menu wait
    // for the whole flow.
    _busy = true;
    refreshRows();
    std::exception_ptr failure;
    try {
        auto sheet = showPostReshare(*_services, *repo, _post);
        const bool done = co_await std::move(sheet);
        // The post is fetched only when the sheet reports success; a false result leaves it as it
        // is. A failed fetch ends in _actionError just like a failed sheet.
        if (done && self) {
            auto request = repo->fetchPost(_post.id());
            model::FeedPost fetched = co_await std::move(request);
            if (self) {
                setPost(std::move(fetched));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _closed) {
        co_return;
    }
    if (failure) {
        _actionError = QString::fromUtf8(isNotFound(failure) ? kGone : kFailed);
    }
    _busy = false;
    refreshRows();
    settle();
}

void PostDetailState::share() {
    launch(shareAsync());
}

OwnedTask<void> PostDetailState::shareAsync() {
    auto step = sharePostLink(_services, _post.id());
    co_await std::move(step);
}

void PostDetailState::openTopic(const QString& tag) {
    if (_services) {
        _services->openTopic(tag);
    }
}

void PostDetailState::showPostMenu(QPointF anchor) {
    repository::SocialRepository* repo = repository();
    // The menu needs a panel supplied by the window; without one the tap has no effect.
    if (repo == nullptr || !_services || !_services->steps().showOptionsPanel || !menuEnabled()) {
        return;
    }
    const bool owner = repo->accountId() == _post.authorId();
    const QVariantList entries = menuVariants(postMenuEntries(_post, repo->supportsPostBoost(), owner,
                                                              _services->clock(), repo->supportsReshare()));
    QPointer<PostDetailState> self(this);
    // As in launch(), the values are passed as parameters so that they outlive this call. The page
    // is checked again after the choice, which can take any length of time.
    auto flow = [](QPointer<PostDetailState> page, QVariantList offered, QPointF at) -> QCoro::Task<void> {
        auto picking = page->_services->steps().showOptionsPanel(offered, at);
        const std::optional<QString> value = co_await std::move(picking);
        if (page && value) {
            auto acting = page->postActionAsync(*value);
            co_await std::move(acting);
        }
    };
    launch(flow(self, entries, anchor));
}

OwnedTask<void> PostDetailState::postActionAsync(QString action) {
    repository::SocialRepository* repo = repository();
    if (repo == nullptr || !_services || _closed) {
        co_return;
    }
    QPointer<PostDetailState> self(this);
    QPointer<PostActionServices> services = _services;
    const bool owner = repo->accountId() == _post.authorId();
    static const QStringList ownerActions{QStringLiteral("visibility"), QStringLiteral("reply"),
                                          QStringLiteral("pin-on"), QStringLiteral("pin-off"),
                                          QStringLiteral("boost")};
    // Ownership is checked again for the chosen action. A non-owner's "pin-on" skips this branch
    // and matches none of those below, so nothing happens.
    if (owner && ownerActions.contains(action)) {
        bool changedPost = false;
        try {
            auto step = handlePostOwnerAction(*services, *repo, _post, action);
            changedPost = co_await std::move(step);
        } catch (const std::exception&) {
            if (self) {
                notice(QString::fromUtf8(kSettingFailed));
            }
            co_return;
        }
        if (!self || !changedPost || _closed) {
            co_return;
        }
        if (action == u"pin-on" || action == u"pin-off") {
            const bool pinned = action == u"pin-on";
            // A pin change is applied to the local post and reported to the opener's callback
            // without a reload; the other owner actions reload the page.
            setPost(_post.withInteractions({.pin = pinned}));
            emit changed();
            if (_options.onPinnedChanged) {
                _options.onPinnedChanged(_post.id(), pinned);
            }
        } else {
            auto loading = loadAsync();
            co_await std::move(loading);
        }
    } else if (action == u"share") {
        auto step = shareAsync();
        co_await std::move(step);
    } else if (action == u"reshare") {
        auto step = reshareAsync();
        co_await std::move(step);
    } else if (action == u"delete") {
        if (_busy || _loading || !owner) {
            co_return;
        }
        auto step = deletePostWithConfirmation(*services, *repo, _post);
        const bool deleted = co_await std::move(step);
        // Emitted only after a confirmed deletion; a false result keeps the page open.
        if (self && deleted && !_closed) {
            emit closed(true);
        }
    } else if (action == u"copy") {
        const std::optional<QString> link = services->postLinkOrNotice(_post.interactionId());
        if (link && services->steps().setClipboardText) {
            services->steps().setClipboardText(*link);
            notice(QStringLiteral("动态链接已复制"));
        }
    } else if (action == u"report") {
        if (services->steps().openReportPage) {
            // A post without text is reported under a fixed label so that the report page does not
            // get an empty one.
            const QString label = _post.body().isEmpty() ? QStringLiteral("动态内容") : _post.body();
            auto step =
                services->steps().openReportPage(*repo, _post.interactionId(), label, QStringLiteral("post"));
            co_await std::move(step);
        }
    } else if (action == u"block") {
        if (services->steps().blockReportedUser) {
            auto step = services->steps().blockReportedUser(*repo, _post.authorId());
            co_await std::move(step);
            // The block may also reach relationshipsMoved() and start a load there. Two loads do
            // no harm, because the later generation discards the earlier one's results.
            if (self && !_closed) {
                auto loading = loadAsync();
                co_await std::move(loading);
            }
        }
    }
}

}  // namespace corvena::ui

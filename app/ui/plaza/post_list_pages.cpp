/*
 * Drives two lists of posts, the user's bookmarks and the feed narrowed to one topic, both shown
 * through a shared flat list model. The bookmarks list fetches its own pages by cursor and keeps
 * the result in the model. The topic list stores no feed of its own: it points the repository's
 * feed at a search text, copies the feed's posts whenever the repository reports a change, and
 * puts the earlier search and filter back on destruction. User actions run as coroutines through
 * one launcher that turns failures into a notice. Since pages, services and repository may
 * disappear during an await, coroutines hold guarded pointers and recheck them after resuming.
 */
#include "ui/plaza/post_list_pages.h"

#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/model/formatters.h"
#include "core/repository/social_repository.h"

namespace corvena::ui {

namespace {

const QString kOpenFailed = QStringLiteral("动态暂时无法打开，请稍后重试");

// The match is exact and case-sensitive. Any other name gives no filter, which makes selectFilter
// do nothing rather than fall back to a default.
std::optional<model::FeedFilter> filterNamed(const QString& name) {
    if (name == u"recommended") {
        return model::FeedFilter::recommended;
    }
    if (name == u"following") {
        return model::FeedFilter::following;
    }
    if (name == u"all") {
        return model::FeedFilter::all;
    }
    return std::nullopt;
}

// Inverse of filterNamed. The recommended case leaves the switch on purpose, so the final return
// serves it and also any value outside the three cases.
QString nameOf(model::FeedFilter filter) {
    switch (filter) {
        case model::FeedFilter::following:
            return QStringLiteral("following");
        case model::FeedFilter::all:
            return QStringLiteral("all");
        case model::FeedFilter::recommended:
            break;
    }
    return QStringLiteral("recommended");
}

// Runs a tap's task; a failure shows as a toast.
void launchWith(QObject* context, PostActionServices* services, QCoro::Task<void> task) {
    QPointer<PostActionServices> notices(services);
    // The lambda captures nothing and receives everything as parameters. Parameters are stored in
    // the coroutine's frame, while captures would live in the lambda object, which is gone once
    // launchWith returns and the task may still be waiting.
    auto guarded = [](QPointer<PostActionServices> sink, QCoro::Task<void> inner) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (const std::exception&) {
            // The services may have been destroyed while the task was waiting; the failure is then
            // dropped without a notice.
            if (sink) {
                sink->notice(kOpenFailed);
            }
        }
    };
    QCoro::Task<void> wrapped = guarded(notices, std::move(task));
    QCoro::connect(std::move(wrapped), context, [] {});
}

// A repost opens its source, read afresh.
QCoro::Task<void> openPostPage(QPointer<PostActionServices> services, model::FeedPost post) {
    repository::SocialRepository* repo = services ? services->repository() : nullptr;
    if (repo == nullptr || !services->steps().openPostDetail) {
        co_return;
    }
    if (post.isRepost()) {
        auto fetching = repo->fetchPost(post.interactionId());
        post = co_await std::move(fetching);
        // The fetch can outlast the services or see them move to another repository. The page must
        // not be opened with a post that came from a repository no longer in use, so the tap ends
        // here without a notice.
        if (!services || services->repository() != repo) {
            co_return;
        }
    }
    auto opening = services->steps().openPostDetail(*repo, post, {});
    co_await std::move(opening);
}

}  // namespace

// --- PostSummaryModel ------------------------------------------------------

void PostSummaryModel::setPosts(std::vector<model::FeedPost> posts, std::shared_ptr<const Clock> clock) {
    // The whole list is replaced under a model reset, so views drop their delegates and indexes.
    // References into the old vector die here too, including those obtained through posts(). A
    // null clock keeps the previous one, so _clock, which starts as the system clock, is not
    // cleared by a caller without services.
    beginResetModel();
    _posts = std::move(posts);
    if (clock) {
        _clock = std::move(clock);
    }
    endResetModel();
}

int PostSummaryModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a request for children of a row. The list is flat, so the answer is 0.
    return parent.isValid() ? 0 : static_cast<int>(_posts.size());
}

QVariant PostSummaryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    // A repost shows the content, author and counters of its displayed post, yet PostIdRole below
    // returns the id of the row's own post. open() looks rows up by that id, so the two must stay
    // in step.
    const model::FeedPost& post = _posts[static_cast<std::size_t>(index.row())].displayedPost();
    switch (role) {
        case PostIdRole:
            return _posts[static_cast<std::size_t>(index.row())].id();
        case AuthorIdRole:
            return post.authorId();
        case DisplayNameRole:
            return post.displayName();
        case InitialRole:
            return post.initials();
        case AvatarColorRole:
            return post.color();
        case MetaRole: {
            // The label is computed when the view asks for it and is not renewed by itself as time
            // passes. With handle "lin" and time label "T" the result is "@lin · T"; without a
            // handle it is just "T".
            const QString time = post.timeLabel(*_clock);
            return post.handle().isEmpty()
                       ? time
                       : QStringLiteral("@") + post.handle() + QStringLiteral(" · ") + time;
        }
        case BodyRole:
            return post.body();
        case CommentsRole:
            return QVariant::fromValue<qint64>(post.commentsCount());
        case LikesRole:
            return QVariant::fromValue<qint64>(post.likesCount());
        case ViewsRole:
            return QVariant::fromValue<qint64>(post.viewCount());
        default:
            return {};
    }
}

QHash<int, QByteArray> PostSummaryModel::roleNames() const {
    return {{PostIdRole, "postId"},   {AuthorIdRole, "authorId"},       {DisplayNameRole, "displayName"},
            {InitialRole, "initial"}, {AvatarColorRole, "avatarColor"}, {MetaRole, "meta"},
            {BodyRole, "body"},       {CommentsRole, "commentsCount"},  {LikesRole, "likesCount"},
            {ViewsRole, "viewCount"}};
}

// --- BookmarkedPostsState --------------------------------------------------

BookmarkedPostsState::BookmarkedPostsState(PostActionServices* services, QObject* parent)
    : QObject(parent), _services(services), _model(new PostSummaryModel(this)) {
    reload();
}

BookmarkedPostsState::~BookmarkedPostsState() {
    // Makes the generation of any load still waiting out of date while the object is being torn
    // down.
    ++_generation;
}

repository::SocialRepository* BookmarkedPostsState::repository() const {
    return _services ? _services->repository() : nullptr;
}

void BookmarkedPostsState::launch(QCoro::Task<void> task) {
    launchWith(this, _services, std::move(task));
}

void BookmarkedPostsState::reload() {
    launch(loadAsync(false));
}

void BookmarkedPostsState::loadMore() {
    launch(loadAsync(true));
}

OwnedTask<void> BookmarkedPostsState::loadAsync(bool more) {
    // Loading more is ignored during another load or without a next cursor, so repeated taps do
    // not request the same page twice. A reload is let through even during a load, and supersedes
    // it by taking a new generation.
    if (more && (_loading || !_nextCursor)) {
        co_return;
    }
    QPointer<BookmarkedPostsState> self(this);
    const qint64 generation = ++_generation;
    // The cursor is copied before the reload branch resets _nextCursor. It also has to survive the
    // await, because it is compared with the reply and then recorded as seen.
    const std::optional<QString> cursor = more ? _nextCursor : std::nullopt;
    _loading = true;
    _error.clear();
    if (!more) {
        _model->setPosts({}, nullptr);
        _seenCursors.clear();
        _nextCursor.reset();
    }
    emit changed();
    bool failed = false;
    try {
        repository::SocialRepository* repo = repository();
        if (repo == nullptr) {
            throw StateException("Repository is disposed");
        }
        auto request = repo->bookmarkedPosts(cursor);
        repository::ProfilePage<model::FeedPost> page = co_await std::move(request);
        if (!self || generation != _generation) {
            co_return;
        }
        // Catches both a page pointing to itself and a longer loop. If page "a" led to "b" and "b"
        // now names "a", then "a" is already in _seenCursors and the load fails. The throw comes
        // before the model or _nextCursor is touched, so the posts shown stay and loadMore can try
        // the same cursor again.
        if (page.nextCursor && (page.nextCursor == cursor || _seenCursors.contains(*page.nextCursor))) {
            throw FormatException("Repeated bookmark cursor");
        }
        std::vector<model::FeedPost> posts = _model->posts();
        std::set<QString> ids;
        for (const model::FeedPost& post : posts) {
            ids.insert(post.id());
        }
        for (model::FeedPost& post : page.items) {
            // Insertion succeeds only for an id not yet present, so posts that shifted between
            // pages appear once. A list of 1, 2 and a page of 2, 3 give 1, 2, 3, with the existing
            // entry for 2 kept.
            if (ids.insert(post.id()).second) {
                posts.push_back(std::move(post));
            }
        }
        _model->setPosts(std::move(posts), _services ? _services->sharedClock() : nullptr);
        _nextCursor = page.nextCursor;
        if (cursor) {
            _seenCursors.insert(*cursor);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    // The exception path arrives here without the check made inside the try. The order matters:
    // self is tested before _generation, a member, is read. A superseded load leaves _loading
    // alone, since it now belongs to the newer load.
    if (!self || generation != _generation) {
        co_return;
    }
    if (failed) {
        _error = QString::fromUtf8(kFailed);
    }
    _loading = false;
    emit changed();
}

void BookmarkedPostsState::open(const QString& postId) {
    launch(openAsync(postId));
}

OwnedTask<void> BookmarkedPostsState::openAsync(QString postId) {
    const auto& posts = _model->posts();
    const auto found = std::find_if(posts.begin(), posts.end(),
                                    [&](const model::FeedPost& post) { return post.id() == postId; });
    if (found == posts.end()) {
        co_return;
    }
    QPointer<BookmarkedPostsState> self(this);
    // openPostPage takes the post by value, so its copy outlives any model reset while the page is
    // open. If opening throws, the reload below is skipped and the failure goes to the launcher.
    auto opening = openPostPage(_services, *found);
    co_await std::move(opening);
    // Bookmarks removed on the post's page leave the list.
    if (self) {
        auto loading = loadAsync(false);
        co_await std::move(loading);
    }
}

void BookmarkedPostsState::openAuthor(const QString& authorId) {
    repository::SocialRepository* repo = repository();
    // A non-null repository implies that _services is alive, which is why it is dereferenced here
    // without its own test.
    if (repo != nullptr && !authorId.isEmpty() && _services->steps().openPublicProfile) {
        launch(_services->steps().openPublicProfile(*repo, authorId));
    }
}

// --- FeedTopicState --------------------------------------------------------

FeedTopicState::FeedTopicState(PostActionServices* services, QString tag, QObject* parent)
    : QObject(parent), _services(services), _model(new PostSummaryModel(this)) {
    // The "#" goes first and the trim follows, so "# cats " becomes "cats". Only one mark is
    // removed: "##cats" becomes "#cats".
    QString query = tag;
    if (query.startsWith(u'#')) {
        query.remove(0, 1);
    }
    _query = query.trimmed();
    _repository = repository();
    if (_repository) {
        // The search and filter must be saved before reload() below repoints the feed; otherwise
        // the destructor would restore this topic's own search.
        _previousSearch = _repository->feedSearch().value_or(QString());
        _previousFilter = _repository->feedFilter();
        connect(_repository, &repository::SocialRepository::changed, this, &FeedTopicState::refreshPosts);
    }
    // Shows what the feed already holds until the reload brings the topic's posts.
    refreshPosts();
    reload();
}

FeedTopicState::~FeedTopicState() {
    if (_repository) {
        // The restoring outlives this object, so it receives copies of the saved values and uses
        // the repository, not this page, as the connection's context.
        QCoro::Task<void> restoring = restoreMainFeed(_repository, _previousSearch, _previousFilter);
        QCoro::connect(std::move(restoring), _repository.data(), [] {});
    }
}

QCoro::Task<void> restoreMainFeed(QPointer<repository::SocialRepository> repository, QString search,
                                  model::FeedFilter filter) {
    if (!repository || !repository->supportsServerFeed()) {
        co_return;
    }
    try {
        // Each part is requested only if it differs from the saved value, so an untouched feed is
        // not loaded again. The repository is tested once more after the first await because it
        // may have been destroyed meanwhile.
        if (repository->feedSearch().value_or(QString()) != search) {
            auto searching = repository->searchFeed(search);
            co_await std::move(searching);
        }
        if (repository && repository->feedFilter() != filter) {
            auto selecting = repository->selectFeedFilter(filter);
            co_await std::move(selecting);
        }
    } catch (const std::exception&) {
        // The plaza shows what the feed holds.
    }
}

repository::SocialRepository* FeedTopicState::repository() const {
    return _services ? _services->repository() : nullptr;
}

void FeedTopicState::launch(QCoro::Task<void> task) {
    launchWith(this, _services, std::move(task));
}

// Also the handler of the repository's changed signal. It emits changed itself, which updates the
// properties read live from the repository, such as the filter, footer and paging state. Without a
// repository the list becomes empty.
void FeedTopicState::refreshPosts() {
    std::vector<model::FeedPost> posts;
    if (_repository) {
        for (const model::FeedPost& post : _repository->posts()) {
            posts.push_back(post);
        }
    }
    _model->setPosts(std::move(posts), _services ? _services->sharedClock() : nullptr);
    emit changed();
}

bool FeedTopicState::showFilters() const {
    return _repository && _repository->supportsServerFeed();
}

QString FeedTopicState::filter() const {
    return _repository ? nameOf(_repository->feedFilter()) : QString();
}

bool FeedTopicState::pagingLoading() const {
    return _repository && _repository->paginationFor(model::SocialCollection::posts).loading;
}

QString FeedTopicState::footerText() const {
    if (!_repository) {
        return {};
    }
    const repository::PaginationStatus paging = _repository->paginationFor(model::SocialCollection::posts);
    const bool shown = !_model->posts().empty();
    if (paging.error) {
        // The wording follows the choice made in retryFeedErrorAsync: "refresh failed" where a
        // retry reloads the feed, "load failed" where it asks for the next page.
        return _failed || !paging.hasMore ? QStringLiteral("刷新失败，重试")
                                          : QStringLiteral("加载失败，重试");
    }
    if (paging.loading && shown) {
        return QStringLiteral("正在加载更多动态…");
    }
    if (paging.hasMore) {
        return QStringLiteral("继续上滑加载更多");
    }
    return shown ? QStringLiteral("已经看到全部相关动态") : QString();
}

bool FeedTopicState::footerRetry() const {
    return _repository && _repository->paginationFor(model::SocialCollection::posts).error.has_value();
}

void FeedTopicState::reload() {
    launch(loadAsync());
}

// Shared ending of a reload and a filter change. It awaits the change, then settles _failed,
// _error and _loading together, and refreshPosts announces them with a single signal.
OwnedTask<void> FeedTopicState::applyAfterFeedChange(QCoro::Task<void> change) {
    QPointer<FeedTopicState> self(this);
    std::optional<QString> failure;
    try {
        co_await std::move(change);
    } catch (const api::ApiException& refused) {
        failure = refused.message();
    } catch (const std::exception&) {
        failure = QString::fromUtf8(kFailed);
    }
    if (!self || !_repository) {
        co_return;
    }
    if (failure) {
        _failed = true;
        _error = *failure;
    } else {
        // A change that ends without throwing may still have left an error in the paging status.
        // That marks the page as failed, but its text goes to _error only when there are no posts;
        // otherwise the footer reports it under the list.
        const repository::PaginationStatus paging =
            _repository->paginationFor(model::SocialCollection::posts);
        _failed = paging.error.has_value();
        _error = _repository->posts().isEmpty() ? paging.error.value_or(QString()) : QString();
    }
    _loading = false;
    refreshPosts();
}

OwnedTask<void> FeedTopicState::loadAsync() {
    if (!_repository || !_repository->supportsServerFeed()) {
        // _loading starts out true, so it has to be cleared here or a feed without server support
        // would show as loading forever.
        _loading = false;
        emit changed();
        co_return;
    }
    _loading = true;
    _failed = false;
    _error.clear();
    emit changed();
    // When the feed already searches for this topic, as on a retry, it is refreshed; otherwise the
    // search text is switched to the topic.
    QCoro::Task<void> change = _repository->feedSearch().value_or(QString()) == _query
                                   ? _repository->refreshFeed()
                                   : _repository->searchFeed(_query);
    auto applying = applyAfterFeedChange(std::move(change));
    co_await std::move(applying);
}

void FeedTopicState::selectFilter(const QString& name) {
    if (const auto chosen = filterNamed(name)) {
        launch(selectFilterAsync(*chosen));
    }
}

OwnedTask<void> FeedTopicState::selectFilterAsync(model::FeedFilter filter) {
    if (!_repository || _repository->feedFilter() == filter) {
        co_return;
    }
    _loading = true;
    _failed = false;
    _error.clear();
    emit changed();
    auto change = _repository->selectFeedFilter(filter);
    auto applying = applyAfterFeedChange(std::move(change));
    co_await std::move(applying);
}

void FeedTopicState::scrolled(qreal remaining) {
    // A negative distance counts as 0. With a reach of 600, a remaining 600 still loads and 601
    // does not.
    if (!_repository || std::max<qreal>(remaining, 0) > kPagingReach) {
        return;
    }
    const repository::PaginationStatus paging = _repository->paginationFor(model::SocialCollection::posts);
    // A paging error stops automatic loading, so scrolling near the end does not repeat a failing
    // request; retryFeedError is the way on.
    if (paging.hasMore && !paging.loading && !paging.error) {
        launch(_repository->loadMore(model::SocialCollection::posts));
    }
}

void FeedTopicState::retryFeedError() {
    launch(retryFeedErrorAsync());
}

OwnedTask<void> FeedTopicState::retryFeedErrorAsync() {
    if (!_repository) {
        co_return;
    }
    if (_failed || !_repository->paginationFor(model::SocialCollection::posts).hasMore) {
        auto loading = loadAsync();
        co_await std::move(loading);
    } else {
        auto more = _repository->loadMore(model::SocialCollection::posts);
        co_await std::move(more);
    }
}

void FeedTopicState::openTopic(const QString& tag) {
    QString topic = tag.trimmed();
    if (topic.startsWith(u'#')) {
        topic.remove(0, 1);
    }
    if (_services && !topic.isEmpty() && topic != _query) {
        _services->openTopic(topic);
    }
}

void FeedTopicState::showNotice(const QString& text) const {
    if (_services) {
        _services->notice(text);
    }
}

void FeedTopicState::open(const QString& postId) {
    const auto& posts = _model->posts();
    const auto found = std::find_if(posts.begin(), posts.end(),
                                    [&](const model::FeedPost& post) { return post.id() == postId; });
    if (found == posts.end() || !_repository) {
        return;
    }
    QPointer<repository::SocialRepository> repo = _repository;
    // The id is copied out because found points into the model, which a change of the feed may
    // replace during the fetch.
    const QString source = found->interactionId();
    QPointer<PostActionServices> services = _services;
    auto flow = [](QPointer<repository::SocialRepository> from, QPointer<PostActionServices> steps,
                   QString id) -> QCoro::Task<void> {
        auto fetching = from->fetchPost(id);
        const model::FeedPost fresh = co_await std::move(fetching);
        // The detail page opens only if the services still use the repository the post was fetched
        // from.
        if (steps && steps->repository() == from.data() && steps->steps().openPostDetail) {
            auto opening = steps->steps().openPostDetail(*from, fresh, {});
            co_await std::move(opening);
        }
    };
    launch(flow(repo, services, source));
}

}  // namespace corvena::ui

/*
 * Loads and pages lists of posts and edits them in place. Refreshing, paging, switching the filter
 * and changing the search meet in load, which shares one running load per generation and hands the
 * work to fetch. Moving the generation is how the other methods invalidate an answer still under
 * way; fetch compares generation and privacy epoch before it touches the list. The paging record
 * is shared by pointer, so a switch of filter or search puts a new record in place while an old
 * load still holds its own.
 */
#include "core/social/feed_loader.h"

#include <algorithm>

#include "core/api/api_client.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"

namespace corvena::social {

using repository::server::PageProgress;

// Rethrows the failure to learn its type. Another status or another exception type leaves the try
// block quietly and gets the general text below.
QString feedFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        if (refused.statusCode() == 400) {
            return QString::fromUtf8(post_text::kExpiredPage);
        }
    } catch (...) {
    }
    return repository::server::userFacingError(failure);
}

FeedLoader::FeedLoader(std::shared_ptr<api::RuvexApiClient> client, QString userId, PostReadContext context,
                       FeedLoaderHooks hooks)
    : _client(std::move(client)),
      _userId(std::move(userId)),
      _context(std::move(context)),
      _hooks(std::move(hooks)) {}

FeedLoader::~FeedLoader() = default;

repository::PaginationStatus FeedLoader::pagination() const {
    return {
        .hasMore = _progress->cursor.has_value(), .loading = _progress->loading, .error = _progress->error};
}

bool FeedLoader::active() const {
    // An absent isActive hook counts as active, but after dispose the answer is false whatever the
    // hook says.
    return !_disposed && (!_hooks.isActive || _hooks.isActive());
}

qint64 FeedLoader::epoch() const {
    return _hooks.privacyEpoch ? _hooks.privacyEpoch() : 0;
}

void FeedLoader::notify() const {
    if (_hooks.notify) {
        _hooks.notify();
    }
}

void FeedLoader::plazaChanged() const {
    if (_hooks.plazaChanged) {
        _hooks.plazaChanged();
    }
}

void FeedLoader::moveGeneration() {
    // A load that remembered the previous number finds a mismatch when its answer arrives and
    // leaves the posts alone.
    ++_generation;
    if (_hooks.raisePlazaVersion) {
        _hooks.raisePlazaVersion();
    }
}

QCoro::Task<void> FeedLoader::refresh() {
    return load(true);
}

QCoro::Task<void> FeedLoader::loadMore() {
    return load(false);
}

QCoro::Task<void> FeedLoader::load(bool reset) {
    if (!active()) {
        throw StateException(repository::server::guard_text::kDisposed);
    }
    // The generation must move before it is read below: a reset then gets a key of its own and
    // cannot join a load that began earlier.
    if (reset) {
        moveGeneration();
    }
    const qint64 generation = _generation;
    // A load of this generation is already running, so the caller waits for that one and the empty
    // function is not needed. A loadMore during a refresh therefore ends with the refresh and
    // requests no second page.
    if (_loads.contains(generation)) {
        auto joining = _loads.join(generation, {});
        co_await std::move(joining);
        co_return;
    }
    // Copying the pointer ties this load to its record; selectFilter and searchFor may replace
    // _progress while the request runs.
    const std::shared_ptr<PageProgress> progress = _progress;
    if (!reset && (!progress->cursor || progress->loading)) {
        co_return;
    }
    auto running = _loads.join(
        generation, [this, reset, generation, progress] { return fetch(reset, generation, progress); });
    co_await std::move(running);
}

QCoro::Task<void> FeedLoader::fetch(bool reset, qint64 generation, std::shared_ptr<PageProgress> progress) {
    // The loader may be destroyed while the request is awaited. This weak pointer lives in the
    // coroutine, so it can be tested before a member is touched.
    const std::weak_ptr<int> life = _life;
    const qint64 epochBefore = epoch();
    progress->loading = true;
    progress->error.reset();
    plazaChanged();
    notify();
    const std::optional<QString> cursor = reset ? std::nullopt : progress->cursor;
    const model::FeedFilter filter = _filter;
    try {
        auto request = _client->posts(kPageSize, cursor, filter, _search);
        const api::ApiPage<model::Json> page = co_await std::move(request);
        // The order matters: _disposed may only be read once the loader is known to exist.
        if (life.expired() || _disposed) {
            co_return;
        }
        if (_generation == generation && epoch() == epochBefore) {
            // The page is checked and converted before a list changes, so a page that throws
            // leaves the posts shown so far as they were.
            repository::server::_validatePage(page, reset ? nullptr : progress.get());
            const QList<model::FeedPost> fresh = postsFromPage(page.items);
            if (reset) {
                _posts.clear();
                progress->reset(page.nextCursor);
                if (_search.isEmpty() && _hooks.saveSnapshot) {
                    _hooks.saveSnapshot(_filter, page.items);
                }
            } else {
                progress->advance(page.nextCursor, cursor.value_or(QString()));
            }
            // A post can appear again on a later page when the feed moved in between. With a and b
            // shown, a page of b and c appends only c.
            QSet<QString> shown;
            for (const model::FeedPost& post : _posts) {
                shown.insert(post.id());
            }
            for (const model::FeedPost& post : fresh) {
                if (!shown.contains(post.id())) {
                    shown.insert(post.id());
                    _posts.append(post);
                }
            }
            // Marked only after a page was taken in, so a filter whose first load failed is
            // requested again when next selected.
            _loadedFilters.insert(static_cast<int>(_filter));
        }
    } catch (...) {
        if (life.expired()) {
            co_return;
        }
        if (active() && _generation == generation && epoch() == epochBefore) {
            const std::exception_ptr failure = std::current_exception();
            progress->error = feedFailureText(failure);
            try {
                std::rethrow_exception(failure);
            } catch (const api::ApiException& refused) {
                // Without a cursor loadMore returns at once, so after a 400 the feed continues
                // only through a refresh.
                if (refused.statusCode() == 400) {
                    progress->cursor.reset();
                }
            } catch (...) {
            }
        }
    }
    // When the filter or search changed meanwhile, _progress is another record, and its loading
    // flag is not this load's to clear.
    if (life.expired() || !active() || progress != _progress) {
        co_return;
    }
    if (_generation != generation && _loads.contains(_generation)) {
        co_return;  // the record belongs to the newer load
    }
    progress->loading = false;
    plazaChanged();
    notify();
}

QList<model::FeedPost> FeedLoader::postsFromPage(const std::vector<model::Json>& items) const {
    QList<model::FeedPost> posts;
    for (const model::Json& item : items) {
        posts.append(postFromJson(item, _context));
    }
    QSet<QString> hiddenAuthors;
    // The map goes from post id to author id. Collecting the values makes one entry per author,
    // however many of their posts were marked.
    for (const auto& [postId, authorId] : _notInterestedAuthors) {
        hiddenAuthors.insert(authorId);
    }
    QList<model::FeedPost> kept;
    for (const model::FeedPost& post : posts) {
        if (_notInterestedPosts.contains(post.id())) {
            continue;
        }
        // A hidden author disappears only from `recommended`; a single hidden post is left out
        // under every filter.
        if (_filter == model::FeedFilter::recommended && hiddenAuthors.contains(post.authorId())) {
            continue;
        }
        // The user's own post in `following` makes the whole page invalid. The exception ends in
        // fetch, which turns it into the error text.
        if (_filter == model::FeedFilter::following && post.authorId() == _userId) {
            throw api::ApiException(502, QString::fromUtf8(post_text::kOwnPostInFollowing));
        }
        kept.append(post);
    }
    return kept;
}

QCoro::Task<void> FeedLoader::selectFilter(model::FeedFilter filter) {
    if (!active()) {
        throw StateException(repository::server::guard_text::kDisposed);
    }
    if (filter == _filter) {
        co_return;
    }
    // List and record must be parked while _filter still names the old filter, or they would land
    // under the new one.
    _parkedPosts[_filter] = _posts;
    _parkedProgress[_filter] = _progress;
    _filter = filter;
    moveGeneration();
    const auto parked = _parkedPosts.find(filter);
    _posts = parked != _parkedPosts.end() ? parked->second : QList<model::FeedPost>();
    // The loading flag is deliberately not carried over: a load dropped by the switch leaves it
    // set in the parked record, and loadMore would then refuse to run for this filter.
    auto fresh = std::make_shared<PageProgress>();
    if (const auto record = _parkedProgress.find(filter); record != _parkedProgress.end()) {
        fresh->cursor = record->second->cursor;
        fresh->error = record->second->error;
        fresh->usedCursors = record->second->usedCursors;
    }
    _progress = fresh;
    notify();
    // A filter loaded before shows its parked list with no request.
    if (!_loadedFilters.contains(static_cast<int>(filter))) {
        auto loading = refresh();
        co_await std::move(loading);
    }
}

QCoro::Task<void> FeedLoader::searchFor(QString text) {
    if (!active()) {
        throw StateException(repository::server::guard_text::kDisposed);
    }
    text = text.trimmed();
    if (text == _search) {
        co_return;
    }
    _search = text;
    moveGeneration();
    // Parked lists belong to the old search text. Kept, they would appear as results of the new
    // one after a filter switch.
    forgetParked();
    _posts.clear();
    // A new record, not a cleared one, because a running load may still write into the old.
    _progress = std::make_shared<PageProgress>();
    notify();
    auto loading = refresh();
    co_await std::move(loading);
}

void FeedLoader::forgetAfterPrivacyChange() {
    moveGeneration();
    forgetParked();
    _loads.clear();
    _posts.clear();
    _progress = std::make_shared<PageProgress>();
    notify();
}

bool FeedLoader::afterReconnect() {
    moveGeneration();
    // Read before the flag is cleared: the load cut off here brings no posts, so the caller has to
    // ask again even when the list is not empty.
    const bool wasLoading = _progress->loading;
    _progress->loading = false;
    return _posts.isEmpty() || wasLoading;
}

void FeedLoader::forgetParked() {
    _parkedPosts.clear();
    _parkedProgress.clear();
    _loadedFilters.clear();
}

bool FeedLoader::patchFirst(const QString& postId,
                            const std::function<model::FeedPost(const model::FeedPost&)>& change) {
    for (model::FeedPost& post : _posts) {
        if (post.id() == postId) {
            post = change(post);
            return true;
        }
    }
    return false;
}

int FeedLoader::patchWhere(const std::function<bool(const model::FeedPost&)>& pick,
                           const std::function<model::FeedPost(const model::FeedPost&)>& change) {
    int changed = 0;
    for (model::FeedPost& post : _posts) {
        if (pick(post)) {
            post = change(post);
            ++changed;
        }
    }
    return changed;
}

int FeedLoader::patchParked(const std::function<bool(const model::FeedPost&)>& pick,
                            const std::function<model::FeedPost(const model::FeedPost&)>& change) {
    int changed = 0;
    for (auto& [filter, posts] : _parkedPosts) {
        for (model::FeedPost& post : posts) {
            if (pick(post)) {
                post = change(post);
                ++changed;
            }
        }
    }
    return changed;
}

int FeedLoader::removeWhere(const std::function<bool(const model::FeedPost&)>& pick) {
    return static_cast<int>(_posts.removeIf(pick));
}

bool FeedLoader::insertOwnPost(const model::FeedPost& post) {
    if (!_search.isEmpty()) {
        return false;
    }
    // The post may already be held, from a server page or an earlier insert; a second copy would
    // show it twice.
    const auto lacks = [&post](const QList<model::FeedPost>& posts) {
        return std::none_of(posts.cbegin(), posts.cend(),
                            [&post](const model::FeedPost& held) { return held.id() == post.id(); });
    };
    // A filter shown again takes its parked list as it was: without this the
    // post would be missing there until a refresh.
    for (auto& [filter, posts] : _parkedPosts) {
        // The parked entry of the current filter is an outdated copy that selectFilter overwrites
        // on leaving, so only _posts counts for that filter.
        if (filter != _filter && filter != model::FeedFilter::following && lacks(posts)) {
            posts.prepend(post);
        }
    }
    if (_filter == model::FeedFilter::following || !lacks(_posts)) {
        return false;
    }
    _posts.prepend(post);
    return true;
}

std::optional<model::FeedPost> FeedLoader::find(const QString& postId) const {
    for (const model::FeedPost& post : _posts) {
        if (post.id() == postId) {
            return post;
        }
    }
    return std::nullopt;
}

void FeedLoader::restore(QList<model::FeedPost> posts) {
    // A first page that answered sooner wins over the older snapshot.
    if (_posts.isEmpty()) {
        _posts = std::move(posts);
    }
}

void FeedLoader::dispose() {
    // From here active() is false: new loads throw, and a fetch that resumes leaves the list
    // unchanged.
    _disposed = true;
    _loads.clear();
}

}  // namespace corvena::social

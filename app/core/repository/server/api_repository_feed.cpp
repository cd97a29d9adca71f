// The plaza feed and post reads of the server-backed repository: the feed
// loader's entry points, single posts, a user's posts, the bookmarks and the
// article list.
#include "core/api/guards/page_rules.h"
#include "core/api/guards/repository_guards.h"
#include "core/api/media/storage_hosts.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/server/article_list.h"
#include "core/social/feed_loader.h"

namespace corvena::repository::server {

// Wires the two loaders to this repository through callbacks instead of handing them the
// repository itself. It has to run before the feed and article methods below, which use _feed and
// _articles without a null check. The callbacks hold a bare this, so they may run only while the
// repository exists.
void ApiSocialRepository::_buildFeed() {
    social::PostReadContext context;
    context.hosts = api::StorageHosts::fromConfig(_client->config()).mediaHostRules();
    context.clock = _options.clock;
    // Names met while posts are read land in the reader's table, keyed by user id; a later name
    // for the same id replaces the earlier one.
    context.rememberDisplayName = [this](const QString& userId, const QString& name) {
        _reading._knownDisplayNames.insert(userId, name);
    };
    social::FeedLoaderHooks hooks;
    hooks.isActive = [this] { return !_disposed && !isDisposed(); };
    // Reads the counter at each call. A number copied here would stay at its value from
    // construction and hide later privacy changes from the loader.
    hooks.privacyEpoch = [this] { return _privacyEpoch; };
    hooks.notify = [this] { notifyRepo(); };
    hooks.plazaChanged = [this] { notifyPlazaChanged(); };
    hooks.raisePlazaVersion = [this] { _raisePlazaVersion(); };
    hooks.saveSnapshot = [this](model::FeedFilter filter, const std::vector<model::Json>& items) {
        _saveFeedSnapshot(filter, items);
    };
    _feed = std::make_unique<social::FeedLoader>(_client, _user.id(), std::move(context), std::move(hooks));

    ArticleListHooks articleHooks;
    articleHooks.isActive = [this] { return !_disposed && !isDisposed(); };
    articleHooks.notify = [this] { notifyRepo(); };
    articleHooks.rememberAvatar = [this](const QString& authorId, const std::optional<QString>& url) {
        _rememberUserAvatar(authorId, url, false);
    };
    _articles = std::make_unique<ArticleList>(_client, std::move(articleHooks));
}

// The article getters only forward and make no activity check; the loads below do, and report a
// failed check through the returned task.
QList<model::ArticleSummary> ApiSocialRepository::articles() const {
    return _articles->articles();
}

repository::PaginationStatus ApiSocialRepository::articlePagination() const {
    return _articles->pagination();
}

qint64 ApiSocialRepository::articleGeneration() const {
    return _articles->generation();
}

QCoro::Task<void> ApiSocialRepository::_loadArticlePage() {
    _requireActive();
    auto loading = _articles->_loadArticlePage();
    co_await std::move(loading);
}

QCoro::Task<void> ApiSocialRepository::loadMoreArticles() {
    _requireActive();
    auto loading = _articles->loadMore();
    co_await std::move(loading);
}

QCoro::Task<void> ApiSocialRepository::refreshFeed() {
    _requireActive();
    auto loading = _feed->refresh();
    co_await std::move(loading);
}

QCoro::Task<void> ApiSocialRepository::selectFeedFilter(model::FeedFilter filter) {
    _requireActive();
    auto switching = _feed->selectFilter(filter);
    co_await std::move(switching);
}

// The text is taken by value because a coroutine keeps its parameters in its own frame, where a
// reference could outlive the caller's string.
QCoro::Task<void> ApiSocialRepository::searchFeed(QString text) {
    _requireActive();
    auto searching = _feed->searchFor(std::move(text));
    co_await std::move(searching);
}

model::FeedFilter ApiSocialRepository::feedFilter() const {
    return _feed->filter();
}

std::optional<QString> ApiSocialRepository::feedSearch() const {
    return _feed->search();
}

QList<model::FeedPost> ApiSocialRepository::posts() const {
    return _feed->posts();
}

QCoro::Task<model::FeedPost> ApiSocialRepository::fetchPost(QString postId) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    // This local copy keeps the client alive while the request is suspended, whatever happens to
    // the member.
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->post(postId);
    const Json answer = co_await std::move(request);
    // Checked before the conversion, because the read context passed to postFromJson can write
    // display names into this repository. An answer from before a privacy change must not get that
    // far.
    _requirePrivacyEpoch(epoch);
    model::FeedPost post = social::postFromJson(answer, _feed->readContext());
    const auto author = answer.find("author");
    if (post.id() != postId || model::textOf(*author, "id") != post.authorId()) {
        throw api::ApiException(502, QString::fromUtf8(social::post_text::kDetailMismatch));
    }
    co_return post;
}

QCoro::Task<ProfilePage<model::FeedPost>> ApiSocialRepository::profilePosts(QString userIdOrHandle,
                                                                            std::optional<QString> groupId,
                                                                            std::optional<QString> cursor) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    // The caller may pass an id or a handle. The rows are compared with the resolved id, so a
    // handle is never matched against authorId.
    auto resolving = client->_resolveUserKey(userIdOrHandle);
    const QString userId = co_await std::move(resolving);
    // Checked between the two requests as well, so that a privacy change during the lookup ends
    // the call before any posts are asked for.
    _requirePrivacyEpoch(epoch);
    auto request = client->profilePosts(userId, cursor, groupId);
    const api::ApiPage<Json> page = co_await std::move(request);
    _validatePage(page);
    QStringList ids;
    for (const Json& item : page.items) {
        // A row without an id adds an empty string, so the list keeps one entry per row for the
        // page check.
        ids << model::textOf(item, "id").value_or(QString());
    }
    _validatePublicPage(ids, page.nextCursor, cursor);
    _requirePrivacyEpoch(epoch);
    ProfilePage<model::FeedPost> result;
    // A separate pass before any conversion: one row by another author rejects the whole page, and
    // no name from it is remembered. A row without authorId fails too, since an empty optional
    // differs from every id.
    for (const Json& item : page.items) {
        if (model::textOf(item, "authorId") != userId) {
            throw api::ApiException(502, QString::fromUtf8(social::post_text::kProfileAuthorMismatch));
        }
    }
    for (const Json& item : page.items) {
        result.items.push_back(social::postFromJson(item, _feed->readContext()));
    }
    result.nextCursor = page.nextCursor;
    co_return result;
}

QCoro::Task<ProfilePage<model::FeedPost>> ApiSocialRepository::bookmarkedPosts(
    std::optional<QString> cursor) {
    _requireActive();
    const qint64 epoch = _privacyEpoch;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    auto request = client->bookmarks(cursor);
    const api::ApiPage<Json> page = co_await std::move(request);
    _requirePrivacyEpoch(epoch);
    ProfilePage<model::FeedPost> result;
    // Bookmarks may come from many authors, so there is no single author id to compare the rows
    // with as in profilePosts.
    for (const Json& item : page.items) {
        result.items.push_back(social::postFromJson(item, _feed->readContext()));
    }
    result.nextCursor = page.nextCursor;
    co_return result;
}

}  // namespace corvena::repository::server

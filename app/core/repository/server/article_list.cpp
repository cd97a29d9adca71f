/*
 * Builds an in-memory list of articles from server pages. _loadArticlePage starts over at the
 * first page and loadMore continues from the stored cursor; both run _fetchArticles through the
 * shared flight _load. emptyForReload raises _generation, so a page requested earlier no longer
 * touches the list, and reloadIfAsked later carries out the reload it asked for. Coroutines that
 * use members after an await check _life first, because the list may have been destroyed
 * meanwhile.
 */
#include "core/repository/server/article_list.h"

#include <QSet>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/model/identifiers.h"
#include "core/model/record_fields.h"
#include "core/social/post_records.h"

namespace corvena::repository::server {

model::ArticleSummary _articleFromJson(const api::Json& json, const ArticleListHooks& hooks) {
    const model::RecordFields fields(json, "ArticleSummary");
    const api::Json& author = fields.object("author");
    const model::RecordFields authorFields(author, "ArticleSummary.author");
    const QString id = fields.text("id");
    const QString authorId = fields.text("authorId");
    const QString title = fields.text("title");
    const QString body = fields.text("body");
    const QString createdAt = fields.text("createdAt");
    const std::optional<QString> coverUrl = fields.optionalText("coverUrl");
    // The embedded author must carry the same id as authorId. size() counts UTF-16 units of the
    // untrimmed text, so a title of 160 units passes and one of 161 is refused; trimming serves
    // only to refuse blank text.
    if (!model::isAnyUuid(id) || !model::isAnyUuid(authorId) || model::textOf(author, "id") != authorId ||
        title.trimmed().isEmpty() || title.size() > 160 || body.trimmed().isEmpty() || body.size() > 100000 ||
        (coverUrl && !social::validMediaUrl(*coverUrl))) {
        throw api::ApiException(502, QString::fromUtf8(kInvalidArticleMessage));
    }
    if (hooks.rememberAvatar) {
        hooks.rememberAvatar(authorId, authorFields.optionalText("avatarUrl"));
    }
    (void)authorFields.text("displayName");
    (void)model::parseDateTime(createdAt);
    // Only the id is kept; the other fields are read so that a malformed article is refused.
    return model::ArticleSummary{id};
}

ArticleList::ArticleList(std::shared_ptr<api::RuvexApiClient> client, ArticleListHooks hooks)
    : _client(std::move(client)), _hooks(std::move(hooks)) {}

ArticleList::~ArticleList() = default;

PaginationStatus ArticleList::pagination() const {
    return {.hasMore = _progress.cursor.has_value(), .loading = _progress.loading, .error = _progress.error};
}

bool ArticleList::active() const {
    return !_disposed && (!_hooks.isActive || _hooks.isActive());
}

void ArticleList::notify() const {
    if (_hooks.notify) {
        _hooks.notify();
    }
}

QCoro::Task<void> ArticleList::_loadArticlePage() {
    if (!active()) {
        throw StateException(guard_text::kDisposed);
    }
    auto loading = _load.join(kFlight, [this] { return _fetchArticles(true); });
    co_await std::move(loading);
}

QCoro::Task<void> ArticleList::loadMore() {
    if (!active()) {
        throw StateException(guard_text::kDisposed);
    }
    // Without a cursor there is no next page, and a running load may still move the cursor, so
    // neither case starts a request.
    if (_load.contains(kFlight) || !_progress.cursor) {
        co_return;
    }
    auto loading = _load.join(kFlight, [this] { return _fetchArticles(false); });
    co_await std::move(loading);
}

void ArticleList::emptyForReload() {
    // With the generation raised, a request still running skips both its rows and its error when
    // it answers.
    ++_generation;
    _articles.clear();
    _progress.reset(std::nullopt);
    _reloadAsked = true;
}

QCoro::Task<void> ArticleList::reloadIfAsked() {
    if (!_reloadAsked) {
        co_return;
    }
    // Cleared before the first await, so an emptyForReload during the wait sets it again and that
    // request is not lost.
    _reloadAsked = false;
    const std::weak_ptr<int> life = _life;
    if (_load.contains(kFlight)) {
        auto running = _load.join(kFlight, {});
        co_await std::move(running);
    }
    if (life.expired() || !active()) {
        co_return;
    }
    auto loading = _loadArticlePage();
    co_await std::move(loading);
}

QCoro::Task<void> ArticleList::_fetchArticles(bool reset) {
    const std::weak_ptr<int> life = _life;
    const qint64 generation = _generation;
    const std::optional<QString> cursor = reset ? std::nullopt : _progress.cursor;
    _progress.loading = true;
    _progress.error.reset();
    notify();
    try {
        // The local copy keeps the client alive if the list is destroyed during the request.
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        auto request = client->articles(cursor);
        const api::ApiPage<api::Json> page = co_await std::move(request);
        if (life.expired() || !active()) {
            co_return;
        }
        // Emptied for a reload meanwhile: this page belongs to the old list.
        if (_generation == generation) {
            _validatePage(page, reset ? nullptr : &_progress);
            // The whole page is read before the list changes, so one refused article leaves the
            // rows and the cursor as they were.
            QList<model::ArticleSummary> fresh;
            for (const api::Json& item : page.items) {
                fresh.append(_articleFromJson(item, _hooks));
            }
            if (reset) {
                _articles.clear();
                _progress.reset(page.nextCursor);
            } else {
                _progress.advance(page.nextCursor, cursor.value_or(QString()));
            }
            // Ids already listed are skipped, also within one page: with a and b listed, a page of
            // b, c, c adds a single c.
            QSet<QString> shown;
            for (const model::ArticleSummary& article : _articles) {
                shown.insert(article.id);
            }
            for (const model::ArticleSummary& article : fresh) {
                if (!shown.contains(article.id)) {
                    shown.insert(article.id);
                    _articles.append(article);
                }
            }
        }
    } catch (...) {
        if (life.expired()) {
            co_return;
        }
        if (active() && _generation == generation) {
            _progress.error = userFacingError(std::current_exception());
        }
    }
    if (life.expired() || !active()) {
        co_return;
    }
    _progress.loading = false;
    notify();
}

void ArticleList::dispose() {
    _disposed = true;
}

}  // namespace corvena::repository::server

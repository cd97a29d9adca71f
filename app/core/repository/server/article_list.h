#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/guards/page_rules.h"
#include "core/api/guards/shared_flights.h"
#include "core/model/repository_records.h"
#include "core/model/social_models.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::repository::server {

// The one text every refused article fails with (ApiException 502).
inline constexpr const char* kInvalidArticleMessage = "文章响应格式不正确";

// What the article list needs of its repository. Empty hooks do nothing.
struct ArticleListHooks {
    std::function<bool()> isActive;
    // The coalesced change notification.
    std::function<void()> notify;
    // (author id, avatar as sent): remembered, not authoritatively, with notification.
    std::function<void(const QString&, const std::optional<QString>&)> rememberAvatar;
};

// A server article object as its summary. The shape is checked whole:
// values of the wrong JSON kind are type errors, broken rules
// ApiException(502, kInvalidArticleMessage), an unreadable time a format error.
model::ArticleSummary _articleFromJson(const api::Json& json, const ArticleListHooks& hooks = {});

// The account's article list: pages from the server in server order without
// repeated ids, one load at a time. Emptying the list for a reload moves its
// generation, so a page that answers afterwards is dropped; the reload itself
// is left to the resynchronisation. Failures land in the paging's error text.
class ArticleList {
public:
    ArticleList(std::shared_ptr<api::RuvexApiClient> client, ArticleListHooks hooks);
    ~ArticleList();
    ArticleList(const ArticleList&) = delete;
    ArticleList& operator=(const ArticleList&) = delete;

    const QList<model::ArticleSummary>& articles() const { return _articles; }
    PaginationStatus pagination() const;
    qint64 generation() const { return _generation; }
    bool reloadAsked() const { return _reloadAsked; }

    // The first page; joins a load that runs.
    QCoro::Task<void> _loadArticlePage();
    // The next page, when there is one and no load runs.
    QCoro::Task<void> loadMore();
    // Empties the list and its paging and asks the resynchronisation to reload it.
    void emptyForReload();
    // When a reload was asked: waits for a running load, then loads the first page.
    QCoro::Task<void> reloadIfAsked();

    void dispose();

private:
    static constexpr int kFlight = 0;

    QCoro::Task<void> _fetchArticles(bool reset);
    bool active() const;
    void notify() const;

    std::shared_ptr<api::RuvexApiClient> _client;
    ArticleListHooks _hooks;
    QList<model::ArticleSummary> _articles;
    PageProgress _progress;
    SharedFlights<int> _load;
    qint64 _generation = 0;
    bool _reloadAsked = false;
    bool _disposed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server

#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <functional>
#include <map>
#include <memory>

#include "core/api/guards/page_rules.h"
#include "core/api/guards/shared_flights.h"
#include "core/model/repository_records.h"
#include "core/model/social_models.h"
#include "core/social/post_records.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::social {

// What the feed needs of its repository. Empty hooks do nothing.
struct FeedLoaderHooks {
    std::function<bool()> isActive;
    std::function<qint64()> privacyEpoch;
    // The coalesced change notification.
    std::function<void()> notify;
    // The plaza revision moves at once.
    std::function<void()> plazaChanged;
    // The plaza revision moves with the next coalesced notification.
    std::function<void()> raisePlazaVersion;
    // (filter, raw items of a first page without search), not awaited.
    std::function<void(model::FeedFilter, const std::vector<model::Json>&)> saveSnapshot;
};

// The plaza feed of one account: one page list per filter, parked when the
// user switches away, an optional search text, and paging guarded by a
// generation and the privacy epoch, so an answer that arrives after the
// filter, the search or the access rights changed is dropped. Server and data
// failures land in the paging record's error text; only misuse throws.
class FeedLoader {
public:
    static constexpr int kPageSize = 30;

    FeedLoader(std::shared_ptr<api::RuvexApiClient> client, QString userId, PostReadContext context,
               FeedLoaderHooks hooks);
    ~FeedLoader();
    FeedLoader(const FeedLoader&) = delete;
    FeedLoader& operator=(const FeedLoader&) = delete;

    const QList<model::FeedPost>& posts() const { return _posts; }
    model::FeedFilter filter() const { return _filter; }
    const QString& search() const { return _search; }
    qint64 generation() const { return _generation; }
    repository::PaginationStatus pagination() const;
    const PostReadContext& readContext() const { return _context; }

    // The first page again (a new generation); completes when it is processed.
    QCoro::Task<void> refresh();
    // The next page, when there is one and no load runs.
    QCoro::Task<void> loadMore();
    QCoro::Task<void> selectFilter(model::FeedFilter filter);
    QCoro::Task<void> searchFor(QString text);

    // The access rights changed: everything parked or loaded is forgotten and
    // the current list emptied; the caller reloads.
    void forgetAfterPrivacyChange();
    // A realtime "ready": running loads are dropped; true when the feed needs a reload.
    bool afterReconnect();
    // Each filter reloads on its next selection.
    void forgetParked();

    // Replaces the first post with this id; true when one was replaced.
    bool patchFirst(const QString& postId,
                    const std::function<model::FeedPost(const model::FeedPost&)>& change);
    // Replaces every post the predicate picks; how many were replaced.
    int patchWhere(const std::function<bool(const model::FeedPost&)>& pick,
                   const std::function<model::FeedPost(const model::FeedPost&)>& change);
    int removeWhere(const std::function<bool(const model::FeedPost&)>& pick);
    // Replaces every post the predicate picks in the lists parked per filter.
    int patchParked(const std::function<bool(const model::FeedPost&)>& pick,
                    const std::function<model::FeedPost(const model::FeedPost&)>& change);
    // The user's own new post goes first into every list of a filter other
    // than `following` that lacks it, the current one and the parked ones,
    // unless a search is shown; answers whether the current list changed.
    bool insertOwnPost(const model::FeedPost& post);
    std::optional<model::FeedPost> find(const QString& postId) const;

    // Feedback of the kind "post" (value: the author id, or empty when not
    // shown) and "author" (value: the author id), keyed by post id.
    std::map<QString, QString>& notInterestedPosts() { return _notInterestedPosts; }
    std::map<QString, QString>& notInterestedAuthors() { return _notInterestedAuthors; }

    // The restored snapshot of the current filter, shown until the first page answers.
    void restore(QList<model::FeedPost> posts);
    void dispose();

private:
    QCoro::Task<void> load(bool reset);
    QCoro::Task<void> fetch(bool reset, qint64 generation,
                            std::shared_ptr<repository::server::PageProgress> progress);
    QList<model::FeedPost> postsFromPage(const std::vector<model::Json>& items) const;
    void moveGeneration();
    bool active() const;
    qint64 epoch() const;
    void notify() const;
    void plazaChanged() const;

    std::shared_ptr<api::RuvexApiClient> _client;
    QString _userId;
    PostReadContext _context;
    FeedLoaderHooks _hooks;

    model::FeedFilter _filter = model::FeedFilter::recommended;
    QString _search;
    qint64 _generation = 0;
    repository::server::SharedFlights<qint64> _loads;
    QList<model::FeedPost> _posts;
    std::map<model::FeedFilter, QList<model::FeedPost>> _parkedPosts;
    std::map<model::FeedFilter, std::shared_ptr<repository::server::PageProgress>> _parkedProgress;
    QSet<int> _loadedFilters;
    std::map<QString, QString> _notInterestedPosts;
    std::map<QString, QString> _notInterestedAuthors;
    // Shared so that a load under way keeps writing into the record it started with.
    std::shared_ptr<repository::server::PageProgress> _progress =
        std::make_shared<repository::server::PageProgress>();
    bool _disposed = false;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

// The text a failed feed page shows: 400 means the round expired, the rest
// as every other load.
QString feedFailureText(const std::exception_ptr& failure);

}  // namespace corvena::social

// The user directory and the plaza search: searched and suggested users,
// post search, trending terms and the report of a term that led somewhere.
#include <QDebug>

#include "core/api/api_exceptions.h"
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/social/feed_loader.h"
#include "core/social/post_records.h"

namespace corvena::repository::server {

namespace {

constexpr int kSuggestedUsers = 10;
constexpr int kUserSearchPage = 50;
constexpr int kPostSearchPage = 20;

}  // namespace

// Copies a row with its avatar address normalised. With keepFollowing false the follow state
// becomes unknown, which is different from "not following".
model::DirectoryUser ApiSocialRepository::_directoryUser(const model::DirectoryUser& row,
                                                         bool keepFollowing) const {
    return model::DirectoryUser(row.id(), row.handle(), row.displayName(),
                                _normalizedAvatarUrl(row.avatarUrl()),
                                keepFollowing ? row.following() : std::nullopt);
}

QCoro::Task<DirectoryPage> ApiSocialRepository::searchUsers(QString query, std::optional<QString> cursor) {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    // Taken before the request, so that a block made while the search waits can be noticed when it
    // resumes.
    const qint64 epoch = _privacyEpoch;
    const auto client = _client;
    auto searching = client->searchUsers(query.trimmed(), std::move(cursor), kUserSearchPage);
    api::ApiPage<api::ApiDirectoryUser> page = co_await std::move(searching);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Reads a member and therefore has to follow the life check. Results gathered under an older
    // epoch could still show someone who has since been blocked.
    _requirePrivacyEpoch(epoch);
    DirectoryPage result;
    for (const auto& row : page.items) {
        result.items.push_back(_directoryUser(row, true));
    }
    result.nextCursor = std::move(page.nextCursor);
    co_return result;
}

QCoro::Task<std::vector<model::DirectoryUser>> ApiSocialRepository::suggestUsers() {
    _requireActive();
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto loading = client->suggestUsers();
    const std::vector<Json> rows = co_await std::move(loading);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    std::vector<model::DirectoryUser> users;
    for (const Json& row : rows) {
        // The limit counts accepted users, so a row that is not an object uses up no place: 12
        // rows with one such row still give 10 users.
        if (row.is_object() && users.size() < static_cast<std::size_t>(kSuggestedUsers)) {
            users.push_back(_directoryUser(model::DirectoryUser::fromJson(row), true));
        }
    }
    co_return users;
}

QCoro::Task<QList<model::FeedPost>> ApiSocialRepository::searchPosts(QString query) {
    _requireActive();
    const QString trimmed = query.trimmed();
    // A blank query returns here without a request, because the same endpoint also serves the
    // unsearched feed.
    if (trimmed.isEmpty()) {
        co_return QList<model::FeedPost>{};
    }
    const std::weak_ptr<int> life = _life;
    const auto client = _client;
    auto searching = client->posts(kPostSearchPage, std::nullopt, model::FeedFilter::all, trimmed);
    const api::ApiPage<Json> page = co_await std::move(searching);
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // Authors the user turned away are hidden while the plaza recommends.
    QSet<QString> hiddenAuthors;
    // The filter is read after the answer arrives, so the one in force at that moment decides.
    // Posts marked as not interesting are dropped below under every filter; their authors' other
    // posts are dropped just under this one.
    if (_feed->filter() == model::FeedFilter::recommended) {
        for (const auto& [postId, authorId] : _feed->notInterestedAuthors()) {
            hiddenAuthors.insert(authorId);
        }
    }
    QList<model::FeedPost> posts;
    for (const Json& row : page.items) {
        // Parsed before the check because the post and author ids are needed for it. Dropped posts
        // are not replaced, so the list can be shorter than the page.
        model::FeedPost post = social::postFromJson(row, _feed->readContext());
        if (_feed->notInterestedPosts().contains(post.id()) || hiddenAuthors.contains(post.authorId())) {
            continue;
        }
        posts.push_back(std::move(post));
    }
    co_return posts;
}

QCoro::Task<std::vector<Json>> ApiSocialRepository::trendingSearches() {
    _requireActive();
    const auto client = _client;
    auto loading = client->trendingSearches();
    // No life check follows, since after this point the coroutine works on its own list and
    // touches no member.
    std::vector<Json> terms = co_await std::move(loading);
    std::erase_if(terms, [](const Json& term) { return !term.is_object(); });
    co_return terms;
}

QCoro::Task<void> ApiSocialRepository::recordSearchHit(QString term) {
    const QString trimmed = term.trimmed();
    // Counts code points and not UTF-16 units: a single emoji stored as two units counts as 1 and
    // is not reported, while two letters are.
    if (_disposed || trimmed.toUcs4().size() < 2) {
        co_return;
    }
    try {
        auto sending = _client->recordSearchHit(trimmed);
        co_await std::move(sending);
    } catch (const std::exception& failure) {
        // A lost hit only makes the trending list a little less current.
        qDebug().noquote() << "Corvena search hit not recorded:" << failure.what();
    }
}

}  // namespace corvena::repository::server

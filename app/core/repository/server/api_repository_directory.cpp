// The user's relationship lists and the lookup of one user by handle,
// straight from the service: nothing of them is cached.
#include "core/api/guards/repository_guards.h"
#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"

namespace corvena::repository::server {

namespace {

// The page is taken by value so that its rows can be moved out one by one; the cursor is carried
// over unchanged.
DirectoryPage directoryPage(api::ApiPage<api::ApiDirectoryUser> page) {
    DirectoryPage result;
    result.items.reserve(page.items.size());
    for (auto& user : page.items) {
        result.items.emplace_back(std::move(user));
    }
    result.nextCursor = std::move(page.nextCursor);
    return result;
}

}  // namespace

QCoro::Task<DirectoryPage> ApiSocialRepository::relations(model::RelationshipList list,
                                                          std::optional<QString> userId,
                                                          std::optional<QString> cursor) {
    _requireActive();
    auto reading = _client->relations(list, std::move(userId), std::move(cursor));
    // No member is touched after the await, so unlike lookupUser this needs no life check.
    co_return directoryPage(co_await std::move(reading));
}

QCoro::Task<DirectoryPage> ApiSocialRepository::lookupUser(QString handle) {
    _requireActive();
    // Copied into the coroutine frame before suspending, so that the code after the await can test
    // for destruction without reading a member.
    const std::weak_ptr<int> life = _life;
    const qint64 epoch = _privacyEpoch;
    const auto client = _client;
    auto looking = client->lookupUser(std::move(handle));
    api::ApiPage<api::ApiDirectoryUser> page = co_await std::move(looking);
    // This has to come before the epoch check, which is a member call and needs a living object.
    if (life.expired()) {
        throw StateException(guard_text::kDisposed);
    }
    // The epoch handed over is the one read before the request, not the current one.
    _requirePrivacyEpoch(epoch);
    DirectoryPage result;
    for (const auto& row : page.items) {
        result.items.push_back(_directoryUser(row, false));
    }
    co_return result;
}

}  // namespace corvena::repository::server

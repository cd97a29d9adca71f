/*
 * Gives views a narrow way into the session by forwarding their calls to RootState, and builds the
 * factory for API clients. The scope holds only a reference to the root, which must outlive it. A
 * view typically creates a client, builds a repository around it, and then either hands that to
 * replaceRepository or ends it with discard.
 */
#include "core/session/connection_scope.h"

#include "core/api/media/development_storage.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_repository.h"
#include "core/session/root_state.h"

namespace corvena::session {

ApiClientFactory localApiClientFactory(api::ApiClientOptions options) {
    // Read once: a bad CA file stops the app at start, not at the first download.
    auto transfers = api::developmentMediaTransfers(options.config);
    // The factory owns its options and transfers, so it can be called repeatedly after this
    // function returns. The move comes after the transfers have been read from the same options.
    return [options = std::move(options), transfers = std::move(transfers)](
               const QString& baseUrl, std::optional<QString> accessToken) {
        auto client = api::RuvexApiClient::create(std::move(accessToken), baseUrl, options);
        if (transfers) {
            client->configureMediaTransfers(*transfers);
        }
        return client;
    };
}

ConnectionScope::ConnectionScope(RootState& root, QObject* parent) : QObject(parent), _root(root) {}

SessionVault& ConnectionScope::vault() const {
    return _root.vault();
}

PreferencesStore& ConnectionScope::preferences() const {
    return _root.preferences();
}

const AppConfig& ConnectionScope::config() const {
    return _root.config();
}

const ApiClientFactory& ConnectionScope::apiClientFactory() const {
    return _root.apiClientFactory();
}

std::unique_ptr<repository::server::ApiSocialRepository> ConnectionScope::createServerRepository(
    std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user) const {
    return _root.serverRepositoryFactory()(std::move(client), std::move(user));
}

void ConnectionScope::discard(std::unique_ptr<repository::SocialRepository> repository) {
    RootState::disposeNow(std::move(repository));
}

std::shared_ptr<api::RuvexApiClient> ConnectionScope::createApiClient(
    const QString& baseUrl, std::optional<QString> accessToken) const {
    return _root.apiClientFactory()(baseUrl, std::move(accessToken));
}

// The root's coroutine takes the account by value, so the reference need not outlive this call.
// Passing false selects the path that checks with the server first.
QCoro::Task<void> ConnectionScope::switchAccount(const SavedAccount& account) const {
    return _root.switchAccount(account, false);
}

QCoro::Task<std::optional<QString>> ConnectionScope::replaceRepository(
    std::unique_ptr<repository::SocialRepository> next) const {
    return _root.replaceRepository(std::move(next));
}

}  // namespace corvena::session

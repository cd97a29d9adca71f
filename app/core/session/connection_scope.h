#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_client.h"

namespace corvena {
class AppConfig;
class PreferencesStore;
}  // namespace corvena
namespace corvena::repository {
class SocialRepository;
}
namespace corvena::repository::server {
class ApiSocialRepository;
}

namespace corvena::session {

class RootState;
class SavedAccount;
class SessionVault;

// Makes the API client of one account (or of none). The caller owns it and
// closes it, or hands it to a repository.
using ApiClientFactory = std::function<std::shared_ptr<api::RuvexApiClient>(
    const QString& baseUrl, std::optional<QString> accessToken)>;

// The app's factory: every client with the app's options and realtime on.
ApiClientFactory localApiClientFactory(api::ApiClientOptions options);

// What the views below the root reach of the session: the saved accounts,
// the preferences, the client factory and the root's two swaps. The welcome,
// login and accounts views get it from the window's scope.
class ConnectionScope : public QObject {
    Q_OBJECT

public:
    explicit ConnectionScope(RootState& root, QObject* parent = nullptr);

    SessionVault& vault() const;
    PreferencesStore& preferences() const;
    const AppConfig& config() const;
    const ApiClientFactory& apiClientFactory() const;
    std::shared_ptr<api::RuvexApiClient> createApiClient(
        const QString& baseUrl, std::optional<QString> accessToken = std::nullopt) const;
    // The signed-in repository of a new sign-in, with the app's options.
    std::unique_ptr<repository::server::ApiSocialRepository> createServerRepository(
        std::shared_ptr<api::RuvexApiClient> client, api::ApiUser user) const;
    // Ends a repository a view built and did not hand over.
    static void discard(std::unique_ptr<repository::SocialRepository> repository);
    // An explicit switch to a saved account (checked with the server first).
    QCoro::Task<void> switchAccount(const SavedAccount& account) const;
    // Installs a repository a view built (or signs out with none); a notice
    // for the user when something could not be completed.
    QCoro::Task<std::optional<QString>> replaceRepository(
        std::unique_ptr<repository::SocialRepository> next) const;

private:
    RootState& _root;
};

}  // namespace corvena::session

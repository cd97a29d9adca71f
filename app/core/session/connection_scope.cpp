#include "core/session/connection_scope.h"

namespace corvena::session {

ApiClientFactory localApiClientFactory(api::ApiClientOptions options) {
    return [options = std::move(options)](const QString& baseUrl, std::optional<QString> accessToken) {
        return api::RuvexApiClient::create(std::move(accessToken), baseUrl, options);
    };
}

}  // namespace corvena::session

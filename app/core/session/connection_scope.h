#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_client.h"

namespace corvena::session {

// Makes the API client of one account (or of none). The caller owns it and
// closes it, or hands it to a repository.
using ApiClientFactory = std::function<std::shared_ptr<api::RuvexApiClient>(
    const QString& baseUrl, std::optional<QString> accessToken)>;

// The app's factory: every client with the app's options and realtime on.
ApiClientFactory localApiClientFactory(api::ApiClientOptions options);

}  // namespace corvena::session

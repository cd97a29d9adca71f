#include "core/social/notification_repository.h"

#include "core/base/service_unavailable.h"

namespace corvena::social {

namespace {
constexpr const char* kName = "ApiNotificationRepository";
}

ApiNotificationRepository::ApiNotificationRepository(std::weak_ptr<api::RuvexApiClient> client,
                                                     PreferencesStore& preferences, QString storageKey,
                                                     QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _preferences(preferences),
      _storageKey(std::move(storageKey)) {}

QCoro::Task<void> ApiNotificationRepository::refresh(std::optional<bool>) {
    throw ServiceUnavailableException(kName, "refresh");
    co_return;
}

QCoro::Task<void> ApiNotificationRepository::loadMore() {
    throw ServiceUnavailableException(kName, "loadMore");
    co_return;
}

QCoro::Task<void> ApiNotificationRepository::read(QStringList) {
    throw ServiceUnavailableException(kName, "read");
    co_return;
}

QCoro::Task<void> ApiNotificationRepository::refreshState() {
    if (_disposed) {
        throw StateException("Notification repository disposed");
    }
    throw ServiceUnavailableException(kName, "refreshState");
    co_return;
}

void ApiNotificationRepository::invalidate(bool) {
    throw ServiceUnavailableException(kName, "invalidate");
}

void ApiNotificationRepository::dispose() {
    _disposed = true;
}

}  // namespace corvena::social

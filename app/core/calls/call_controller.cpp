#include "core/calls/call_controller.h"

#include "core/base/service_unavailable.h"

namespace corvena::calls {

CallController::CallController(std::weak_ptr<api::RuvexApiClient> client, QString userId,
                               PreferencesStore& preferences, QObject* parent)
    : QObject(parent), _client(std::move(client)), _userId(std::move(userId)), _preferences(preferences) {}

void CallController::signal() {
    throw ServiceUnavailableException("CallController", "signal");
}

void CallController::dispose() {
    _disposed = true;
}

}  // namespace corvena::calls

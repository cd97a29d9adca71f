/*
 * Lets a sign-in through unless its account's deletion is pending; then the presenter's answer
 * decides.
 */
#include "ui/me/account_access_gate.h"

#include "core/api/api_client.h"

namespace corvena::ui {

QCoro::Task<bool> ensureAccountAccess(std::shared_ptr<api::RuvexApiClient> client,
                                      PendingDeletionPresenter present) {
    const json::Json status = co_await client->accountDeletionStatus();
    // Only a JSON true counts as pending; a missing key or a value of another type passes.
    if (!status.is_object() || status.value("pending", json::Json()) != true) {
        co_return true;
    }
    if (!present) {
        co_return false;
    }
    const std::optional<bool> choice = co_await present(status);
    co_return choice.value_or(false);
}

}  // namespace corvena::ui

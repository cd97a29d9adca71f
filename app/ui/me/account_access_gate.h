#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/base/json_reader.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// Shows the pending-deletion view for a status over the current page and
// answers what the user chose: true to go on, false to leave, none when the
// view closed without a choice or could not be shown (the page is gone).
using PendingDeletionPresenter = std::function<QCoro::Task<std::optional<bool>>(json::Json status)>;

// The gate a new sign-in passes before its session is kept: true when the
// account may be used. A pending deletion is shown for the user to withdraw
// or leave. Reading the status may fail; that reaches the caller.
QCoro::Task<bool> ensureAccountAccess(std::shared_ptr<api::RuvexApiClient> client,
                                      PendingDeletionPresenter present);

}  // namespace corvena::ui

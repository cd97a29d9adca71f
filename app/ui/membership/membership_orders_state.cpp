/*
 * Loads the account's orders page by page and mirrors them into a row model. A fetch appends to
 * the raw orders, and the rows are then rebuilt from them in the same order, so a row number is
 * also an index into the orders. Opening a row waits for the supplied action and then merges a
 * fresh reading of that order. Fetching and opening each have their own flag that turns away a
 * second start, and both test a QPointer after waiting because the page may have closed.
 */
#include "ui/membership/membership_orders_state.h"

#include <algorithm>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/payments/membership_orders.h"
#include "core/payments/membership_prices.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

using payments::Json;
using payments::member;
using payments::memberText;
using payments::valueText;

namespace {}  // namespace

MembershipOrdersState::MembershipOrdersState(std::shared_ptr<api::RuvexApiClient> client, OpenAction open,
                                             AppNotice* notice, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _open(std::move(open)),
      _notice(notice),
      _rows({"orderId", "title", "subtitle", "amount"}) {
    fetchLater(true);
}

MembershipOrdersState::~MembershipOrdersState() {
    QObject::disconnect(_lifecycle);
}

// Dropping the earlier connection first keeps a second call from causing two reloads per return to
// the foreground.
void MembershipOrdersState::followLifecycle(AppLifecycle& lifecycle) {
    QObject::disconnect(_lifecycle);
    _lifecycle = connect(&lifecycle, &AppLifecycle::stateChanged, this,
                         [this](AppLifecycle::State state) { setLifecycleState(state); });
}

void MembershipOrdersState::setLifecycleState(AppLifecycle::State state) {
    // While a row is open the list is left alone; that order is read again anyway when the open
    // action ends.
    if (state == AppLifecycle::State::resumed && !_opening) {
        fetchLater(true);
    }
}

void MembershipOrdersState::fetchLater(bool reset) {
    detachQuietly(this, fetch(reset), "membership orders");
}

void MembershipOrdersState::showRows() {
    QList<QVariantMap> rows;
    for (const Json& order : _orders) {
        const Json& name = member(order, "displayName");
        rows.append(
            {{QStringLiteral("orderId"), valueText(member(order, "id"))},
             {QStringLiteral("title"), name.is_null() ? valueText(member(order, "tierId")) : valueText(name)},
             {QStringLiteral("subtitle"), payments::membershipOrderStatusName(member(order, "status")) +
                                              QStringLiteral(" · ") +
                                              payments::membershipOrderTime(member(order, "createdAt"))},
             {QStringLiteral("amount"), payments::membershipOrderAmount(order)}});
    }
    _rows.setRows(rows);
    emit changed();
}

OwnedTask<void> MembershipOrdersState::fetch(bool reset) {
    // A call during a running fetch is dropped, not queued. Without a cursor there is no further
    // page, so only a reset may go on.
    if (_loading || (!reset && !_nextCursor)) {
        co_return;
    }
    QPointer<MembershipOrdersState> self(this);
    _loading = true;
    _error.clear();
    emit changed();
    try {
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        const std::optional<QString> cursor = reset ? std::nullopt : _nextCursor;
        auto request = client->membershipOrderPage(cursor);
        const Json page = co_await std::move(request);
        if (!self) {
            co_return;
        }
        const Json& list = member(page, "orders");
        if (!list.is_array()) {
            throw std::runtime_error("malformed order page");
        }
        // The old rows are cleared only once a well-formed page has arrived, so a failed reload
        // keeps them on show.
        if (reset) {
            _orders.clear();
        }
        for (const Json& order : list) {
            if (!order.is_object()) {
                continue;
            }
            const QString id = valueText(member(order, "id"));
            // Pages can overlap when orders are added between two requests: with A and B held, a
            // page of B and C leaves A, B, C. The copy already held is kept.
            const bool known = std::any_of(_orders.begin(), _orders.end(), [&id](const Json& row) {
                return valueText(member(row, "id")) == id;
            });
            if (!known) {
                _orders.push_back(order);
            }
        }
        _nextCursor = memberText(page, "nextCursor");
    } catch (...) {
        if (!self) {
            co_return;
        }
        // The cursor is untouched on failure, so a retry with rows present asks for the same page
        // again.
        _error = api::failureMessage(std::current_exception(), QStringLiteral("订单加载失败，请重试"));
    }
    _loading = false;
    showRows();
}

void MembershipOrdersState::open(int row) {
    detachQuietly(this, openTask(row), "membership order");
}

OwnedTask<void> MembershipOrdersState::openTask(int row) {
    if (_opening || row < 0 || row >= int(_orders.size()) || !_open) {
        co_return;
    }
    QPointer<MembershipOrdersState> self(this);
    // A copy, because a reload may replace the list while the action runs.
    const Json order = _orders[std::size_t(row)];
    const QString id = valueText(member(order, "id"));
    _opening = true;
    emit changed();
    try {
        auto action = _open(order);
        co_await std::move(action);
        if (!self) {
            co_return;
        }
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        auto request = client->membershipOrder(id);
        const Json fresh = co_await std::move(request);
        if (!self) {
            co_return;
        }
        // The order is looked up by id since its position may have changed meanwhile. The merge
        // overwrites the fields in the fresh answer and keeps the others; an order no longer
        // listed is not added back.
        for (Json& known : _orders) {
            if (valueText(member(known, "id")) == id) {
                known.update(fresh);
            }
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        if (_notice) {
            _notice->show(
                api::failureMessage(std::current_exception(), QStringLiteral("订单更新失败，请刷新确认")));
        }
    }
    _opening = false;
    showRows();
}

}  // namespace corvena::ui

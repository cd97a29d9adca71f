/*
 * Loads a wallet ledger page by page and turns it into rows for QML. The constructor, loadMore,
 * pullRefresh and retry all go through start, which detaches the coroutine fetch; fetch merges the
 * answer into _items and show rebuilds the row model from them. _nextCursor carries the position
 * from one page to the next, and _loading lets one fetch run at a time.
 */
#include "ui/coins/advertising_ledger_state.h"

#include <QPointer>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/payments/advertising_forms.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

using payments::Json;

AdvertisingLedgerState::AdvertisingLedgerState(std::shared_ptr<api::RuvexApiClient> client, QObject* parent)
    : QObject(parent), _client(std::move(client)), _rows({"title", "time", "amount", "debit"}) {
    start(true);
}

AdvertisingLedgerState::~AdvertisingLedgerState() {
    // The QPointer in fetch clears only in the QObject destructor, so this flag covers the time
    // before that.
    _closing = true;
}

void AdvertisingLedgerState::start(bool startOver) {
    detachQuietly(this, fetch(startOver), "advertising ledger load");
}

OwnedTask<void> AdvertisingLedgerState::fetch(bool startOver) {
    // A call during a running load is dropped, not queued.
    if (_loading) {
        co_return;
    }
    QPointer<AdvertisingLedgerState> self(this);
    _loading = true;
    _error.clear();
    emit changed();
    try {
        const std::optional<QString> cursor = startOver ? std::nullopt : _nextCursor;
        // The coroutine holds its own share of the client, which may have to outlive this object
        // during the wait.
        auto client = _client;
        auto request = client->advertisingLedger(cursor);
        const Json page = co_await std::move(request);
        if (!self || _closing) {
            co_return;
        }
        const Json& items = payments::member(page, "items");
        if (!items.is_array()) {
            throw std::runtime_error("ledger items missing");
        }
        const auto next = payments::memberText(page, "nextCursor");
        std::set<QString> used = startOver ? std::set<QString>{} : _usedCursors;
        if (cursor) {
            used.insert(*cursor);
        }
        // Checked before anything is changed: if cursor "b" answers with next "b", the held rows
        // and _nextCursor stay as they were.
        if (next && used.contains(*next)) {
            throw std::runtime_error("ledger cursor repeats");
        }
        if (startOver) {
            _items.clear();
            _ids.clear();
        }
        for (const Json& item : items) {
            if (!item.is_object()) {
                continue;
            }
            const Json& id = payments::member(item, "id");
            // A row without an id cannot be compared, so it is kept.
            if (!id.is_null() && !_ids.insert(payments::valueText(id).toStdString()).second) {
                continue;
            }
            _items.push_back(item);
        }
        _usedCursors = std::move(used);
        _nextCursor = next;
    } catch (const api::ApiException& error) {
        if (self && !_closing) {
            _error = error.message();
        }
    } catch (...) {
        if (self && !_closing) {
            _error = QStringLiteral("账单加载失败");
        }
    }
    if (self && !_closing) {
        _loading = false;
        show();
    }
}

void AdvertisingLedgerState::show() {
    QList<QVariantMap> rows;
    for (const Json& entry : _items) {
        const QString amount = payments::advertisingLedgerAmount(entry);
        rows.append(
            {{QStringLiteral("title"), payments::advertisingLedgerTitle(payments::member(entry, "kind"))},
             {QStringLiteral("time"), payments::advertisingLedgerTime(payments::member(entry, "createdAt"))},
             {QStringLiteral("amount"), amount},
             {QStringLiteral("debit"), amount.startsWith(QLatin1Char('-'))}});
    }
    _rows.setRows(rows);
    emit changed();
}

}  // namespace corvena::ui

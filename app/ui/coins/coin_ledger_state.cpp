/*
 * Pages through an account's coin ledger into a list model and runs the sheet that a boost order
 * entry opens. The state starts from rows handed to it, then load() fetches a page by cursor,
 * checks it, drops repeats and replaces or extends the model. Opening a boost entry fetches its
 * order, publishes the sheet and suspends until closeSheet() or the destructor settles the shared
 * result; an answer of true goes on to the post. Loading and opening each have their own busy
 * flag, so one does not block the other. Without a client, the initial rows stay as they are.
 */
#include "ui/coins/coin_ledger_state.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>

#include "core/api/api_client.h"
#include "core/base/errors.h"
#include "core/base/iso_time.h"
#include "core/payments/json_text.h"
#include "ui/kit/date_text.h"

namespace corvena::ui {

namespace {

bool isBoostKind(const json::Json& entry) {
    const auto kind = payments::memberText(entry, "kind");
    return kind == QStringLiteral("post_boost_purchase") || kind == QStringLiteral("post_boost_refund");
}

// Gives no id for anything but a string or an integer, and withoutRepeats() then keeps such an
// entry because it has nothing to compare.
std::optional<QString> idOf(const json::Json& entry) {
    const auto& id = payments::member(entry, "id");
    if (id.is_string() || id.is_number_integer()) {
        return payments::valueText(id);
    }
    return std::nullopt;
}

// Leaves out the entries whose id is already among `shown` (or earlier in the page).
std::vector<json::Json> withoutRepeats(std::vector<json::Json> page, const std::vector<json::Json>& shown) {
    std::set<QString> ids;
    for (const auto& entry : shown) {
        if (const auto id = idOf(entry)) {
            ids.insert(*id);
        }
    }
    std::vector<json::Json> kept;
    for (auto& entry : page) {
        const auto id = idOf(entry);
        // The insert both tests and records the id, so repeats within the page go too. With 7 and
        // 8 shown, a page of 8, 9, 9 leaves a single 9.
        if (id && !ids.insert(*id).second) {
            continue;
        }
        kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace

int CoinLedgerRows::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant CoinLedgerRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const json::Json& entry = _entries[static_cast<std::size_t>(index.row())];
    switch (role) {
        case EntryRole:
            // The round trip through JSON text turns the entry into Qt variants, whose members a
            // QML delegate can read by name.
            return QJsonDocument::fromJson(QByteArray::fromStdString(entry.dump())).toVariant();
        case BoostRole:
            return _tappable && isBoostKind(entry);
        default:
            return {};
    }
}

QHash<int, QByteArray> CoinLedgerRows::roleNames() const {
    return {{EntryRole, "entry"}, {BoostRole, "boost"}};
}

void CoinLedgerRows::reset(std::vector<json::Json> entries) {
    beginResetModel();
    _entries = std::move(entries);
    endResetModel();
}

void CoinLedgerRows::append(std::vector<json::Json> entries) {
    // An empty page must stop here, since the last row would come before the first, which
    // beginInsertRows() does not allow. With 20 rows shown and 10 new ones, the range is 20 to 29.
    if (entries.empty()) {
        return;
    }
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
    for (auto& entry : entries) {
        _entries.push_back(std::move(entry));
    }
    endInsertRows();
}

// Emits no dataChanged, so rows already on view would not update their boost role; the constructor
// therefore calls it before filling the model.
void CoinLedgerRows::setTappable(bool tappable) {
    _tappable = tappable;
}

CoinLedgerState::CoinLedgerState(std::vector<Json> initialRows, Services services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    std::vector<Json> objects;
    for (auto& row : initialRows) {
        // Initial rows that are not objects are skipped one by one, whereas load() rejects a whole
        // page for one such entry.
        if (row.is_object()) {
            objects.push_back(std::move(row));
        }
    }
    // The same two services that openBoostEntry() requires, so a row is not marked as a boost when
    // tapping it would do nothing.
    _rows.setTappable(_services.client && _services.openPost);
    _rows.reset(std::move(objects));
}

CoinLedgerState::~CoinLedgerState() {
    // Ends a wait still pending in openBoostEntry() with false, so that the coroutine is not left
    // suspended and opens no post.
    if (_sheetClosed) {
        std::exchange(_sheetClosed, nullptr)->setValue(false);
    }
}

QString CoinLedgerState::endText() const {
    return _rows.rowCount() > 0 ? QStringLiteral("已显示全部记录") : QStringLiteral("暂无金币流水");
}

void CoinLedgerState::start() {
    if (_services.client) {
        load(true);
    }
}

void CoinLedgerState::refresh() {
    load(true);
}

void CoinLedgerState::loadMore() {
    load(false);
}

void CoinLedgerState::retry() {
    // With rows and a cursor, the failed page is asked for again. Otherwise it starts over,
    // because a load without a cursor requests the first page anyway.
    load(_rows.rowCount() == 0 || !_nextCursor);
}

OwnedTask<void> CoinLedgerState::load(bool reset) {
    // One load runs at a time: a call made meanwhile, even a refresh, is dropped and not queued.
    if (_loading || !_services.client) {
        co_return;
    }
    // The object may be destroyed while the request is awaited, so self is checked before members
    // are touched again.
    const QPointer<CoinLedgerState> self(this);
    _loading = true;
    _errorText.clear();
    emit changed();
    const std::optional<QString> cursor = reset ? std::nullopt : _nextCursor;
    try {
        auto request = _services.client->coinHistory(cursor);
        const Json page = co_await std::move(request);
        if (!self) {
            co_return;
        }
        const Json& items = payments::member(page, "items");
        const Json& next = payments::member(page, "nextCursor");
        // The page is checked in full before the rows or the cursor change, so a malformed one
        // leaves the list as it was and only sets the error text. A null cursor marks the last
        // page.
        if (!items.is_array() || !(next.is_null() || next.is_string())) {
            throw FormatException("the ledger page is malformed");
        }
        std::vector<Json> entries;
        for (const auto& item : items) {
            if (!item.is_object()) {
                throw FormatException("a ledger entry is not an object");
            }
            entries.push_back(item);
        }
        std::optional<QString> nextCursor;
        if (next.is_string()) {
            nextCursor = QString::fromStdString(next.get<std::string>());
        }
        if (reset) {
            // A fresh start may rightly receive the same cursors again, so those seen earlier must
            // not end the new list.
            _cursorsSeen.clear();
            _rows.reset(withoutRepeats(std::move(entries), {}));
        } else {
            _rows.append(withoutRepeats(std::move(entries), _rows.entries()));
        }
        // A cursor given before would page round in a circle: the list ends here.
        if (nextCursor && !_cursorsSeen.insert(*nextCursor).second) {
            nextCursor.reset();
        }
        _nextCursor = nextCursor;
    } catch (const std::exception&) {
        if (!self) {
            co_return;
        }
        _errorText = QString::fromUtf8(kLoadFailed);
    }
    _loading = false;
    emit changed();
}

void CoinLedgerState::openBoost(int row) {
    openBoostEntry(row);
}

// Any other code, and a value that is not a string, reads as a completed payment.
QString CoinLedgerState::boostStatus(const Json& status) {
    const QString code = status.is_string() ? QString::fromStdString(status.get<std::string>()) : QString();
    if (code == u"active")
        return QStringLiteral("加热中");
    if (code == u"paused")
        return QStringLiteral("已暂停");
    if (code == u"expired")
        return QStringLiteral("已到期");
    if (code == u"stopped")
        return QStringLiteral("已停止");
    if (code == u"refunded")
        return QStringLiteral("已退款");
    return QStringLiteral("支付完成");
}

QString CoinLedgerState::sheetTime(const Json& value) {
    if (!value.is_string()) {
        return QStringLiteral("—");
    }
    const auto time = IsoTime::parse(value.get<std::string>());
    if (!time) {
        return QStringLiteral("—");
    }
    return slashedDateTime(time->toLocal());
}

QVariantMap CoinLedgerState::sheetOf(const Json& order, const QString& referenceId) const {
    QVariantList lines;
    const auto line = [&lines](const char* label, const QString& value) {
        lines.push_back(QVariantMap{{QStringLiteral("label"), QString::fromUtf8(label)},
                                    {QStringLiteral("value"), value}});
    };
    line("购买套餐", payments::valueText(payments::member(order, "tierName")) + QStringLiteral(" · ") +
                         payments::valueText(payments::member(order, "days")) + QStringLiteral(" 天"));
    line("支付状态", boostStatus(payments::member(order, "effectiveStatus")));
    line("购买时间", sheetTime(payments::member(order, "createdAt")));
    line("购买时预计到期", sheetTime(payments::member(order, "expiresAt")));
    const Json& current = payments::member(order, "currentExpiresAt");
    // This line appears only when the order carries a current expiry, next to the one expected at
    // purchase.
    if (!current.is_null()) {
        line("本周期当前到期", sheetTime(current));
    }
    return {{QStringLiteral("title"), QStringLiteral("加热订单")},
            {QStringLiteral("coins"),
             payments::valueText(payments::member(order, "coins")) + QStringLiteral(" 金币")},
            {QStringLiteral("lines"), lines},
            {QStringLiteral("order"), QStringLiteral("订单 ") + referenceId}};
}

void CoinLedgerState::closeSheet(bool viewPost) {
    _sheet.clear();
    emit changed();
    if (_sheetClosed) {
        // The member is emptied before the result is set, so a second close finds nothing left to
        // settle.
        std::exchange(_sheetClosed, nullptr)->setValue(viewPost);
    }
}

OwnedTask<void> CoinLedgerState::openBoostEntry(int row) {
    // The opening flag stays set while the sheet is shown and until the post has opened, so
    // further taps are ignored and one sheet's result cannot replace another's.
    if (!_services.client || !_services.openPost || _opening || row < 0 || row >= _rows.rowCount()) {
        co_return;
    }
    const Json entry = _rows.entries()[static_cast<std::size_t>(row)];
    if (!isBoostKind(entry)) {
        co_return;
    }
    const QString referenceId = payments::memberText(entry, "referenceId").value_or(QString());
    if (referenceId.isEmpty()) {
        co_return;
    }
    const QPointer<CoinLedgerState> self(this);
    _opening = true;
    emit changed();
    try {
        auto fetching = _services.client->postBoostOrder(referenceId);
        const Json order = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        _sheet = sheetOf(order, referenceId);
        // Created before changed() is emitted, so that a close made in response already has a
        // result to settle.
        _sheetClosed = std::make_shared<api::AsyncResult<bool>>();
        emit changed();
        auto waiting = api::AsyncResult<bool>::wait(_sheetClosed);
        const bool viewPost = co_await waiting;
        if (!self) {
            co_return;
        }
        if (viewPost) {
            auto opening = _services.openPost(payments::valueText(payments::member(order, "postId")));
            co_await std::move(opening);
        }
    } catch (const std::exception&) {
        // A failure to open the post ends here as well, with the same notice as a failed order
        // request.
        if (self && _services.notify) {
            _services.notify(QString::fromUtf8(kBoostUnavailable));
        }
    }
    if (self) {
        _opening = false;
        emit changed();
    }
}

}  // namespace corvena::ui

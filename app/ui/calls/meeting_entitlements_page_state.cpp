/*
 * Keeps the server's last entitlement answer for one meeting in `_data` and derives the page's
 * texts, fractions and prices from it on demand. A load replaces `_data`, rebuilds the option rows
 * and emits `changed`; loads start at construction, from a timer, on refresh, and after a
 * successful purchase or a recharge. Seats and video hours are bought through the shared
 * `purchase` step, which sets the busy flag and leaves it set, so its caller must clear it after
 * reloading. The coroutines keep a weak copy of `_alive` and touch no member after a wait once it
 * has expired.
 */
#include "ui/calls/meeting_entitlements_page_state.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/records/client_records.h"
#include "core/base/checked_count.h"
#include "core/model/record_fields.h"
#include "ui/kit/owner_waits.h"
#include "ui/kit/quiet_task.h"
#include "ui/me/membership_summary.h"

namespace corvena::ui {

namespace {

// An absent answer, a non-object, a missing key and a JSON null all give a null pointer, so
// callers need one test. The pointer leads into `data` itself: take it again after any wait,
// because a load may have replaced `_data` meanwhile.
const api::Json* member(const std::optional<api::Json>& data, const char* key) {
    if (!data || !data->is_object()) {
        return nullptr;
    }
    const auto found = data->find(key);
    return found != data->end() && !found->is_null() ? &*found : nullptr;
}

// Booleans, arrays and objects give the fallback, as does a null pointer. An empty string is
// returned as it is, so callers that want a default for it, such as `tierName`, test for that
// themselves.
QString textOf(const api::Json* value, const QString& fallback) {
    if (value == nullptr) {
        return fallback;
    }
    if (value->is_string()) {
        return QString::fromStdString(value->get<std::string>());
    }
    if (value->is_number_integer()) {
        return QString::fromStdString(value->dump());  // exact also past 2^63
    }
    // Fractions use Qt's default of six significant digits: 12.5 stays "12.5", while 1234567.5
    // becomes "1.23457e+06".
    if (value->is_number()) {
        return QString::number(value->get<double>());
    }
    return fallback;
}

// Whether the server's refusal leaves the purchase undecided: no answer, or a server fault.
bool undecided(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& refused) {
        // The result decides whether `purchase` keeps its key. A 409 is a definite refusal, so the
        // key is dropped; after a 503 the purchase may have gone through, so the key is kept for
        // the next try.
        return refused.statusCode() >= 500;
    } catch (const api::ApiTransportException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Rethrowing is how the stored exception gets its type back, which `purchaseFailure` then examines
// with `dynamic_cast`. Anything not derived from `std::exception` has no text to show and gets the
// fixed wording.
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return MeetingEntitlementsPageState::purchaseFailure(error);
    } catch (...) {
        return QStringLiteral("购买失败（unknown）：");
    }
}

}  // namespace

// --- Options -------------------------------------------------------------------------------

QVariant CapacityOptionsModel::data(const QModelIndex& index, int role) const {
    const CapacityOptionRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case SizeRole:
            return row->key;
        case LabelRole:
            return row->label;
        case CostRole:
            return row->cost;
        case SelectedRole:
            return row->selected;
        default:
            return {};
    }
}

// QML delegates read a row by these names. The row's `key` is exposed as `size`, the same number
// that `select` takes.
QHash<int, QByteArray> CapacityOptionsModel::roleNames() const {
    return {{SizeRole, "size"}, {LabelRole, "label"}, {CostRole, "cost"}, {SelectedRole, "selected"}};
}

// --- Page ----------------------------------------------------------------------------------

MeetingEntitlementsPageState::MeetingEntitlementsPageState(MeetingEntitlementsServices services,
                                                           QObject* parent)
    : LoadingPageState(parent), _services(std::move(services)) {
    // Both services are dereferenced without a test, the timers just below and the clock in
    // `purchase`, so the defaults have to be in place first.
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
    if (!_services.clock) {
        _services.clock = Clock::system();
    }
    // Polls are silent: a failed one changes neither the data nor the error on show. A tick that
    // arrives while a load is running returns at once.
    _timer = _services.timers->start(
        kPoll, true, [this] { detachQuietly(this, load(true), "meeting entitlements poll"); });
    detachQuietly(this, load(false), "meeting entitlements load");
}

MeetingEntitlementsPageState::~MeetingEntitlementsPageState() = default;

// Anything but a JSON number counts as 0, even a numeric string such as "5", so the sums and
// fractions below need no tests of their own.
double MeetingEntitlementsPageState::number(const char* key) const {
    const api::Json* value = member(_data, key);
    return value != nullptr && value->is_number() ? value->get<double>() : 0;
}

QString MeetingEntitlementsPageState::minutes(double seconds) {
    const api::Json value = seconds;
    return quotaMinutes(&value);
}

QString MeetingEntitlementsPageState::purchaseFailure(const std::exception& error) {
    if (const auto* refused = dynamic_cast<const api::ApiException*>(&error)) {
        return QStringLiteral("购买失败（HTTP ") + QString::number(refused->statusCode()) +
               QStringLiteral("）：") + refused->message();
    }
    // The text of `typeid(...).name()` differs between compilers and may be mangled, so the
    // transport failure gets a fixed, readable name. Other types show whatever the compiler
    // supplies.
    QString type = QString::fromLatin1(typeid(error).name());
    if (dynamic_cast<const api::ApiTransportException*>(&error) != nullptr) {
        type = QStringLiteral("ApiTransportException");
    }
    return QStringLiteral("购买失败（") + type + QStringLiteral("）：") + QString::fromUtf8(error.what());
}

QString MeetingEntitlementsPageState::participants() const {
    return QString::number(static_cast<qint64>(number("participantCount"))) + QStringLiteral(" / ") +
           QString::number(static_cast<qint64>(number("maxParticipants"))) + QStringLiteral(" 人");
}

// With 10 of 25 people the fill is 0.4. A count above the limit is held at 1.0, and a missing or
// zero limit gives 0 instead of a division by zero.
qreal MeetingEntitlementsPageState::participantFill() const {
    const double limit = number("maxParticipants");
    return limit > 0 ? std::clamp(number("participantCount") / limit, 0.0, 1.0) : 0.0;
}

QString MeetingEntitlementsPageState::tierName() const {
    const QString name = textOf(member(_data, "tierName"), QString());
    return name.isEmpty() ? QStringLiteral("会员") : name;
}

// The presence of a numeric price is the signal, not its size: a price of 0 still offers the
// purchase.
bool MeetingEntitlementsPageState::videoPurchaseOffered() const {
    const api::Json* value = member(_data, "videoPerPersonCoins");
    return value != nullptr && value->is_number();
}

QString MeetingEntitlementsPageState::remaining() const {
    // Only the JSON value `true` matches here. A number 1 or a string "true" is of another JSON
    // type, compares unequal and leaves the quota limited.
    if (const api::Json* unlimited = member(_data, "videoQuotaUnlimited"); unlimited && *unlimited == true) {
        return QStringLiteral("不限时长（定制）");
    }
    return QStringLiteral("剩余 ") + minutes(number("remainingSeconds"));
}

bool MeetingEntitlementsPageState::remainingLeft() const {
    const api::Json* unlimited = member(_data, "videoQuotaUnlimited");
    return (unlimited && *unlimited == true) || number("remainingSeconds") > 0;
}

// The total is included plus purchased time: 3600 and 1800 seconds with 2700 used give 0.5. Use
// beyond the total is held at 1.0, and an unlimited quota keeps the bar empty.
qreal MeetingEntitlementsPageState::usedFraction() const {
    if (const api::Json* unlimited = member(_data, "videoQuotaUnlimited"); unlimited && *unlimited == true) {
        return 0;
    }
    const double total = number("includedSeconds") + number("purchasedSeconds");
    return total > 0 ? std::clamp(number("usedSeconds") / total, 0.0, 1.0) : 0.0;
}

QString MeetingEntitlementsPageState::used() const {
    const QString spent = QStringLiteral("已用 ") + minutes(number("usedSeconds"));
    if (const api::Json* unlimited = member(_data, "videoQuotaUnlimited"); unlimited && *unlimited == true) {
        return spent + QStringLiteral(" / 不限时长");
    }
    return spent + QStringLiteral(" / 共 ") + minutes(number("includedSeconds") + number("purchasedSeconds"));
}

QString MeetingEntitlementsPageState::quality() const {
    QString label = textOf(member(_data, "videoQualityLabel"), QString());
    if (label.isEmpty()) {
        label = QStringLiteral("标清（省流）");
    }
    const api::Json* given = member(_data, "videoQualityMultiplier");
    const double multiplier = given != nullptr && given->is_number() ? given->get<double>() : 1.0;
    // A whole multiplier is written without decimals and any other with one: 2.0 gives "2×" and
    // 1.5 gives "1.5×".
    const QString times = multiplier == std::floor(multiplier) ? QString::number(multiplier, 'f', 0)
                                                               : QString::number(multiplier, 'f', 1);
    return label + QStringLiteral("（") + times + QStringLiteral("×）");
}

QString MeetingEntitlementsPageState::extraHour() const {
    return textOf(member(_data, "extraHourCoins"), QStringLiteral("--")) + QStringLiteral(" 金币/小时");
}

QString MeetingEntitlementsPageState::balance() const {
    return formatCoinBalanceText(member(_data, "coinBalance")) + QStringLiteral(" 金币");
}

bool MeetingEntitlementsPageState::canManage() const {
    const api::Json* value = member(_data, "canManage");
    return value != nullptr && *value == true;
}

// The user's choice wins even when a later answer no longer lists that size. `chosenCost` then
// finds no match and returns 0, which turns `buyEnabled` off.
std::optional<qint64> MeetingEntitlementsPageState::chosenSize() const {
    if (_selected) {
        return _selected;
    }
    // Returns on its first pass: without a choice the first row counts as chosen, and with no rows
    // the result is empty.
    for (const CapacityOptionRow& row : _options.rows()) {
        return row.key;
    }
    return std::nullopt;
}

// Reads the price from the raw answer because the rows hold it only as formatted text. A result of
// 0 covers no choice, no matching option and an unreadable price alike.
qint64 MeetingEntitlementsPageState::chosenCost() const {
    const std::optional<qint64> size = chosenSize();
    const api::Json* list = member(_data, "capacityOptions");
    if (!size || list == nullptr || !list->is_array()) {
        return 0;
    }
    for (const api::Json& option : *list) {
        const auto found = option.is_object() ? option.find("size") : option.end();
        // `size` is known to be set here, so an option whose own size cannot be read never
        // matches. If two options share a size, the first one sets the price.
        if (option.is_object() && found != option.end() && model::clampedIntegerOf(&*found) == size) {
            const auto cost = option.find("costCoins");
            return cost != option.end() ? model::clampedIntegerOf(&*cost).value_or(0) : 0;
        }
    }
    return 0;
}

QString MeetingEntitlementsPageState::buyText() const {
    if (_busy) {
        return QStringLiteral("处理中…");
    }
    const std::optional<qint64> size = chosenSize();
    return QStringLiteral("购买 +") + (size ? QString::number(*size) : QString()) + QStringLiteral(" 人 · ") +
           QString::number(chosenCost()) + QStringLiteral(" 金币");
}

bool MeetingEntitlementsPageState::buyEnabled() const {
    return !_busy && chosenSize().has_value() && chosenCost() >= 1;
}

// Has to run after each change of `_data` or `_selected`, since the rows carry both the options
// and the selection mark. Entries that are not objects or have no readable size are left out.
void MeetingEntitlementsPageState::rebuildOptions() {
    std::vector<CapacityOptionRow> rows;
    const api::Json* list = member(_data, "capacityOptions");
    if (list != nullptr && list->is_array()) {
        for (const api::Json& option : *list) {
            if (!option.is_object()) {
                continue;
            }
            const auto size = option.find("size");
            const std::optional<qint64> key =
                size != option.end() ? model::clampedIntegerOf(&*size) : std::nullopt;
            if (!key) {
                continue;
            }
            CapacityOptionRow row;
            row.key = *key;
            const auto cost = option.find("costCoins");
            row.label = QStringLiteral("+") + QString::number(row.key) + QStringLiteral(" 人");
            row.cost = textOf(cost != option.end() ? &*cost : nullptr, QStringLiteral("0")) +
                       QStringLiteral(" 金币");
            rows.push_back(std::move(row));
        }
    }
    // Follows the same rule as `chosenSize`: for sizes 10 and 20 with no choice made, 10 is
    // marked. The -1 arises only when there are no rows, so it is never compared with one.
    const qint64 chosen = _selected ? *_selected : (rows.empty() ? -1 : rows.front().key);
    for (CapacityOptionRow& row : rows) {
        row.selected = row.key == chosen;
    }
    _options.update(std::move(rows));
}

void MeetingEntitlementsPageState::refresh() {
    detachQuietly(this, load(false), "meeting entitlements load");
}

void MeetingEntitlementsPageState::select(qint64 size) {
    // Ignoring choices during a purchase keeps the option on the page the one being bought.
    if (_busy) {
        return;
    }
    _selected = size;
    rebuildOptions();
    emit changed();
}

OwnedTask<void> MeetingEntitlementsPageState::load(bool silent) {
    // Only one load runs at a time. A second call returns without waiting for the first, which is
    // why `freshLoad` exists.
    if (_loading || !_services.client) {
        co_return;
    }
    // The weak copy lives in the coroutine's own frame, so it can still be tested after the page
    // is destroyed. It must be taken before the first wait.
    const std::weak_ptr<bool> alive = _alive;
    _loading = true;
    emit changed();
    try {
        auto reading = _services.client->meetingEntitlements(_services.callId);
        api::Json answer = co_await std::move(reading);
        if (alive.expired()) {
            co_return;
        }
        // Success clears an earlier error even in a silent load. A failure leaves the previous
        // answer in place, so the page keeps its last known values.
        _data = std::move(answer);
        _error.reset();
        rebuildOptions();
    } catch (const api::ApiException& refused) {
        if (alive.expired()) {
            co_return;
        }
        if (!silent) {
            _error = refused.message();
        }
    } catch (const std::exception&) {
        if (alive.expired()) {
            co_return;
        }
        if (!silent) {
            _error = QStringLiteral("会议权益读取失败");
        }
    }
    // The flag has to drop before `loaded` is emitted: `freshLoad` waits for that signal and then
    // calls `load`, which would return at once if the flag were still set.
    _loading = false;
    emit changed();
    emit loaded();
}

// A load that starts after the call: one already running may have read before a purchase.
OwnedTask<void> MeetingEntitlementsPageState::freshLoad() {
    const std::weak_ptr<bool> alive = _alive;
    if (_loading) {
        co_await ownSignal(this, &MeetingEntitlementsPageState::loaded);
        if (alive.expired()) {
            co_return;
        }
    }
    auto loading = load(false);
    co_await std::move(loading);
}

void MeetingEntitlementsPageState::buyCapacity() {
    if (!_data || _busy || !chosenSize()) {
        return;
    }
    const qint64 cost = chosenCost();
    const qint64 coins = parseCoinBalanceInt(member(_data, "coinBalance"));
    // A balance equal to the cost is enough: 100 coins buy an option priced 100, while 99 fill
    // `_short` and send no request. A non-empty `_short` is what marks the message as open.
    if (coins < cost) {
        _short = QStringLiteral("本场扩容需要 ") + QString::number(cost) +
                 QStringLiteral(" 金币，当前余额 ") + QString::number(coins) + QStringLiteral(" 金币。");
        emit changed();
        return;
    }
    detachQuietly(this, runCapacityPurchase(), "meeting capacity purchase");
}

OwnedTask<void> MeetingEntitlementsPageState::runCapacityPurchase() {
    const std::optional<qint64> size = chosenSize();
    if (!_data || _busy || !size || !_services.client) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<api::RuvexApiClient> client = _services.client;
    const QString callId = _services.callId;
    const qint64 seats = *size;
    // The client, call id and seat count are captured by value, so the request needs nothing from
    // the page while it runs.
    const auto send = [client, callId, seats](QPointer<MeetingEntitlementsPageState>,
                                              QString key) -> OwnedTask<api::Json> {
        auto buying = client->purchaseMeetingEntitlement(callId, seats, std::move(key));
        co_return co_await std::move(buying);
    };
    auto buying = purchase(_capacityKey, seats, QStringLiteral("meeting-entitlement"), send);
    const std::optional<std::exception_ptr> outcome = co_await std::move(buying);
    // Three outcomes are told apart: an empty optional means the page is gone, a null
    // `exception_ptr` inside it means success, and any other pointer is the failure.
    if (!outcome) {
        co_return;
    }
    const std::exception_ptr failure = *outcome;
    QString notice;
    if (!failure) {
        // The reload comes before the notice so that the limit it names is read from the new
        // answer. Busy stays set meanwhile, so no second purchase can start in between.
        auto reloading = freshLoad();
        co_await std::move(reloading);
        if (alive.expired()) {
            co_return;
        }
        const api::Json* limit = member(_data, "maxParticipants");
        notice = QStringLiteral("已为本场增加 ") + QString::number(*size) + QStringLiteral(" 人，当前上限 ") +
                 textOf(limit != nullptr && limit->is_number() ? limit : nullptr, QStringLiteral("-")) +
                 QStringLiteral(" 人");
    } else {
        notice = failureText(failure);
    }
    setBusy(false);
    if (_services.notice) {
        _services.notice(notice);
    }
}

void MeetingEntitlementsPageState::buyVideo() {
    // Opens the hours dialog only; no request is made until `confirmHours` accepts the input.
    if (!_busy && !_hoursOpen) {
        _hoursOpen = true;
        emit changed();
    }
}

void MeetingEntitlementsPageState::cancelHours() {
    if (_hoursOpen) {
        _hoursOpen = false;
        emit changed();
    }
}

// False means the text was not accepted and the dialog stays open. True means the dialog was
// closed, whether a purchase was started or the shortage message was shown.
bool MeetingEntitlementsPageState::confirmHours(const QString& text) {
    const std::optional<int> hours = parsePurchaseHours(text);
    if (!hours) {
        return false;
    }
    _hoursOpen = false;
    emit changed();
    const api::Json* given = member(_data, "extraHourCoins");
    const qint64 price = model::clampedIntegerOf(given).value_or(kDefaultHourCoins);
    // Saturating matters for the comparison below: an overflowing product could turn negative and
    // pass as affordable. For example, a price of 120 for 3 hours costs 360, so a balance of 300
    // is too low.
    const qint64 cost = saturatingMultiply(price, *hours);
    const qint64 coins = parseCoinBalanceInt(member(_data, "coinBalance"));
    // Without an answer the balance is unknown, so the shortage test is skipped and the server
    // decides.
    if (_data && coins < cost) {
        _short = QStringLiteral("购买 ") + QString::number(*hours) + QStringLiteral(" 小时视频额度需要 ") +
                 QString::number(cost) + QStringLiteral(" 金币，当前余额 ") + QString::number(coins) +
                 QStringLiteral(" 金币，无法购买。");
        emit changed();
        return true;
    }
    detachQuietly(this, runVideoPurchase(*hours), "meeting video purchase");
    return true;
}

OwnedTask<void> MeetingEntitlementsPageState::runVideoPurchase(int hours) {
    // `confirmHours` does not look at `_busy`, so this test is what keeps a video purchase from
    // starting while another purchase runs.
    if (_busy || !_services.client) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<api::RuvexApiClient> client = _services.client;
    const auto send = [client, hours](QPointer<MeetingEntitlementsPageState>,
                                      QString key) -> OwnedTask<api::Json> {
        auto buying = client->purchaseMeetingVideo(hours, std::move(key));
        co_return co_await std::move(buying);
    };
    auto buying = purchase(_videoKey, hours, QStringLiteral("meeting-video"), send);
    const std::optional<std::exception_ptr> outcome = co_await std::move(buying);
    if (!outcome) {
        co_return;
    }
    const std::exception_ptr failure = *outcome;
    if (!failure) {
        auto reloading = freshLoad();
        co_await std::move(reloading);
        if (alive.expired()) {
            co_return;
        }
    }
    setBusy(false);
    if (_services.notice) {
        _services.notice(failure ? failureText(failure) : QStringLiteral("视频额度已到账"));
    }
}

OwnedTask<std::optional<std::exception_ptr>> MeetingEntitlementsPageState::purchase(
    PurchaseKey& intent, qint64 amount, QString keyKind,
    OwnedStep<MeetingEntitlementsPageState, api::Json, QString> send) {
    const std::weak_ptr<bool> alive = _alive;
    // The key identifies one intended purchase, so a retry of the same amount sends the same key.
    // If buying 2 hours times out, trying 2 again reuses the key, while switching to 3 creates a
    // new one.
    if (intent.key.isEmpty() || intent.amount != amount) {
        intent = {api::createIdempotencyKey(keyKind, *_services.clock), amount};
    }
    setBusy(true);
    std::exception_ptr failure;
    try {
        auto buying = runStep(QPointer<MeetingEntitlementsPageState>(this), std::move(send), intent.key);
        co_await std::move(buying);
    } catch (...) {
        failure = std::current_exception();
    }
    // `intent` refers to a member of the page, so it may be touched only after this test has
    // passed.
    if (alive.expired()) {
        co_return std::nullopt;
    }
    // Success or a definite refusal ends the intent, and the next purchase gets a new key. An
    // undecided failure leaves it in place for the retry.
    if (!failure || !undecided(failure)) {
        intent = {};
    }
    // Wrapped first: a bare exception_ptr would become the task's own failure.
    co_return std::optional<std::exception_ptr>(failure);
}

void MeetingEntitlementsPageState::closeShort(bool recharge) {
    if (_short.isEmpty()) {
        return;
    }
    _short.clear();
    emit changed();
    // `openRecharge` calls the callback without a test, so it must be known to be set here.
    if (recharge && _services.recharge) {
        detachQuietly(this, openRecharge(), "coin recharge");
    }
}

OwnedTask<void> MeetingEntitlementsPageState::openRecharge() {
    const std::weak_ptr<bool> alive = _alive;
    auto recharging = _services.recharge();
    co_await std::move(recharging);
    if (alive.expired()) {
        co_return;
    }
    // The coin balance may have changed during the recharge, and the affordability tests use the
    // one in `_data`.
    auto loading = load(false);
    co_await std::move(loading);
}

void MeetingEntitlementsPageState::close() {
    // Dropping the timer first means no further poll starts while the page is being closed.
    _timer.reset();
    emit closeRequested();
}

}  // namespace corvena::ui

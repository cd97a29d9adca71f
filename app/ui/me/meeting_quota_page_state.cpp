/*
 * Keeps a meeting quota on display and sells extra video hours. The constructor loads the quota if
 * none was handed over, and a timer reloads it silently; a finished reload emits changed(), on
 * which the view reads its texts afresh. A purchase runs from buy() through confirmPurchase() to
 * runPurchase(), which reloads the quota once the call has settled. The page can be destroyed
 * during an await, so the coroutines test a weak copy of _alive before touching members again.
 */
#include "ui/me/meeting_quota_page_state.h"

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/records/client_records.h"
#include "core/base/checked_count.h"
#include "core/model/record_fields.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

// _value reads the quota from _services, as the parameter is already moved from; this needs
// _services declared before _value.
MeetingQuotaPageState::MeetingQuotaPageState(MeetingQuotaPageServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)), _value(_services.initialQuota) {
    if (!_value) {
        _loading = true;
        detachQuietly(this, runReload(false), "meeting quota load");
    }
    _timer = _services.timers->start(
        kSilentReload, true, [this] { detachQuietly(this, runReload(true), "meeting quota reload"); });
}

MeetingQuotaPageState::~MeetingQuotaPageState() {
    *_alive = false;
}

MeetingQuotaText MeetingQuotaPageState::text() const {
    return MeetingQuotaText::of(_value, quotaLoading(), fallbackTierName(_services.membership),
                                fallbackParticipantLimit(_services.membership));
}

void MeetingQuotaPageState::reload() {
    detachQuietly(this, runReload(false), "meeting quota reload");
}

void MeetingQuotaPageState::setEnterpriseSection(QObject* section) {
    if (_enterprise != section) {
        _enterprise = section;
        emit enterpriseChanged();
    }
}

void MeetingQuotaPageState::openEnterprisePlans() {
    if (_services.openEnterprisePlans) {
        _services.openEnterprisePlans();
    }
}

OwnedTask<void> MeetingQuotaPageState::runReload(bool silent) {
    // A silent reload gives way to a load already shown as running; the next tick tries again.
    if (silent && _loading) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    if (!silent) {
        _loading = true;
        _error = false;
        // The section reloads its own lists; the page does not wait for it.
        if (_enterprise && _enterprise->metaObject()->indexOfMethod("reload()") >= 0) {
            // The section may be any QObject, so the method is looked up first; invokeMethod()
            // would log a warning for a missing one.
            QMetaObject::invokeMethod(_enterprise, "reload");
        }
    }
    // Only the newest run may settle the pending flags: if run 4 ends after run 5 has begun, its
    // generation no longer matches and they stay for run 5.
    const int generation = ++_generation;
    _pendingDone = false;
    _pendingFailed = false;
    emit changed();
    std::optional<json::Json> result;
    try {
        auto loading = _services.load();
        result = co_await std::move(loading);
    } catch (const std::exception&) {
    }
    if (alive.expired()) {
        co_return;
    }
    if (generation == _generation) {
        _pendingDone = true;
        _pendingFailed = !result;
    }
    // A success clears an earlier error. A failed silent reload leaves _value and _error as they
    // were, so a quota on display stays through an outage.
    if (result) {
        _value = std::move(result);
        _error = false;
        _loading = false;
    } else if (!silent) {
        _error = true;
        _loading = false;
    }
    emit changed();
}

std::optional<QString> MeetingQuotaPageState::insufficientCoins(const std::optional<json::Json>& cachedQuota,
                                                                int hours) {
    if (!cachedQuota || !cachedQuota->is_object()) {
        return std::nullopt;
    }
    // This price holds when the quota gives no usable one: 3 hours then cost 30000, and a balance
    // of 29999.9 counts as 29999 and is refused.
    qint64 price = 10000;
    const auto found = cachedQuota->find("extraHourCoins");
    if (found != cachedQuota->end()) {
        price = model::clampedIntegerOf(&*found).value_or(price);
    }
    const auto balanceAt = cachedQuota->find("coinBalance");
    const json::Json* balance =
        balanceAt == cachedQuota->end() || balanceAt->is_null() ? nullptr : &*balanceAt;
    // Saturates instead of wrapping, so a huge price cannot turn into a small or negative cost
    // that passes the check.
    const qint64 cost = saturatingMultiply(price, hours);
    if (parseCoinBalanceInt(balance) >= cost) {
        return std::nullopt;
    }
    return QStringLiteral("购买 %1 小时视频额度需要 %2 金币，当前余额 %3 金币，无法购买。")
        .arg(hours)
        .arg(cost)
        .arg(formatCoinBalanceText(balance));
}

void MeetingQuotaPageState::buy() {
    if (_purchasing || _dialogOpen) {
        return;
    }
    _dialogOpen = true;
    emit purchaseChanged();
}

bool MeetingQuotaPageState::confirmPurchase(const QString& text) {
    const std::optional<int> hours = parsePurchaseHours(text);
    // Bad input leaves the dialog open. The test of _dialogOpen also stops a second confirm, as
    // the first has closed the dialog.
    if (!hours || !_dialogOpen) {
        return false;
    }
    _dialogOpen = false;
    const std::optional<json::Json> cached =
        _services.cachedQuota ? _services.cachedQuota() : std::optional<json::Json>();
    // The retry of an intent whose outcome was lost goes to the server whatever the balance
    // reads now: the lost purchase may already be charged, and its key makes it count once.
    const bool retriesLostIntent = !_purchaseKey.isEmpty() && _purchaseKeyHours == *hours;
    if (const auto refused = retriesLostIntent ? std::nullopt : insufficientCoins(cached, *hours)) {
        _insufficient = *refused;
        emit purchaseChanged();
        return true;
    }
    emit purchaseChanged();
    detachQuietly(this, runPurchase(*hours), "meeting video purchase");
    return true;
}

void MeetingQuotaPageState::cancelPurchase() {
    if (_dialogOpen) {
        _dialogOpen = false;
        emit purchaseChanged();
    }
}

void MeetingQuotaPageState::dismissInsufficient() {
    if (!_insufficient.isEmpty()) {
        _insufficient.clear();
        emit purchaseChanged();
    }
}

void MeetingQuotaPageState::close() {
    emit closeRequested();
}

OwnedTask<void> MeetingQuotaPageState::runPurchase(int hours) {
    if (_purchasing || !_services.purchase) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    // One intent, one key: the same hours after an uncertain outcome reuse it.
    if (_purchaseKey.isEmpty() || _purchaseKeyHours != hours) {
        _purchaseKey = api::createIdempotencyKey(QStringLiteral("meeting-video"), *_services.clock);
        _purchaseKeyHours = hours;
    }
    _purchasing = true;
    emit purchaseChanged();
    bool uncertain = false;
    try {
        auto buying = _services.purchase(hours, _purchaseKey);
        co_await std::move(buying);
    } catch (const api::ApiException& failure) {
        // A status of 500 or more does not tell whether coins were charged, so the key is kept; a
        // lower one is a definite refusal, and the next attempt gets a fresh key.
        uncertain = failure.statusCode() >= 500;
    } catch (const api::ApiTransportException&) {
        uncertain = true;
    } catch (const std::exception&) {
    }
    if (alive.expired()) {
        co_return;
    }
    if (!uncertain) {
        _purchaseKey.clear();
        _purchaseKeyHours = 0;
    }
    // Released before the reload, so a new purchase need not wait for the quota. The reload runs
    // after failures too, as a lost purchase may have changed the balance.
    _purchasing = false;
    emit purchaseChanged();
    auto reloading = runReload(false);
    co_await std::move(reloading);
}

}  // namespace corvena::ui

/*
 * Runs the coin recharge page, from reading the rules and orders to creating an order and opening
 * its checkout. load() fills _config, _presetAmounts and _orderList together, and showOrders()
 * turns them into rows for the view. payTask() asks for a method, stores a draft and hands over to
 * createAndOpen(), which resumeDraftTask() also uses to send a stored draft again. _busy and
 * _choosing keep paying, resuming and order actions from overlapping, while _loadInFlight does the
 * same for loads. After an await, coroutines check gone() before touching the view.
 */
#include "ui/coins/coin_recharge_state.h"

#include <qcoro/qcorosignal.h>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/base/errors.h"
#include "core/payments/checkout_links.h"
#include "core/payments/coin_recharge.h"
#include "core/payments/wallet_texts.h"
#include "core/storage/preferences_store.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"
#include "ui/membership/pending_answer.h"

namespace corvena::ui {

using payments::Json;
using payments::member;
using payments::memberText;
using payments::objectsOf;
using payments::valueText;

namespace {

// A refusal of the page's own, shown as it stands.
class RechargeRefusal : public StateException {
public:
    // The text is encoded as UTF-8 here and read back with fromUtf8() in paymentError(), so
    // Chinese messages survive the trip through what().
    explicit RechargeRefusal(const QString& text) : StateException(text.toStdString()) {}
};

// Turns a failed payment step into the notice text. A transport failure leaves it unknown whether
// the server created the order, so that text asks the user to resume or query and not to pay
// twice.
QString paymentError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const api::ApiException& error) {
        return error.message();
    } catch (const api::ApiTransportException&) {
        return QStringLiteral("充值结果暂未确认，请恢复原请求或查询订单，请勿重复付款");
    } catch (const StateException& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("暂时无法完成充值，请查询已有订单后重试");
    }
}

}  // namespace

// The names given to _presets and _orders are the keys showOrders() puts into each row, so the two
// places must change together.
CoinRechargeState::CoinRechargeState(std::shared_ptr<api::RuvexApiClient> client,
                                     PreferencesStore& preferences, QString accountKey, Services services,
                                     QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _preferences(preferences),
      _accountKey(std::move(accountKey)),
      _services(std::move(services)),
      _presets({"amount", "label", "coins", "selected"}),
      _orders({"orderId", "title", "status", "pending", "paid"}) {
    reload();
}

CoinRechargeState::~CoinRechargeState() {
    QObject::disconnect(_lifecycle);
    // Set before the answer is dropped: a QPointer to this page is still non-null inside this
    // destructor, so if payTask() is resumed by the drop, only _closing makes gone() true and
    // stops it.
    _closing = true;
    dropAnswer(_methodAnswer);
}

// One key for each account, so a draft left by one account is not offered to another: account key
// "u1" gives "coin.recharge.u1".
std::string CoinRechargeState::draftKey() const {
    return "coin.recharge." + _accountKey.toStdString();
}

void CoinRechargeState::notify(const QString& text) {
    if (_services.notice != nullptr) {
        _services.notice->show(text);
    }
}

// Follows one lifecycle at a time; the earlier connection is cut first, or a second call would
// refresh twice on each resume.
void CoinRechargeState::followLifecycle(AppLifecycle& lifecycle) {
    QObject::disconnect(_lifecycle);
    _lifecycle = connect(&lifecycle, &AppLifecycle::stateChanged, this,
                         [this](AppLifecycle::State state) { setLifecycleState(state); });
}

void CoinRechargeState::setLifecycleState(AppLifecycle::State state) {
    if (state == AppLifecycle::State::resumed) {
        // Coming back to the app may mean coming back from the checkout, so pending orders are
        // asked for again and not just listed.
        pullRefresh();
    }
}

// --- What the page shows ------------------------------------------------------------

QString CoinRechargeState::rateLine() const {
    if (!_config) {
        return QStringLiteral("正在读取充值规则");
    }
    return QStringLiteral("¥1 = ") + valueText(member(*_config, "coinsPerCny")) +
           QStringLiteral(" 金币 · ¥") + payments::rechargeMajor(member(*_config, "minMinor")) +
           QStringLiteral(" 起充");
}

// A selected preset wins over typed text. setAmountText() and selectPreset() each clear the
// other's value, so one source is in use at a time.
QString CoinRechargeState::amountInUse() const {
    return _selectedPreset ? *_selectedPreset : _amountText.trimmed();
}

QString CoinRechargeState::estimate() const {
    // Before the first successful load there are no rules, and rechargeCoins() is given a null
    // config.
    return payments::rechargeCoins(payments::rechargeMinor(amountInUse()), _config ? &*_config : nullptr) +
           QStringLiteral(" 金币");
}

bool CoinRechargeState::payEnabled() const {
    // "enabled" must be the JSON value true; a missing value or the string "true" keeps the button
    // off.
    return !_busy && _config && member(*_config, "enabled") == Json(true) &&
           !objectsOf(member(*_config, "methods")).empty();
}

QString CoinRechargeState::payLabel() const {
    return _config && member(*_config, "enabled") == Json(true) ? QStringLiteral("确认充值")
                                                                : QStringLiteral("充值暂未开放");
}

void CoinRechargeState::setAmountText(const QString& text) {
    // Equal text is skipped only without a preset: with one selected, the same text still has to
    // deselect it.
    if (text == _amountText && !_selectedPreset) {
        return;
    }
    _amountText = text;
    _selectedPreset.reset();
    showOrders();
}

void CoinRechargeState::selectPreset(int row) {
    if (_busy || row < 0 || row >= int(_presetAmounts.size())) {
        return;
    }
    _selectedPreset = payments::rechargeMajor(_presetAmounts[std::size_t(row)]);
    _amountText.clear();
    showOrders();
}

// Rebuilds both row models, presets as well as orders, and emits changed(). Callers that alter the
// amount, the preset or the order list rely on it for their notification.
void CoinRechargeState::showOrders() {
    QList<QVariantMap> presets;
    for (const Json& amount : _presetAmounts) {
        const QString major = payments::rechargeMajor(amount);
        presets.append(
            {{QStringLiteral("amount"), major},
             {QStringLiteral("label"), QStringLiteral("¥") + major},
             {QStringLiteral("coins"),
              payments::rechargeBaseCoins(payments::rechargeInteger(amount).value_or(0), *_config) +
                  QStringLiteral(" 金币")},
             {QStringLiteral("selected"), _selectedPreset == major}});
    }
    _presets.setRows(presets);
    QList<QVariantMap> orders;
    for (const Json& order : _orderList) {
        const QString status = valueText(member(order, "status"));
        orders.append({{QStringLiteral("orderId"), valueText(member(order, "id"))},
                       {QStringLiteral("title"),
                        QStringLiteral("¥") + payments::rechargeMajor(member(order, "amountMinor")) +
                            QStringLiteral(" · ") + payments::walletNumber(member(order, "coins")) +
                            QStringLiteral(" 金币")},
                       {QStringLiteral("status"), payments::rechargeStatusLabel(member(order, "status"))},
                       {QStringLiteral("pending"), status == QLatin1String("pending")},
                       {QStringLiteral("paid"), status == QLatin1String("paid")}});
    }
    _orders.setRows(orders);
    emit changed();
}

// --- Loading ---------------------------------------------------------------------------

void CoinRechargeState::reload() {
    detachQuietly(this, load(false), "coin recharge load");
}

void CoinRechargeState::pullRefresh() {
    detachQuietly(this, load(true), "coin recharge load");
}

OwnedTask<void> CoinRechargeState::load(bool check) {
    // A load that is already running wins: the second call returns at once without waiting for it,
    // and its `check` wish is dropped.
    if (_loadInFlight) {
        co_return;
    }
    QPointer<CoinRechargeState> self(this);
    _loadInFlight = true;
    try {
        // The stored draft is read before any request, so it can be resumed even when loading
        // fails. A stored value that is not an object is ignored, and a draft in memory is not
        // overwritten.
        if (!_draft) {
            if (const auto stored = _preferences.value(draftKey()); stored && stored->is_object()) {
                _draft = *stored;
            }
        }
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        // Both calls are made before either is awaited, so the orders request need not wait for
        // the config answer.
        auto configRequest = client->coinConfig();
        auto ordersRequest = client->coinOrders();
        Json config = co_await std::move(configRequest);
        const Json list = co_await std::move(ordersRequest);
        Json orders = objectsOf(member(list, "items"));
        if (check) {
            int checked = 0;
            for (Json& order : orders) {
                // At most three pending orders are asked for one after another. With five pending,
                // the first three are refreshed and the other two stay as listed; a failed query
                // counts towards the three.
                if (checked == 3) {
                    break;
                }
                if (valueText(member(order, "status")) != QLatin1String("pending")) {
                    continue;
                }
                ++checked;
                try {
                    auto request = client->coinOrder(valueText(member(order, "id")));
                    order = co_await std::move(request);
                } catch (...) {
                    // The order stays as listed.
                }
                if (gone(self)) {
                    co_return;
                }
            }
        }
        if (gone(self)) {
            co_return;
        }
        // Amounts that are not integers, or not above zero, are left out, and a missing list gives
        // no presets. Row numbers passed to selectPreset() refer to this filtered list.
        Json presets = Json::array();
        for (const Json& amount :
             member(config, "presetsMinor").is_array() ? member(config, "presetsMinor") : Json::array()) {
            const auto value = payments::rechargeInteger(amount);
            if (value && *value > 0) {
                presets.push_back(toDecimal(*value));
            }
        }
        // Assigned only after both answers are in, so a failed load leaves the earlier config,
        // presets and orders in place and just sets _error.
        _config = std::move(config);
        _presetAmounts = std::move(presets);
        _orderList = std::move(orders);
        _error.clear();
        _loading = false;
    } catch (...) {
        if (gone(self)) {
            co_return;
        }
        _error =
            api::failureMessage(std::current_exception(), QStringLiteral("暂时无法读取充值配置，请重试"));
        _loading = false;
    }
    _loadInFlight = false;
    if (_config) {
        showOrders();
    } else {
        emit changed();
    }
}

// --- Paying ----------------------------------------------------------------------------

void CoinRechargeState::pay() {
    detachQuietly(this, payTask(), "coin recharge");
}

// The sheet is emptied before the answer is given, so a second tap finds no sheet and does
// nothing. An empty id means the sheet was dismissed.
void CoinRechargeState::chooseMethod(const QString& methodId) {
    if (!_methodSheet.isEmpty()) {
        _methodSheet.clear();
        emit changed();
        if (_methodAnswer) {
            _methodAnswer->answer(methodId);
        }
    }
}

OwnedTask<void> CoinRechargeState::payTask() {
    if (_busy || _choosing || !_config) {
        co_return;
    }
    QPointer<CoinRechargeState> self(this);
    // The amount is fixed here; edits made while the method sheet is open do not change what is
    // paid.
    const auto minor = payments::rechargeMinor(amountInUse());
    // The uses of *minor further down rely on this check refusing an amount that could not be
    // parsed.
    if (!payments::rechargeInRange(minor, *_config)) {
        notify(payments::rechargeRangeMessage(*_config));
        co_return;
    }
    const Json methods = objectsOf(member(*_config, "methods"));
    if (member(*_config, "enabled") != Json(true) || methods.empty()) {
        co_return;
    }
    QVariantList rows;
    for (const Json& method : methods) {
        rows.append(QVariantMap{{QStringLiteral("methodId"), valueText(member(method, "id"))},
                                {QStringLiteral("name"), valueText(member(method, "name"))}});
    }
    // _busy is not set until a method is chosen, so _choosing is what holds off a second payment,
    // a resume or an order action while the sheet is open.
    _choosing = true;
    _methodSheet = {
        {QStringLiteral("line"), QStringLiteral("支付 ¥") + payments::rechargeMajor(Json(toDecimal(*minor))) +
                                     QStringLiteral(" · 到账 ") + payments::rechargeCoins(minor, &*_config) +
                                     QStringLiteral(" 金币")},
        {QStringLiteral("methods"), rows}};
    emit changed();
    _methodAnswer = new PendingAnswer;
    auto choosing = awaitAnswer(_methodAnswer);
    const QString method = (co_await std::move(choosing)).toString();
    if (gone(self)) {
        co_return;
    }
    _choosing = false;
    // Dismissed: no draft has been written yet, so there is nothing to undo.
    if (method.isEmpty()) {
        emit changed();
        co_return;
    }
    _busy = true;
    emit changed();
    try {
        const QString signature = payments::rechargeSignature(*_config, *minor, method);
        // A draft with the same signature is reused with its idempotency key, so paying the same
        // amount again repeats the request. With a ¥10 draft unresolved, a ¥20 payment is refused.
        if (_draft && valueText(member(*_draft, "signature")) != signature) {
            throw RechargeRefusal(QStringLiteral("有一笔结果待确认的充值，请先恢复原充值请求"));
        }
        if (!_draft) {
            _draft =
                payments::rechargeDraft(*_config, *minor, method,
                                        api::createIdempotencyKey(QStringLiteral("coins"), *_services.clock));
        }
        // Stored before the request goes out; if the app ended while waiting, the key would
        // otherwise be lost and a retry could create a second order.
        if (!_preferences.set(draftKey(), *_draft)) {
            throw RechargeRefusal(QStringLiteral("无法保存支付请求，请稍后重试"));
        }
        co_await createAndOpen();
    } catch (...) {
        if (gone(self)) {
            co_return;
        }
        notify(paymentError(std::current_exception()));
    }
    if (gone(self)) {
        co_return;
    }
    _busy = false;
    emit changed();
}

OwnedTask<void> CoinRechargeState::createAndOpen() {
    if (!_draft) {
        co_return;
    }
    QPointer<CoinRechargeState> self(this);
    Json body = *_draft;
    // The signature only serves the local comparison in payTask() and is not sent.
    body.erase("signature");
    Json order;
    std::exception_ptr failure;
    bool final = false;
    try {
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        auto request = client->createCoinOrder(std::move(body));
        order = co_await std::move(request);
    } catch (const api::ApiException& error) {
        // Refused for good: the rules changed or the request was wrong.
        final = error.statusCode() == 400 ||
                (error.statusCode() == 409 &&
                 error.message() == QStringLiteral("充值规则已更新，请刷新后重新确认"));
        failure = std::current_exception();
    }
    // Handled outside the catch block because C++ does not allow co_await inside a handler.
    if (failure) {
        if (final && !gone(self)) {
            clearDraft();
            // Fetches the current rules before the refusal is passed on to the caller, which shows
            // it.
            co_await load(false);
        }
        std::rethrow_exception(failure);
    }
    clearDraft();
    if (gone(self)) {
        co_return;
    }
    const QString id = valueText(member(order, "id"));
    // The order goes to the front and replaces an entry with the same id, since a resend may
    // return one already listed: [7, 5] with answer 5 becomes [5, 7].
    Json orders = Json::array({order});
    for (const Json& known : _orderList) {
        if (valueText(member(known, "id")) != id) {
            orders.push_back(known);
        }
    }
    _orderList = std::move(orders);
    showOrders();
    std::exception_ptr openFailure;
    try {
        openOrder(order);
    } catch (...) {
        // Held back so that reload() still runs when the checkout could not be opened; the caller
        // gets the failure afterwards.
        openFailure = std::current_exception();
    }
    reload();
    if (openFailure) {
        std::rethrow_exception(openFailure);
    }
}

void CoinRechargeState::clearDraft() {
    // If the stored copy cannot be removed, the draft stays in memory too, so both keep agreeing.
    if (_preferences.remove(draftKey())) {
        _draft.reset();
    }
}

// Shows a notice for a paid order, otherwise opens its checkout link once that is accepted for the
// gateway host. Failures are thrown, and the calling task turns them into a notice.
void CoinRechargeState::openOrder(const Json& order) {
    if (valueText(member(order, "status")) == QLatin1String("paid")) {
        notify(QStringLiteral("充值已到账"));
        return;
    }
    const auto accepted =
        payments::acceptedCheckoutLink(memberText(order, "checkoutUrl").value_or(QString()),
                                       _services.gatewayHost, payments::CheckoutKind::coins);
    if (!accepted) {
        throw RechargeRefusal(QStringLiteral("订单没有有效的收银台地址，请查询订单状态"));
    }
    if (!_services.openUrl || !_services.openUrl(*accepted)) {
        throw RechargeRefusal(QStringLiteral("无法打开支付页面，订单已保留"));
    }
}

void CoinRechargeState::resumeDraft() {
    detachQuietly(this, resumeDraftTask(), "coin recharge resume");
}

// Sends the draft as it was stored, whatever amount or rules the page shows now, so the server
// sees the same request and key.
OwnedTask<void> CoinRechargeState::resumeDraftTask() {
    if (_busy || _choosing || !_draft) {
        co_return;
    }
    QPointer<CoinRechargeState> self(this);
    _busy = true;
    emit changed();
    try {
        co_await createAndOpen();
    } catch (...) {
        if (gone(self)) {
            co_return;
        }
        notify(paymentError(std::current_exception()));
    }
    if (gone(self)) {
        co_return;
    }
    _busy = false;
    emit changed();
}

void CoinRechargeState::orderAction(int row, const QString& action) {
    if (row >= 0 && row < int(_orderList.size())) {
        // The order is passed by value, so a load that replaces _orderList meanwhile does not
        // affect the running action.
        detachQuietly(this, orderTask(_orderList[std::size_t(row)], action), "coin order");
    }
}

OwnedTask<void> CoinRechargeState::orderTask(Json order, QString action) {
    if (_busy || _choosing) {
        co_return;
    }
    QPointer<CoinRechargeState> self(this);
    _busy = true;
    emit changed();
    const QString id = valueText(member(order, "id"));
    try {
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        if (action == QLatin1String("cancel")) {
            auto request = client->cancelCoinOrder(id);
            const Json answer = co_await std::move(request);
            if (gone(self)) {
                co_return;
            }
            // The payment may have arrived before the cancellation, so the answer's status decides
            // the message.
            notify(valueText(member(answer, "status")) == QLatin1String("paid")
                       ? QStringLiteral("充值已到账")
                       : QStringLiteral("未付款订单已取消"));
        } else {
            auto request = client->coinOrder(id);
            const Json answer = co_await std::move(request);
            if (gone(self)) {
                co_return;
            }
            if (action == QLatin1String("continue")) {
                // Uses the fresh answer and not the listed order, so one paid in the meantime
                // gives a notice instead of a checkout page.
                openOrder(answer);
            } else {
                notify(valueText(member(answer, "status")) == QLatin1String("paid")
                           ? QStringLiteral("充值已到账")
                           : QStringLiteral("尚未确认付款，可稍后重新查询"));
            }
        }
        // Awaited while _busy is still set, so further actions wait for the new list unless
        // another load was already running. A failure above skips it.
        co_await load(false);
    } catch (...) {
        if (gone(self)) {
            co_return;
        }
        notify(api::failureMessage(std::current_exception(), QStringLiteral("查询未完成，订单已保留")));
    }
    if (gone(self)) {
        co_return;
    }
    _busy = false;
    emit changed();
}

}  // namespace corvena::ui

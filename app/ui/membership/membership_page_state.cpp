/*
 * Runs the membership page: it loads the catalogue and the current membership, sells tiers, and
 * follows orders until they are settled. A purchase goes from confirmation to payment method,
 * order creation and checkout, and the order's id joins a stored pending list. Each refresh checks
 * that list before loading the page data, and its end schedules the next timed check. Dialogs are
 * coroutines waiting on a pending answer that the view later supplies. Since the page can close
 * during any wait, coroutines test for that before they touch members again, and a busy flag keeps
 * purchases, payments and cancellations apart.
 */
#include "ui/membership/membership_page_state.h"

#include <qcoro/qcorosignal.h>

#include <QLoggingCategory>
#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/api/api_failure_status.h"
#include "core/base/errors.h"
#include "core/payments/checkout_links.h"
#include "core/payments/membership_badges.h"
#include "core/payments/membership_orders.h"
#include "core/payments/membership_prices.h"
#include "core/payments/membership_receipts.h"
#include "core/repository/server/api_social_repository.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"
#include "ui/membership/membership_showcase_state.h"
#include "ui/membership/payment_method_choice.h"
#include "ui/membership/pending_answer.h"

Q_LOGGING_CATEGORY(membershipPageLog, "corvena.membership.page")

namespace corvena::ui {

using payments::Json;
using payments::member;
using payments::memberText;
using payments::objectsOf;
using payments::valueText;

namespace {

bool contains(const std::vector<QString>& ids, const QString& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Only an explicit false counts as free. If the active field is missing, the tier id decides, and
// without one the result is empty, which matches no tier.
QString currentTierIdOf(const Json& current) {
    if (member(current, "active") == Json(false)) {
        return QStringLiteral("free");
    }
    return memberText(current, "tierId").value_or(QString());
}

}  // namespace

MembershipPageState::MembershipPageState(repository::server::ApiSocialRepository& repository,
                                         Services services, QString tierId, QObject* parent)
    : QObject(parent),
      _repository(&repository),
      _client(repository.client()),
      _accountId(repository.user().id()),
      _services(std::move(services)),
      _tierParameter(std::move(tierId)) {
    // The first load starts here, before the opener can attach a lifecycle or an on-top test.
    refresh();
}

MembershipPageState::~MembershipPageState() {
    QObject::disconnect(_lifecycle);
    _checkTimer.reset();
    // Every dialog still awaited ends unanswered, so that no operation waits for ever.
    _closing = true;
    // Ending a wait may resume its coroutine at once, while QPointers to this object are still set
    // because QObject's destructor has not run. The closing flag must therefore be set before this
    // loop, so that those coroutines return.
    for (QPointer<PendingAnswer>* pending :
         {&_confirmAnswer, &_methodAnswer, &_cancelAnswer, &_successAnswer, &_sheetAnswer}) {
        dropAnswer(*pending);
    }
}

bool MembershipPageState::noTiers() const {
    return _data && objectsOf(member(_data->first, "tiers")).empty();
}

payments::Json MembershipPageState::tiers() const {
    return _data ? objectsOf(member(_data->first, "tiers")) : Json::array();
}

void MembershipPageState::openEnterprise() {
    emit enterpriseRequested();
}

// A title that is missing or only blanks gives way to the built-in one, as it does before the data
// is loaded.
QString MembershipPageState::enterpriseTitle() const {
    const QString title =
        _data ? memberText(member(_data->first, "enterpriseSupport"), "title").value_or(QString()).trimmed()
              : QString();
    return title.isEmpty() ? QStringLiteral("企业定制化方案") : title;
}

QString MembershipPageState::enterpriseSubtitle() const {
    const QString subtitle =
        _data
            ? memberText(member(_data->first, "enterpriseSupport"), "subtitle").value_or(QString()).trimmed()
            : QString();
    return subtitle.isEmpty() ? QStringLiteral(
                                    "支持千人至万人超大群组与会议室、独立多节点媒体集群部署、不限时高清视频投"
                                    "屏与专属功能定制")
                              : subtitle;
}

void MembershipPageState::openComparison() {
    if (!_busy && _data) {
        emit comparisonRequested();
    }
}

QObject* MembershipPageState::showcase() const {
    return _showcase;
}

QObject* MembershipPageState::methodChoice() const {
    return _methodChoice.data();
}

std::optional<QString> MembershipPageState::orderKey(const QString& choice) const {
    const auto found = _orderKeys.find(choice);
    return found == _orderKeys.end() ? std::nullopt : std::optional(found->second);
}

void MembershipPageState::followLifecycle(AppLifecycle& lifecycle) {
    QObject::disconnect(_lifecycle);
    _lifecycle = connect(&lifecycle, &AppLifecycle::stateChanged, this,
                         [this](AppLifecycle::State state) { setLifecycleState(state); });
    // The signal reports changes only, so the present state has to be read once here.
    _resumed = lifecycle.state() == AppLifecycle::State::resumed;
}

void MembershipPageState::setLifecycleState(AppLifecycle::State state) {
    const bool resumed = state == AppLifecycle::State::resumed;
    _resumed = resumed;
    if (resumed) {
        _remainingChecks = kChecksPerEvent;
        // A refresh that is already running would swallow the call below, so the flag makes it
        // start another round when it ends. The check allowance is refilled because the user may
        // be returning from paying.
        _refreshAgain = _refreshing;
        refresh();
    } else {
        _checkTimer.reset();
    }
}

void MembershipPageState::notify(const QString& text) {
    if (_services.notice != nullptr) {
        _services.notice->show(text);
    }
}

void MembershipPageState::setBusy(bool busy) {
    if (_busy != busy) {
        _busy = busy;
        if (_showcase != nullptr) {
            _showcase->setBusy(busy);
        }
        emit changed();
    }
}

// --- Receipts -----------------------------------------------------------------

void MembershipPageState::restoreReceipts() {
    // Runs until it succeeds once, and each refresh tries again. Stored ids are merged behind
    // those already held, as an order may have been placed before the read worked: with C held and
    // A, C stored, the result is C, A.
    if (_restored || !_repository) {
        return;
    }
    try {
        const payments::MembershipReceipts stored =
            payments::MembershipReceiptStore(_repository->preferencesStore()).read(_accountId);
        for (const QString& id : stored.pending) {
            if (!contains(_pending, id)) {
                _pending.push_back(id);
            }
        }
        for (const QString& id : stored.acknowledged) {
            if (!contains(_acknowledged, id)) {
                _acknowledged.push_back(id);
            }
        }
        _restored = true;
        _remainingChecks = kChecksPerEvent;
    } catch (const std::exception& error) {
        // Left unrestored: nothing is saved over what could not be read.
        qCWarning(membershipPageLog) << "membership receipts not readable:" << error.what();
    }
}

// Returns false when nothing was written. The check of a paid order relies on that result to undo
// its change, while checkout goes on regardless.
bool MembershipPageState::saveReceipts() {
    if (!_restored || _accountId.isEmpty() || !_repository) {
        return false;
    }
    return payments::MembershipReceiptStore(_repository->preferencesStore())
        .write(_accountId, {_pending, _acknowledged});
}

// Changes memory only; the caller has to save. The checkout link goes with its order, so that a
// link for an order no longer followed is not offered for copying.
void MembershipPageState::removePending(const QString& id) {
    _pending.erase(std::remove(_pending.begin(), _pending.end(), id), _pending.end());
    if (_checkoutLink.first == id) {
        _checkoutLink = {};
        emit dialogsChanged();
    }
}

// --- Loading and checks ----------------------------------------------------------

void MembershipPageState::refresh() {
    detachQuietly(this, refreshTask(), "membership refresh");
}

OwnedTask<void> MembershipPageState::refreshTask() {
    // One refresh at a time: a further call ends at once without waiting for the running one.
    // Callers that need another round set the again flag first.
    if (_refreshing) {
        co_return;
    }
    QPointer<MembershipPageState> self(this);
    _refreshing = true;
    // Must come before the payment check, which does nothing until the receipts are restored.
    restoreReceipts();
    std::exception_ptr failure;
    try {
        co_await checkPayments();
        if (gone(self)) {
            co_return;
        }
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        // Both requests are created before either is awaited, and nothing is taken over unless
        // both succeed, so the catalogue and the membership on show come from the same round.
        auto catalogueRequest = client->membershipCatalog();
        auto currentRequest = client->membershipCurrent();
        Json catalogue = co_await std::move(catalogueRequest);
        Json current = co_await std::move(currentRequest);
        if (gone(self)) {
            co_return;
        }
        takeData(std::move(catalogue), std::move(current));
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self)) {
        co_return;
    }
    // A failure is shown only when there is no earlier data; otherwise the page keeps what it has.
    if (failure && !_data) {
        _error = api::failureMessage(failure, QStringLiteral("会员信息暂时无法读取，请稍后重试"));
        _loading = false;
        emit changed();
    }
    // Cleared before the possible restart below, which would otherwise be turned away as a second
    // refresh.
    _refreshing = false;
    if (std::exchange(_refreshAgain, false)) {
        // The user came back while this refresh ran: check now, not at the next tick.
        refresh();
        co_return;
    }
    schedulePaymentCheck();
}

void MembershipPageState::takeData(Json catalogue, Json current) {
    // Compared before the values are moved away. Equal data leaves the showcase standing, so a
    // routine check does not rebuild what the user is looking at.
    const bool same = _data && _data->first == catalogue && _data->second == current;
    _policies = member(catalogue, "policies").is_object() ? member(catalogue, "policies") : Json::object();
    _paymentMethods = objectsOf(member(catalogue, "paymentMethods"));
    _data.emplace(std::move(catalogue), std::move(current));
    _error.clear();
    _loading = false;
    if (!same) {
        rebuildShowcase();
    }
    emit changed();
}

// Needs loaded data. The user's own selection comes first, then the tier the page was opened with,
// a paid current tier, the first recommended one, pro, and finally the first in the list. An id
// that the catalogue lacks is passed over, so a selected tier that was withdrawn falls through to
// the next candidate.
QString MembershipPageState::shownTierId() const {
    const Json tiers = objectsOf(member(_data->first, "tiers"));
    const auto has = [&tiers](const QString& id) {
        return !id.isEmpty() && std::any_of(tiers.begin(), tiers.end(), [&id](const Json& tier) {
            return payments::tierIdOf(tier) == id;
        });
    };
    const QString current = currentTierIdOf(_data->second);
    for (const QString& id : {_selectedTier, _tierParameter}) {
        if (has(id)) {
            return id;
        }
    }
    if (current != QLatin1String("free") && has(current)) {
        return current;
    }
    for (const Json& tier : tiers) {
        if (member(tier, "recommended") == Json(true)) {
            return payments::tierIdOf(tier);
        }
    }
    if (has(QStringLiteral("pro"))) {
        return QStringLiteral("pro");
    }
    return tiers.empty() ? QString() : payments::tierIdOf(tiers.front());
}

// The text depends on the tier on show, not just on the membership held: a pro member looking at
// pro_x reads the preview line, and sees the end date only on returning to pro.
QString MembershipPageState::statusLine() const {
    if (!_data) {
        return {};
    }
    const QString shown = _showcase != nullptr ? _showcase->selectedId() : shownTierId();
    if (shown != currentTierIdOf(_data->second)) {
        return QStringLiteral("身份效果预览 · 开通后展示");
    }
    if (shown == QLatin1String("free")) {
        return QStringLiteral("当前身份 · 基础权益");
    }
    const Json& endsAt = member(_data->second, "endsAt");
    if (endsAt.is_null()) {
        return QStringLiteral("当前会员身份");
    }
    return QStringLiteral("当前会员 · 有效期至 ") + payments::membershipDate(endsAt);
}

void MembershipPageState::rebuildShowcase() {
    if (_showcase != nullptr) {
        // Deleted later because one of its own signals may still be running. The pointer is
        // cleared at once, so nothing here reads the old showcase.
        _showcase->deleteLater();
        _showcase = nullptr;
    }
    const Json tiers = objectsOf(member(_data->first, "tiers"));
    if (tiers.empty() || !_repository) {
        emit showcaseChanged();
        return;
    }
    MembershipShowcaseState::Account account;
    account.name = _repository->accountName();
    account.id = _accountId;
    account.avatarUrl = _repository->avatarUrl().value_or(QString());
    account.currentTierId = currentTierIdOf(_data->second);
    _showcase = new MembershipShowcaseState(tiers, account, shownTierId(), this);
    _showcase->setBusy(_busy);
    // The selection is copied out so that it outlives the showcase: after the next rebuild
    // shownTierId finds it again. Changes that leave the selection alone are not passed on.
    connect(_showcase, &MembershipShowcaseState::changed, this, [this] {
        if (_showcase != nullptr && _showcase->selectedId() != _selectedTier) {
            _selectedTier = _showcase->selectedId();
            emit changed();
        }
    });
    connect(_showcase, &MembershipShowcaseState::purchaseRequested, this, [this] {
        if (_showcase != nullptr && _showcase->offer()) {
            detachQuietly(this, confirmPurchase(*_showcase->offer()), "membership purchase");
        }
    });
    connect(_showcase, &MembershipShowcaseState::closeRequested, this, &MembershipPageState::closeRequested);
    emit showcaseChanged();
}

// Each refresh ends here, and a timed check is itself a refresh, so checks follow one another
// until the app leaves the foreground, nothing is pending or the allowance is used up. A timer
// already waiting is replaced.
void MembershipPageState::schedulePaymentCheck() {
    _checkTimer.reset();
    if (!_resumed || !_restored || _pending.empty() || _remainingChecks <= 0) {
        return;
    }
    QPointer<MembershipPageState> self(this);
    _checkTimer = _services.timers->start(kCheckDelay, false, [self] {
        // Not from inside the timer's own callback: the check drops the timer.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->runTimedCheck();
                }
            },
            Qt::QueuedConnection);
    });
}

void MembershipPageState::runTimedCheck() {
    _checkTimer.reset();
    // Only timed checks use up the allowance: with 2 left, two more run and the scheduler then
    // stops until a new event refills it.
    --_remainingChecks;
    refresh();
}

// Treated like a return to the foreground: a full allowance, and a second round if a refresh is
// running that may have asked about the order too early.
void MembershipPageState::paymentReturned() {
    _remainingChecks = kChecksPerEvent;
    _refreshAgain = _refreshing;
    refresh();
}

void MembershipPageState::notifyCheckoutFailure(const QString& text) {
    // The copy button needs a link, a way to copy and a notice to carry it; lacking one of them,
    // the plain text is shown.
    if (_checkoutLink.second.isEmpty() || !_services.copyText || _services.notice == nullptr) {
        notify(text);
        return;
    }
    // The browser did not open the checkout page: the link can still be paid elsewhere.
    const QPointer<MembershipPageState> self(this);
    _services.notice->show(text, QStringLiteral("复制链接"), [self] {
        if (self) {
            self->copyCheckoutLink();
        }
    });
}

void MembershipPageState::copyCheckoutLink() {
    if (!_checkoutLink.second.isEmpty() && _services.copyText) {
        _services.copyText(_checkoutLink.second);
        notify(QStringLiteral("支付链接已复制，可在浏览器中打开"));
    }
}

OwnedTask<void> MembershipPageState::checkPayments() {
    if (!_restored || !_resumed) {
        co_return;
    }
    QPointer<MembershipPageState> self(this);
    // Every pending id in turn: a few bogus or unpaid ids at the front must not hide the
    // orders behind them.
    const std::vector<QString> ids = _pending;
    // The loop walks a copy because checking an order can remove it from the pending list.
    // Removals are written together after the loop.
    for (const QString& id : ids) {
        auto check = checkOrder(id);
        const bool stop = co_await std::move(check);
        if (gone(self) || stop) {
            co_return;
        }
    }
    saveReceipts();
}

// The result tells the caller to stop, not whether the order was paid. False means go on to the
// next id, whether this one was removed or stays pending.
OwnedTask<bool> MembershipPageState::checkOrder(QString id) {
    QPointer<MembershipPageState> self(this);
    const QString account = _accountId;
    const std::shared_ptr<api::RuvexApiClient> client = _client;
    try {
        auto request = client->membershipOrder(id);
        const Json order = co_await std::move(request);
        // An answer that arrives after the account or client has changed is dropped and ends the
        // round.
        if (gone(self) || _accountId != account || _client != client) {
            co_return true;
        }
        if (const QString answered = valueText(member(order, "id")); answered != id) {
            // Another order's answer says nothing about this one: it stays pending.
            qCWarning(membershipPageLog)
                << "membership order check for" << id << "answered for order" << answered;
            co_return false;
        }
        // Already announced in an earlier check, so it leaves the list without a second dialog.
        if (contains(_acknowledged, id)) {
            removePending(id);
            co_return false;
        }
        const QString status = valueText(member(order, "status"));
        if (status == QLatin1String("paid")) {
            const auto starts = payments::membershipTime(member(order, "entitlementStartsAt"));
            const auto ends = payments::membershipTime(member(order, "entitlementEndsAt"));
            // Without both times the purchase cannot be matched with the membership, so the order
            // waits for a later check.
            if (!starts || !ends) {
                co_return false;
            }
            // The period bought is already over, so there is nothing left to announce.
            if (*ends <= _services.clock->now()) {
                removePending(id);
                co_return false;
            }
            auto currentRequest = client->membershipCurrent();
            const Json current = co_await std::move(currentRequest);
            if (gone(self) || _accountId != account || !_resumed) {
                co_return gone(self);
            }
            // Tested before anything is recorded, so an order paid while another page covers this
            // one stays pending and is announced later.
            if (!isOnTop()) {
                co_return false;
            }
            const auto currentEnd = payments::membershipTime(member(current, "endsAt"));
            // Payment alone is not enough: the membership must be active, of the same tier and
            // last at least as long as the order grants. If the order runs to 31 March and the
            // membership still ends on 28 February, the check is repeated later; an end on 30
            // April passes.
            if (member(current, "active") != Json(true) ||
                valueText(member(current, "tierId")) != valueText(member(order, "tierId")) || !currentEnd ||
                *currentEnd < *ends) {
                co_return false;
            }
            removePending(id);
            _acknowledged.push_back(id);
            // Recorded before the dialog opens, so closing the app during the dialog does not
            // announce the order again. If the write fails both lists are put back, with the id
            // now at the front of the pending ones.
            if (!saveReceipts()) {
                _acknowledged.pop_back();
                _pending.insert(_pending.begin(), id);
                co_return false;
            }
            if (_repository) {
                payments::invalidateMembershipBadges(_repository.data());
            }
            _successText = payments::membershipSuccessText(current, order);
            emit dialogsChanged();
            _successAnswer = new PendingAnswer;
            // The check waits here until the dialog is closed, and the refresh that called it
            // waits too, so the page data is loaded only afterwards.
            auto closing = awaitAnswer(_successAnswer);
            co_await std::move(closing);
            co_return gone(self);
        }
        // A settled order leaves the list, so the orders behind it are read next time.
        static const QStringList settled = {QStringLiteral("failed"), QStringLiteral("refunded"),
                                            QStringLiteral("cancelled"), QStringLiteral("expired")};
        // Other states, such as pending, keep their place in the list.
        if (settled.contains(status)) {
            removePending(id);
        }
    } catch (...) {
        // Not found means there is no such order to follow. Other failures, such as a lost
        // connection, say nothing about it, so it stays pending.
        if (!gone(self) && api::failureStatus(std::current_exception()) == 404) {
            removePending(id);
        }
    }
    co_return gone(self);
}

void MembershipPageState::closeSuccess() {
    // The text doubles as the open mark: it is cleared before the wait ends, so a second close
    // does nothing.
    if (!_successText.isEmpty()) {
        _successText.clear();
        emit dialogsChanged();
        dropAnswer(_successAnswer);
    }
}

// --- Buying ------------------------------------------------------------------------

void MembershipPageState::answerConfirmation(bool confirmed) {
    // Emptying the dialog first makes a second tap harmless and lets the resumed purchase find no
    // confirmation open.
    if (!_confirmation.isEmpty()) {
        _confirmation.clear();
        emit dialogsChanged();
        if (_confirmAnswer) {
            _confirmAnswer->answer(confirmed);
        }
    }
}

OwnedTask<void> MembershipPageState::confirmPurchase(Json offer) {
    if (_busy || !_confirmation.isEmpty()) {
        co_return;
    }
    QPointer<MembershipPageState> self(this);
    const Json& price = member(offer, "priceMinor");
    QVariantMap dialog{
        {QStringLiteral("name"), payments::tierNameOf(offer)},
        {QStringLiteral("period"), payments::membershipPeriodName(memberText(offer, "periodCode"))},
        {QStringLiteral("amount"), payments::membershipAmount(price, member(offer, "currency"))},
        {QStringLiteral("note"), payments::membershipRefundNote(_policies)},
    };
    if (const auto bonus = payments::wholeCoinBonus(member(offer, "coinBonus"))) {
        dialog.insert(QStringLiteral("bonus"),
                      QStringLiteral("赠送 ") + *bonus + QStringLiteral(" 金币 · 支付后自动到账"));
    }
    _confirmation = dialog;
    emit dialogsChanged();
    _confirmAnswer = new PendingAnswer;
    auto asking = awaitAnswer(_confirmAnswer);
    const bool confirmed = (co_await std::move(asking)).toBool();
    // Busy is tested again because a payment or cancellation may have started while the dialog was
    // open. A wait that ended unanswered reads as false and counts as a refusal.
    if (gone(self) || !confirmed || _busy) {
        co_return;
    }
    auto purchase = buy(std::move(offer));
    co_await std::move(purchase);
}

OwnedTask<std::optional<QString>> MembershipPageState::choosePaymentMethod(QString summary, QString policy) {
    auto* choice = new PaymentMethodChoiceState(summary, _paymentMethods, policy, this);
    _methodAnswer = new PendingAnswer;
    connect(choice, &PaymentMethodChoiceState::chosen, this, [this](const QString& id) {
        if (_methodAnswer) {
            _methodAnswer->answer(id);
        }
    });
    // Cancelling drops the answer instead of giving one; the wait then yields an empty text, which
    // is returned as no method.
    connect(choice, &PaymentMethodChoiceState::cancelled, this, [this] { dropAnswer(_methodAnswer); });
    _methodChoice = choice;
    emit dialogsChanged();
    QPointer<MembershipPageState> self(this);
    auto choosing = awaitAnswer(_methodAnswer);
    const QString method = (co_await std::move(choosing)).toString();
    if (gone(self)) {
        co_return std::nullopt;
    }
    // The view is detached from the choice before the object is deleted, and it learns of the
    // closing from the signal below.
    _methodChoice = nullptr;
    choice->deleteLater();
    emit dialogsChanged();
    co_return method.isEmpty() ? std::nullopt : std::optional(method);
}

OwnedTask<void> MembershipPageState::buy(Json offer) {
    if (_busy) {
        co_return;
    }
    QPointer<MembershipPageState> self(this);
    const QString summary = payments::membershipPurchaseSummary(offer);
    const QString policy = payments::membershipChangePolicy(_policies);
    auto asking = choosePaymentMethod(summary, policy);
    const std::optional<QString> method = co_await std::move(asking);
    if (gone(self) || !method) {
        co_return;
    }
    // Busy starts only after the method is chosen, so backing out of the choice leaves no flag to
    // reset.
    setBusy(true);
    const QString choice = payments::membershipChoiceKey(offer, *method);
    // The key belongs to one choice of offer and method and is kept while no order has come back.
    // If the request times out, a retry sends the same key and the server can recognise the
    // repeat; another choice gets its own.
    if (!_orderKeys.contains(choice)) {
        _orderKeys[choice] = api::createIdempotencyKey(QStringLiteral("membership"), *_services.clock);
    }
    const QString key = _orderKeys[choice];
    std::exception_ptr failure;
    try {
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        auto request = client->createMembershipOrder(payments::tierIdOf(offer), *method, key,
                                                     memberText(offer, "periodCode"));
        Json order = co_await std::move(request);
        if (gone(self)) {
            co_return;
        }
        if (memberText(order, "id").value_or(QString()).isEmpty()) {
            // Nothing can follow an order without an id; the key stays for a retry.
            throw api::ApiException(502, QStringLiteral("订单创建响应无效"));
        }
        // The order now exists, so the key has done its work: a later purchase of the same choice
        // is a new order, and a checkout that fails to open is resumed from the order.
        _orderKeys.erase(choice);
        auto launch = launchCheckout(std::move(order));
        co_await std::move(launch);
        if (gone(self)) {
            co_return;
        }
        // Still busy during this refresh, so no other purchase can start until the page shows the
        // state after checkout.
        co_await refreshTask();
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self)) {
        co_return;
    }
    if (failure) {
        notifyCheckoutFailure(api::failureMessage(failure, QStringLiteral("支付未完成，可在订单中重试")));
    }
    setBusy(false);
}

// Shared by new purchases and resumed orders. It reports trouble by throwing, and both callers
// turn that into a notice and release busy themselves.
OwnedTask<void> MembershipPageState::launchCheckout(Json order) {
    const QString id = valueText(member(order, "id"));
    // A resumed order may already be listed. The id is saved before the browser opens, so a
    // payment made after the app has closed is still found at the next start.
    if (!contains(_pending, id)) {
        _pending.push_back(id);
    }
    _remainingChecks = kChecksPerEvent;
    saveReceipts();
    const auto link = memberText(order, "checkoutUrl");
    // Without a link there is nothing to open, and a refresh finds out how the order stands.
    if (!link) {
        co_await refreshTask();
        co_return;
    }
    const auto accepted =
        payments::acceptedCheckoutLink(*link, _services.gatewayHost, payments::CheckoutKind::membership);
    // A link that fails the test for the gateway host and the membership kind is neither opened
    // nor kept for copying.
    if (!accepted) {
        throw FormatException("Invalid payment URL");
    }
    // Stored before the attempt to open it, because the failure notice offers this link for
    // copying.
    _checkoutLink = {id, accepted->toString()};
    emit dialogsChanged();
    if (!_services.openUrl || !_services.openUrl(*accepted)) {
        throw StateException("无法打开收银台");
    }
    schedulePaymentCheck();
}

OwnedTask<void> MembershipPageState::continuePayment(QString orderId) {
    if (_busy) {
        co_return;
    }
    QPointer<MembershipPageState> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        // The order is read again rather than taken from the sheet, so the checkout link is the
        // server's present one.
        auto request = client->membershipOrder(orderId);
        Json order = co_await std::move(request);
        if (gone(self)) {
            co_return;
        }
        auto launch = launchCheckout(std::move(order));
        co_await std::move(launch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self)) {
        co_return;
    }
    if (failure) {
        notifyCheckoutFailure(api::failureMessage(failure, QStringLiteral("暂时无法打开订单")));
    }
    // Reached after success and failure alike; only a closing page returns earlier.
    setBusy(false);
}

void MembershipPageState::answerCancel(bool confirmed) {
    // The flag marks the question as open, so a repeated answer is ignored.
    if (_cancelAsked) {
        _cancelAsked = false;
        emit dialogsChanged();
        if (_cancelAnswer) {
            _cancelAnswer->answer(confirmed);
        }
    }
}

OwnedTask<void> MembershipPageState::cancel(QString orderId) {
    if (_busy || _cancelAsked) {
        co_return;
    }
    QPointer<MembershipPageState> self(this);
    _cancelAsked = true;
    emit dialogsChanged();
    _cancelAnswer = new PendingAnswer;
    auto asking = awaitAnswer(_cancelAnswer);
    const bool confirmed = (co_await std::move(asking)).toBool();
    // Refusing needs no clean-up, since the question was closed when it was answered. Busy may
    // have been set by a purchase in the meantime, and that one has precedence.
    if (gone(self) || !confirmed || _busy) {
        co_return;
    }
    setBusy(true);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        auto request = client->cancelMembershipOrder(orderId);
        co_await std::move(request);
        if (gone(self)) {
            co_return;
        }
        // A kept key could lead the server back to the order just cancelled, so the next purchase
        // starts with fresh keys.
        _orderKeys.clear();
        // The notice follows the refresh, so the page has had its chance to update when the
        // cancellation is announced.
        co_await refreshTask();
        if (gone(self)) {
            co_return;
        }
        notify(QStringLiteral("订单已取消"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self)) {
        co_return;
    }
    if (failure) {
        notify(api::failureMessage(failure, QStringLiteral("取消未完成，请刷新订单确认")));
    }
    setBusy(false);
}

// --- Order details ------------------------------------------------------------------------

void MembershipPageState::answerOrderSheet(const QString& answer) {
    // The answer is a word: pay, cancel or refresh lead to an action, and another text just closes
    // the sheet.
    if (!_orderSheet.isEmpty()) {
        _orderSheet.clear();
        emit dialogsChanged();
        if (_sheetAnswer) {
            _sheetAnswer->answer(answer);
        }
    }
}

OwnedTask<void> MembershipPageState::orderDetails(Json order) {
    QPointer<MembershipPageState> self(this);
    // The copy takes the fresh fields while the original row is kept for a later refresh of the
    // sheet.
    Json shown = order;
    try {
        const std::shared_ptr<api::RuvexApiClient> client = _client;
        auto request = client->membershipOrder(valueText(member(order, "id")));
        const Json fresh = co_await std::move(request);
        if (gone(self)) {
            co_return;
        }
        // Fields in the fresh answer replace those of the row; fields it leaves out keep the row's
        // values. Without an answer no sheet opens, so its actions are not offered on an outdated
        // status.
        shown.update(fresh);
    } catch (...) {
        if (gone(self)) {
            co_return;
        }
        notify(api::failureMessage(std::current_exception(), QStringLiteral("订单状态暂时无法确认，请重试")));
        co_return;
    }
    const QString id = valueText(member(shown, "id"));
    const QString status = valueText(member(shown, "status"));
    QStringList lines = {
        QStringLiteral("订单号：") + id,
        QStringLiteral("状态：") + payments::membershipOrderStatusName(member(shown, "status")),
        QStringLiteral("金额：") +
            payments::membershipAmount(member(shown, "amountMinor"), member(shown, "currency")),
        QStringLiteral("支付渠道：") +
            payments::paymentChannelName(_paymentMethods, valueText(member(shown, "method"))),
        QStringLiteral("付款周期：") + payments::membershipPeriodName(memberText(shown, "periodCode")),
    };
    if (const auto bonus = payments::wholeCoinBonus(member(shown, "coinBonus"))) {
        lines << QStringLiteral("本单赠币：") + *bonus + QStringLiteral(" 金币");
    }
    if (!member(shown, "durationDays").is_null()) {
        lines << QStringLiteral("会员期限：") + valueText(member(shown, "durationDays")) +
                     QStringLiteral("天");
    }
    lines << QStringLiteral("创建时间：") + payments::membershipDate(member(shown, "createdAt"));
    const std::pair<const char*, const char*> times[] = {{"paidAt", "支付时间："},
                                                         {"entitlementStartsAt", "权益生效："},
                                                         {"entitlementEndsAt", "权益到期："},
                                                         {"expiresAt", "支付截止："}};
    for (const auto& [key, label] : times) {
        // A time that has not been set gets no line: an unpaid order, for example, shows no
        // payment time.
        if (!member(shown, key).is_null()) {
            lines << QString::fromUtf8(label) + payments::membershipDate(member(shown, key));
        }
    }
    // An expired order can no longer be paid but may still be cancelled, so the two permissions
    // differ: pending allows both, expired only cancelling, and other states neither.
    _orderSheet = {{QStringLiteral("orderId"), id},
                   {QStringLiteral("lines"), lines},
                   {QStringLiteral("canPay"), status == QLatin1String("pending")},
                   {QStringLiteral("canCancel"),
                    status == QLatin1String("pending") || status == QLatin1String("expired")}};
    emit dialogsChanged();
    _sheetAnswer = new PendingAnswer;
    auto asking = awaitAnswer(_sheetAnswer);
    const QString answer = (co_await std::move(asking)).toString();
    if (gone(self)) {
        co_return;
    }
    // The sheet is already closed here, so the chosen action can open its own dialog. Each action
    // is awaited, which keeps the orders page from reading the row again before it has finished.
    if (answer == QLatin1String("pay")) {
        auto pay = continuePayment(id);
        co_await std::move(pay);
    } else if (answer == QLatin1String("cancel")) {
        auto cancelling = cancel(id);
        co_await std::move(cancelling);
    } else if (answer == QLatin1String("refresh")) {
        // Refreshing runs the whole method again and opens a new sheet; the caller's wait ends
        // only when the last sheet in the chain is done.
        auto again = orderDetails(std::move(order));
        co_await std::move(again);
    }
}

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/payments/json_text.h"
#include "platform/app_lifecycle.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}
namespace corvena::repository::server {
class ApiSocialRepository;
}

namespace corvena::ui {

class AppNotice;
class PendingAnswer;
class MembershipShowcaseState;
class PaymentMethodChoiceState;

// The controller of MembershipPage.qml: loads the catalogue and the current membership,
// buys a tier through the gateway's checkout page in the browser, and follows the
// account's unpaid orders until the server has the membership in force. Paid orders are
// told once ("你已开通成功"), only while the page is on top and the app is in front.
//
// The receipts (orders still followed, orders already told) are kept per account in
// the preferences; until they have been read nothing is written over them, so a failed
// read never loses a pending order.
class MembershipPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the membership routes")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool noTiers READ noTiers NOTIFY changed)
    Q_PROPERTY(QObject* showcase READ showcase NOTIFY showcaseChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString enterpriseTitle READ enterpriseTitle NOTIFY changed)
    Q_PROPERTY(QString enterpriseSubtitle READ enterpriseSubtitle NOTIFY changed)
    // The purchase confirmation while it is asked: name, period, amount, bonus, note.
    Q_PROPERTY(QVariantMap confirmation READ confirmation NOTIFY dialogsChanged)
    Q_PROPERTY(QObject* methodChoice READ methodChoice NOTIFY dialogsChanged)
    Q_PROPERTY(bool cancelAsked READ cancelAsked NOTIFY dialogsChanged)
    Q_PROPERTY(QString successText READ successText NOTIFY dialogsChanged)
    // The order details sheet while it is open: {"orderId", "lines", "canPay", "canCancel"}.
    Q_PROPERTY(QVariantMap orderSheet READ orderSheet NOTIFY dialogsChanged)
    // The checkout link last handed to the browser, while its order is followed: a browser
    // that did not open (or opened elsewhere) leaves the user a way to copy it.
    Q_PROPERTY(QString checkoutLink READ checkoutLink NOTIFY dialogsChanged)

public:
    static constexpr int kChecksPerEvent = 12;
    static constexpr std::chrono::milliseconds kCheckDelay{5000};

    struct Services {
        // Opens a link in the system browser; false when it could not.
        std::function<bool(const QUrl&)> openUrl;
        QString gatewayHost;
        std::shared_ptr<const Clock> clock = Clock::system();
        std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
        AppNotice* notice = nullptr;
        // Whether the page's route is the top one; absent: always.
        std::function<bool()> onTop;
        // Puts a text on the clipboard; absent: the link cannot be copied.
        std::function<void(const QString&)> copyText;
    };

    // The page of the server-backed account; the repository outlives the page or the
    // page stops at its next step.
    MembershipPageState(repository::server::ApiSocialRepository& repository, Services services,
                        QString tierId = {}, QObject* parent = nullptr);
    ~MembershipPageState() override;

    bool loading() const { return _loading; }
    bool loaded() const { return _data.has_value(); }
    QString errorText() const { return _error; }
    bool busy() const { return _busy; }
    bool noTiers() const;
    QObject* showcase() const;
    QString statusLine() const;
    QVariantMap confirmation() const { return _confirmation; }
    QObject* methodChoice() const;
    bool cancelAsked() const { return _cancelAsked; }
    QString successText() const { return _successText; }
    QVariantMap orderSheet() const { return _orderSheet; }
    QString checkoutLink() const { return _checkoutLink.second; }
    Q_INVOKABLE void copyCheckoutLink();

    // The application's lifecycle; entering the foreground checks the orders again.
    void setLifecycleState(AppLifecycle::State state);
    void followLifecycle(AppLifecycle& lifecycle);
    void setOnTop(std::function<bool()> onTop) { _services.onTop = std::move(onTop); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void answerConfirmation(bool confirmed);
    Q_INVOKABLE void answerCancel(bool confirmed);
    Q_INVOKABLE void closeSuccess();
    // The user came back from a payment.
    Q_INVOKABLE void paymentReturned();
    Q_INVOKABLE void leave() { emit closeRequested(); }
    Q_INVOKABLE void openComparison();
    // The enterprise card: the enterprise plans page.
    Q_INVOKABLE void openEnterprise();
    // The card's texts from the catalogue's enterprise support object, or the fixed ones.
    QString enterpriseTitle() const;
    QString enterpriseSubtitle() const;
    Q_INVOKABLE void openOrders() { emit ordersRequested(); }
    // The sheet's answer: "pay", "cancel", "refresh", or empty for a dismissal.
    Q_INVOKABLE void answerOrderSheet(const QString& answer);
    // The catalogue's tiers as last loaded (objects only).
    payments::Json tiers() const;

    OwnedTask<void> refreshTask();
    OwnedTask<void> confirmPurchase(payments::Json offer);
    OwnedTask<void> continuePayment(QString orderId);
    OwnedTask<void> cancel(QString orderId);
    // The orders page's open action: the order read afresh in its details sheet, and
    // whatever the sheet's answer starts.
    OwnedTask<void> orderDetails(payments::Json order);

    // For tests and the orders page.
    const std::vector<QString>& pendingOrders() const { return _pending; }
    const std::vector<QString>& acknowledgedOrders() const { return _acknowledged; }
    bool receiptsRestored() const { return _restored; }
    bool refreshing() const { return _refreshing; }
    int remainingChecks() const { return _remainingChecks; }
    bool checkScheduled() const { return _checkTimer != nullptr; }
    const payments::Json& paymentMethods() const { return _paymentMethods; }
    const std::shared_ptr<api::RuvexApiClient>& client() const { return _client; }
    // An order's idempotency key kept for a retry of the same choice, if any.
    std::optional<QString> orderKey(const QString& choice) const;

signals:
    void changed();
    void showcaseChanged();
    void dialogsChanged();
    void closeRequested();
    void comparisonRequested();
    void enterpriseRequested();
    void ordersRequested();

private:
    OwnedTask<void> buy(payments::Json offer);
    OwnedTask<void> launchCheckout(payments::Json order);
    OwnedTask<void> checkPayments();
    // The outcome for one followed order: whether the whole pass must stop.
    OwnedTask<bool> checkOrder(QString id);
    OwnedTask<std::optional<QString>> choosePaymentMethod(QString summary, QString policy);
    void restoreReceipts();
    bool saveReceipts();
    void schedulePaymentCheck();
    void runTimedCheck();
    void takeData(payments::Json catalogue, payments::Json current);
    void rebuildShowcase();
    QString shownTierId() const;
    void setBusy(bool busy);
    void notify(const QString& text);
    void notifyCheckoutFailure(const QString& text);
    void removePending(const QString& id);
    // Closed, or being destroyed: every operation stops at its next step.
    static bool gone(const QPointer<MembershipPageState>& page) { return !page || page->_closing; }
    bool isOnTop() const { return !_services.onTop || _services.onTop(); }

    QPointer<repository::server::ApiSocialRepository> _repository;
    std::shared_ptr<api::RuvexApiClient> _client;
    QString _accountId;
    Services _services;
    QString _tierParameter;
    std::optional<std::pair<payments::Json, payments::Json>> _data;  // catalogue, current
    QString _error;
    bool _loading = true;
    std::map<QString, QString> _orderKeys;
    payments::Json _paymentMethods = payments::Json::array();
    payments::Json _policies = payments::Json::object();
    QString _selectedTier;
    bool _busy = false;
    bool _refreshing = false;
    // A check asked for while a refresh ran (a return from the browser): run once more after it.
    bool _refreshAgain = false;
    bool _resumed = true;
    bool _restored = false;
    int _remainingChecks = 0;
    std::unique_ptr<api::TimerHandle> _checkTimer;
    std::vector<QString> _pending;
    std::vector<QString> _acknowledged;
    MembershipShowcaseState* _showcase = nullptr;
    QVariantMap _confirmation;
    QPointer<PaymentMethodChoiceState> _methodChoice;
    bool _cancelAsked = false;
    QString _successText;
    QVariantMap _orderSheet;
    std::pair<QString, QString> _checkoutLink;  // order id, link
    QMetaObject::Connection _lifecycle;
    bool _closing = false;
    QPointer<PendingAnswer> _confirmAnswer;
    QPointer<PendingAnswer> _methodAnswer;
    QPointer<PendingAnswer> _cancelAnswer;
    QPointer<PendingAnswer> _successAnswer;
    QPointer<PendingAnswer> _sheetAnswer;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/payments/json_text.h"
#include "platform/app_lifecycle.h"
#include "ui/kit/owned_task.h"
#include "ui/membership/map_rows_model.h"

namespace corvena {
class PreferencesStore;
}
namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

class AppNotice;
class PendingAnswer;

// The controller of CoinRechargePage.qml: buys coins with money through the gateway's
// checkout page. Before an order is created its request (amount, method, rule revision
// and idempotency key) is kept as a draft in the preferences, so a creation whose answer
// was lost is sent again with the same key, and another request is refused until the
// server has answered.
class CoinRechargeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the coin routes")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasConfig READ hasConfig NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString rateLine READ rateLine NOTIFY changed)
    Q_PROPERTY(QObject* presets READ presets CONSTANT)
    Q_PROPERTY(QString amountText READ amountText WRITE setAmountText NOTIFY changed)
    Q_PROPERTY(QString estimate READ estimate NOTIFY changed)
    Q_PROPERTY(bool payEnabled READ payEnabled NOTIFY changed)
    Q_PROPERTY(QString payLabel READ payLabel NOTIFY changed)
    Q_PROPERTY(bool hasDraft READ hasDraft NOTIFY changed)
    Q_PROPERTY(QObject* orders READ orders CONSTANT)
    // The method sheet while it is open: {"line", "methods": [{id, name}]}.
    Q_PROPERTY(QVariantMap methodSheet READ methodSheet NOTIFY changed)

public:
    struct Services {
        std::function<bool(const QUrl&)> openUrl;
        QString gatewayHost;
        std::shared_ptr<const Clock> clock = Clock::system();
        AppNotice* notice = nullptr;
    };

    // `accountKey` names the account in the draft's key "coin.recharge." + key.
    CoinRechargeState(std::shared_ptr<api::RuvexApiClient> client, PreferencesStore& preferences,
                      QString accountKey, Services services, QObject* parent = nullptr);
    ~CoinRechargeState() override;

    bool loading() const { return _loading; }
    bool hasConfig() const { return _config.has_value(); }
    QString errorText() const { return _error; }
    bool busy() const { return _busy; }
    QString rateLine() const;
    MapRowsModel* presets() { return &_presets; }
    QString amountText() const { return _amountText; }
    void setAmountText(const QString& text);
    QString estimate() const;
    bool payEnabled() const;
    QString payLabel() const;
    bool hasDraft() const { return _draft.has_value(); }
    MapRowsModel* orders() { return &_orders; }
    QVariantMap methodSheet() const { return _methodSheet; }
    std::string draftKey() const;
    const std::optional<payments::Json>& draft() const { return _draft; }
    bool loadInFlight() const { return _loadInFlight; }

    void setLifecycleState(AppLifecycle::State state);
    void followLifecycle(AppLifecycle& lifecycle);

    Q_INVOKABLE void reload();
    Q_INVOKABLE void pullRefresh();
    Q_INVOKABLE void selectPreset(int row);
    Q_INVOKABLE void pay();
    Q_INVOKABLE void chooseMethod(const QString& methodId);
    Q_INVOKABLE void resumeDraft();
    // "query", "continue" or "cancel" on an order of the list.
    Q_INVOKABLE void orderAction(int row, const QString& action);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> load(bool check = false);
    OwnedTask<void> payTask();
    OwnedTask<void> resumeDraftTask();
    OwnedTask<void> orderTask(payments::Json order, QString action);

signals:
    void changed();
    void closeRequested();

private:
    QString amountInUse() const;
    OwnedTask<void> createAndOpen();
    void openOrder(const payments::Json& order);
    void clearDraft();
    void showOrders();
    void notify(const QString& text);
    static bool gone(const QPointer<CoinRechargeState>& page) { return !page || page->_closing; }

    std::shared_ptr<api::RuvexApiClient> _client;
    PreferencesStore& _preferences;
    QString _accountKey;
    Services _services;
    std::optional<payments::Json> _config;
    payments::Json _presetAmounts = payments::Json::array();
    payments::Json _orderList = payments::Json::array();
    std::optional<QString> _selectedPreset;
    QString _amountText;
    std::optional<payments::Json> _draft;
    QString _error;
    QVariantMap _methodSheet;
    bool _loading = true;
    bool _loadInFlight = false;
    bool _busy = false;
    bool _choosing = false;
    bool _closing = false;
    MapRowsModel _presets;
    MapRowsModel _orders;
    QMetaObject::Connection _lifecycle;
    QPointer<PendingAnswer> _methodAnswer;
};

}  // namespace corvena::ui

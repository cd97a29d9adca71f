#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <memory>

#include "core/payments/json_text.h"
#include "ui/kit/owned_task.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// The controller of AdvertisingCampaignsPage.qml: every campaign of the
// advertiser as the wallet page received them.
class AdvertisingCampaignsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the advertising routes")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QObject* campaigns READ campaigns CONSTANT)

public:
    explicit AdvertisingCampaignsState(payments::Json campaigns, QObject* parent = nullptr);

    QString title() const;
    MapRowsModel* campaigns() { return &_rows; }
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void leave() { emit closeRequested(); }

signals:
    void campaignRequested(const payments::Json& campaign);
    void closeRequested();

private:
    payments::Json _campaigns;
    MapRowsModel _rows;
};

// The controller of AdvertisingCampaignDetail.qml: a campaign's figures and,
// once asked for, its payment order.
class AdvertisingCampaignDetailState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the advertising routes")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(bool active READ active CONSTANT)
    // [{label, value}]: number, budget, spent, remaining, review, billing.
    Q_PROPERTY(QVariantList figures READ figures CONSTANT)
    Q_PROPERTY(bool orderLoading READ orderLoading NOTIFY changed)
    // [{label, value}] of the order; empty with `orderMissing` when it could not be read.
    Q_PROPERTY(QVariantList order READ order NOTIFY changed)
    Q_PROPERTY(bool orderMissing READ orderMissing NOTIFY changed)

public:
    AdvertisingCampaignDetailState(std::shared_ptr<api::RuvexApiClient> client, payments::Json campaign,
                                   QObject* parent = nullptr);
    ~AdvertisingCampaignDetailState() override;

    QString title() const;
    QString status() const;
    bool active() const;
    QVariantList figures() const;
    bool orderLoading() const { return _orderLoading; }
    QVariantList order() const { return _order; }
    bool orderMissing() const { return !_orderLoading && _order.isEmpty(); }
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> loadOrder();

signals:
    void changed();
    void closeRequested();

private:
    std::shared_ptr<api::RuvexApiClient> _client;
    payments::Json _campaign;
    bool _orderLoading = true;
    bool _closing = false;
    QVariantList _order;
};

}  // namespace corvena::ui

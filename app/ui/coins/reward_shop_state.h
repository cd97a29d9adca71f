#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"
#include "ui/kit/loading_page_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}
namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;

// The redemptions of one account that have not had a definite answer yet: the key and
// the address each was sent with, by product. A confirmation whose answer was lost is
// sent again with its key, however often the dialog is closed and opened meanwhile.
class RedemptionIntents : public QObject {
    Q_OBJECT

public:
    struct Intent {
        QString key;
        QString recipient;
        QString phone;
        QString address;
    };

    explicit RedemptionIntents(QObject* parent = nullptr) : QObject(parent) {}
    // The intents kept on the account's repository, made on first use.
    static RedemptionIntents& of(repository::SocialRepository& repository);
    // "redeem-", the time in microseconds and a random part.
    static QString newKey();

    // The product's intent, made with a new key when there is none.
    Intent& intentFor(const QString& productId);
    const Intent* find(const QString& productId) const;
    void forget(const QString& productId) { _intents.erase(productId); }

private:
    std::map<QString, Intent> _intents;
};

// One list of the shop (products or orders): each entry as a map of roles.
class RewardShopRows : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void reset(QStringList roles, std::vector<QVariantMap> rows);
    const std::vector<QVariantMap>& rows() const { return _rows; }

private:
    QStringList _roles;
    std::vector<QVariantMap> _rows;
};

// The reward shop ("金币兑换"): the server's catalogue as product cards, the
// redemption dialog (with a delivery address for physical goods) and the
// account's redemption orders. UI thread only.
class RewardShopState : public LoadingPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the coin hub")
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* products READ products CONSTANT)
    Q_PROPERTY(QAbstractListModel* orders READ orders CONSTANT)
    Q_PROPERTY(QString productCount READ productCount NOTIFY changed)
    Q_PROPERTY(bool productsEmpty READ productsEmpty NOTIFY changed)
    Q_PROPERTY(bool ordersEmpty READ ordersEmpty NOTIFY changed)
    // The redemption dialog.
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY dialogChanged)
    Q_PROPERTY(QString dialogPrice READ dialogPrice NOTIFY dialogChanged)
    Q_PROPERTY(bool dialogPhysical READ dialogPhysical NOTIFY dialogChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY dialogChanged)
    Q_PROPERTY(QString dialogError READ dialogError NOTIFY dialogChanged)
    Q_PROPERTY(QString recipient READ recipient WRITE setRecipient NOTIFY dialogChanged)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY dialogChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY dialogChanged)
    // The order detail dialog: {orderId, label, fulfillment}; empty while closed.
    Q_PROPERTY(QVariantMap orderDetail READ orderDetail NOTIFY changed)
    // The account whose image route serves the product pictures; may be none.
    Q_PROPERTY(QObject* repository READ repository NOTIFY changed)

public:
    using Json = json::Json;
    static constexpr const char* kRedeemed = "兑换成功，可在订单中查看进度";
    static constexpr const char* kRedeemFailed = "兑换失败，请重试";

    // `intents` outlives the page (the account's); none: the page keeps its own.
    RewardShopState(std::shared_ptr<api::RuvexApiClient> client, RedemptionIntents* intents,
                    AppNotice* notices, QObject* parent = nullptr);
    ~RewardShopState() override;

    bool failed() const { return _failed; }
    QAbstractListModel* products() { return &_products; }
    QAbstractListModel* orders() { return &_orders; }
    const RewardShopRows& productRows() const { return _products; }
    const RewardShopRows& orderRows() const { return _orders; }
    QString productCount() const;
    bool productsEmpty() const { return _products.rowCount() == 0; }
    bool ordersEmpty() const { return _orders.rowCount() == 0; }
    bool dialogOpen() const { return _dialog.has_value(); }
    QString dialogTitle() const;
    QString dialogPrice() const;
    bool dialogPhysical() const;
    bool submitting() const { return _submitting; }
    QString dialogError() const { return _dialogError; }
    QString recipient() const;
    void setRecipient(const QString& text);
    QString phone() const;
    void setPhone(const QString& text);
    QString address() const;
    void setAddress(const QString& text);
    QVariantMap orderDetail() const { return _orderDetail; }
    QObject* repository() const { return _repository; }
    void setRepository(QObject* repository) {
        _repository = repository;
        emit changed();
    }
    // The key the open dialog confirms with; empty while closed.
    QString dialogKey() const;

    Q_INVOKABLE void start() { refresh(); }
    Q_INVOKABLE void reload() { refresh(); }
    Q_INVOKABLE void openRedeem(int row);
    Q_INVOKABLE void cancelRedeem();
    Q_INVOKABLE void confirmRedeem();
    Q_INVOKABLE void openOrder(int row);
    Q_INVOKABLE void closeOrder();
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> refresh();
    OwnedTask<void> confirm();

    // The label of a redemption order's status.
    static QString statusLabel(const Json& status);
    // Whether the stock's text is a number above zero.
    static bool inStock(const Json& stock);
    // The product picture the card may show: https, a host, no user information; else empty.
    static QString pictureUrl(const Json& imageUrl);

signals:
    void dialogChanged();
    void closeRequested();

private:
    struct Dialog {
        QString productId;
        Json product;
    };
    RedemptionIntents::Intent* intent() const;

    std::shared_ptr<api::RuvexApiClient> _client;
    std::unique_ptr<RedemptionIntents> _ownIntents;
    QPointer<RedemptionIntents> _intents;
    QPointer<AppNotice> _notices;
    RewardShopRows _products;
    RewardShopRows _orders;
    bool _failed = false;
    quint64 _generation = 0;
    std::optional<Dialog> _dialog;
    bool _submitting = false;
    QString _dialogError;
    QVariantMap _orderDetail;
    QPointer<QObject> _repository;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/api_values.h"
#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/loading_page_state.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

struct MeetingEntitlementsServices {
    std::shared_ptr<api::RuvexApiClient> client;
    QString callId;
    // The signed-in user, handed on to the coin recharge page.
    QString accountKey;
    std::shared_ptr<api::TimerSource> timers;
    std::shared_ptr<const Clock> clock = Clock::system();
    std::function<void(const QString&)> notice;
    // The coin recharge page; completes when the user is back.
    std::function<QCoro::Task<void>()> recharge;
};

struct CapacityOptionRow {
    qint64 key = 0;  // the size
    QString label;   // "+50 人"
    QString cost;    // "300 金币"
    bool selected = false;
    bool operator==(const CapacityOptionRow&) const = default;
};

// The seat packages of one meeting, one row each.
class CapacityOptionsModel : public KeyedRowsModel<CapacityOptionRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the entitlements page")

public:
    enum Role { SizeRole = Qt::UserRole + 1, LabelRole, CostRole, SelectedRole };
    using KeyedRowsModel<CapacityOptionRow>::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The page "会议权益" of one running meeting: its seats and the user's video
// hours, reloaded silently every 5 s, and both bought with coins. A purchase
// keeps its idempotency key until the server answers definitely, so a retry
// after a lost answer cannot charge twice; its notice reads the limit from a
// load started after the purchase.
class MeetingEntitlementsPageState : public LoadingPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the meeting routes")
    Q_PROPERTY(bool hasData READ hasData NOTIFY changed)
    Q_PROPERTY(QString participants READ participants NOTIFY changed)
    Q_PROPERTY(qreal participantFill READ participantFill NOTIFY changed)
    Q_PROPERTY(QString tierName READ tierName NOTIFY changed)
    Q_PROPERTY(QString remaining READ remaining NOTIFY changed)
    Q_PROPERTY(bool remainingLeft READ remainingLeft NOTIFY changed)
    Q_PROPERTY(qreal usedFraction READ usedFraction NOTIFY changed)
    Q_PROPERTY(bool usedWarning READ usedWarning NOTIFY changed)
    Q_PROPERTY(QString used READ used NOTIFY changed)
    Q_PROPERTY(QString quality READ quality NOTIFY changed)
    Q_PROPERTY(QString extraHour READ extraHour NOTIFY changed)
    Q_PROPERTY(QString balance READ balance NOTIFY changed)
    Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
    Q_PROPERTY(QObject* options READ options CONSTANT)
    Q_PROPERTY(QString buyText READ buyText NOTIFY changed)
    Q_PROPERTY(bool buyEnabled READ buyEnabled NOTIFY changed)
    Q_PROPERTY(bool videoPurchaseOffered READ videoPurchaseOffered NOTIFY changed)
    // The "金币不足" dialog's text while it is up.
    Q_PROPERTY(QString shortText READ shortText NOTIFY changed)
    Q_PROPERTY(bool hoursDialogOpen READ hoursDialogOpen NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kPoll{5'000};
    static constexpr qint64 kDefaultHourCoins = 10'000;

    explicit MeetingEntitlementsPageState(MeetingEntitlementsServices services, QObject* parent = nullptr);
    ~MeetingEntitlementsPageState() override;

    bool hasData() const { return _data.has_value(); }
    QString participants() const;
    qreal participantFill() const;
    QString tierName() const;
    QString remaining() const;
    bool remainingLeft() const;
    qreal usedFraction() const;
    bool usedWarning() const { return usedFraction() >= 0.9; }
    QString used() const;
    QString quality() const;
    QString extraHour() const;
    QString balance() const;
    bool canManage() const;
    QObject* options() { return &_options; }
    QString buyText() const;
    bool buyEnabled() const;
    bool videoPurchaseOffered() const;
    QString shortText() const { return _short; }
    bool hoursDialogOpen() const { return _hoursOpen; }
    std::optional<qint64> chosenSize() const;
    qint64 chosenCost() const;
    const std::optional<api::Json>& data() const { return _data; }
    // The keys the next purchases send (empty before the first try).
    QString capacityKey() const { return _capacityKey.key; }
    QString videoKey() const { return _videoKey.key; }

    // "N 分钟", rounded up.
    static QString minutes(double seconds);
    static QString purchaseFailure(const std::exception& error);

    // The refresh button and pulling down: a visible load.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void select(qint64 size);
    Q_INVOKABLE void buyCapacity();
    // "购买视频额度": the hours dialog; its "购买" is false while the text is not 1 to 100.
    Q_INVOKABLE void buyVideo();
    Q_INVOKABLE bool confirmHours(const QString& hours);
    Q_INVOKABLE void cancelHours();
    // The "金币不足" dialog: "去充值" (true) or "稍后".
    Q_INVOKABLE void closeShort(bool recharge);
    Q_INVOKABLE void close();

    OwnedTask<void> load(bool silent);
    OwnedTask<void> runCapacityPurchase();
    OwnedTask<void> runVideoPurchase(int hours);

signals:
    void loaded();
    void closeRequested();

private:
    // One intent, one key: the same amount after an undecided answer reuses it.
    struct PurchaseKey {
        QString key;
        qint64 amount = 0;
    };

    double number(const char* key) const;
    void rebuildOptions();
    OwnedTask<void> freshLoad();
    OwnedTask<void> openRecharge();
    // Sends one purchase of `amount` under its key (`keyKind` names a new one), busy meanwhile.
    // The failure, null on success; nothing once the page is gone.
    OwnedTask<std::optional<std::exception_ptr>> purchase(
        PurchaseKey& intent, qint64 amount, QString keyKind,
        OwnedStep<MeetingEntitlementsPageState, api::Json, QString> send);

    MeetingEntitlementsServices _services;
    std::optional<api::Json> _data;
    std::optional<qint64> _selected;
    bool _hoursOpen = false;
    QString _short;
    PurchaseKey _capacityKey;
    PurchaseKey _videoKey;
    CapacityOptionsModel _options;
    std::unique_ptr<api::TimerHandle> _timer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/base/json_reader.h"
#include "ui/kit/owned_task.h"
#include "ui/me/membership_summary.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// What the meeting-rights page is given by the me tab.
struct MeetingQuotaPageServices {
    std::shared_ptr<api::RuvexApiClient> client;
    // The tab's cached quota when the page opens, and its membership record.
    std::optional<json::Json> initialQuota;
    std::optional<json::Json> membership;
    // The tab's quota load, which keeps the answer as the tab's cache.
    std::function<QCoro::Task<json::Json>()> load;
    // The tab's purchase of that many hours under the key; throws on failure
    // (after its toast).
    std::function<QCoro::Task<void>(int hours, QString idempotencyKey)> purchase;
    // The tab's cached quota now, for the balance check before a purchase.
    std::function<std::optional<json::Json>()> cachedQuota;
    std::shared_ptr<const Clock> clock = Clock::system();
    std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
    // The enterprise plans page; empty where this build has none.
    std::function<void()> openEnterprisePlans;
};

// The page "会议权益": the account's meeting quota, reloaded silently every
// 5 s, and the purchase of video hours with coins. A purchase keeps one
// idempotency key for its hours until the server answers definitely, so a
// retry after a lost answer cannot charge twice.
class MeetingQuotaPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the me tab")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY changed)
    Q_PROPERTY(bool showError READ showError NOTIFY changed)
    Q_PROPERTY(bool showLoading READ showLoading NOTIFY changed)
    Q_PROPERTY(bool videoEnabled READ videoEnabled NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString remaining READ remaining NOTIFY changed)
    Q_PROPERTY(QString usage READ usage NOTIFY changed)
    Q_PROPERTY(qreal fill READ fill NOTIFY changed)
    Q_PROPERTY(bool warning READ warning NOTIFY changed)
    Q_PROPERTY(QString price READ price NOTIFY changed)
    Q_PROPERTY(QString balance READ balance NOTIFY changed)
    Q_PROPERTY(bool purchaseDialogOpen READ purchaseDialogOpen NOTIFY purchaseChanged)
    Q_PROPERTY(QString insufficientText READ insufficientText NOTIFY purchaseChanged)
    Q_PROPERTY(bool purchasing READ purchasing NOTIFY purchaseChanged)
    // The enterprise custom-plan section the page embeds: anything with an
    // invokable reload(), asked again on every visible reload.
    Q_PROPERTY(
        QObject* enterpriseSection READ enterpriseSection WRITE setEnterpriseSection NOTIFY enterpriseChanged)
    Q_PROPERTY(bool enterprisePlansOffered READ enterprisePlansOffered CONSTANT)

public:
    static constexpr std::chrono::seconds kSilentReload{5};

    explicit MeetingQuotaPageState(MeetingQuotaPageServices services, QObject* parent = nullptr);
    ~MeetingQuotaPageState() override;

    bool loading() const { return _loading; }
    bool hasRecord() const { return shown().has_value(); }
    // The error box: a failure and nothing to show.
    bool showError() const { return (_error || _pendingFailed) && !hasRecord(); }
    bool showLoading() const { return quotaLoading() && !hasRecord(); }
    bool videoEnabled() const { return text().videoEnabled; }
    QString subtitle() const { return text().subtitle; }
    QString remaining() const { return text().remaining; }
    QString usage() const { return text().usage; }
    qreal fill() const { return text().fill; }
    bool warning() const { return text().warning; }
    QString price() const { return text().price; }
    QString balance() const { return text().balance; }
    bool purchaseDialogOpen() const { return _dialogOpen; }
    QString insufficientText() const { return _insufficient; }
    bool purchasing() const { return _purchasing; }
    QObject* enterpriseSection() const { return _enterprise; }
    void setEnterpriseSection(QObject* section);
    bool enterprisePlansOffered() const { return static_cast<bool>(_services.openEnterprisePlans); }
    Q_INVOKABLE void openEnterprisePlans();
    const std::optional<json::Json>& value() const { return _value; }
    // The key a purchase of these hours sends next (empty before the first).
    QString purchaseKey() const { return _purchaseKey; }

    // A visible reload (pull, "重试", after a purchase).
    Q_INVOKABLE void reload();
    // "购买视频额度": the hours dialog.
    Q_INVOKABLE void buy();
    // The dialog's "购买": false leaves it open (not a whole number 1..100).
    Q_INVOKABLE bool confirmPurchase(const QString& hours);
    Q_INVOKABLE void cancelPurchase();
    Q_INVOKABLE void dismissInsufficient();
    Q_INVOKABLE void close();

    // The balance check: the "金币不足" text, or nothing when the purchase may go.
    static std::optional<QString> insufficientCoins(const std::optional<json::Json>& cachedQuota, int hours);

signals:
    void changed();
    void purchaseChanged();
    void enterpriseChanged();
    void closeRequested();

private:
    bool quotaLoading() const { return _loading || (!_pendingDone && !_value); }
    const std::optional<json::Json>& shown() const { return _value; }
    MeetingQuotaText text() const;
    OwnedTask<void> runReload(bool silent);
    OwnedTask<void> runPurchase(int hours);

    MeetingQuotaPageServices _services;
    std::optional<json::Json> _value;
    bool _loading = false;
    bool _error = false;
    bool _pendingDone = true;
    bool _pendingFailed = false;
    int _generation = 0;
    bool _dialogOpen = false;
    bool _purchasing = false;
    QString _insufficient;
    QString _purchaseKey;
    int _purchaseKeyHours = 0;
    QPointer<QObject> _enterprise;
    std::unique_ptr<api::TimerHandle> _timer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvena::ui

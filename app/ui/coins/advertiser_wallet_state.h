#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/api/timer_source.h"
#include "core/payments/json_text.h"
#include "platform/app_lifecycle.h"
#include "ui/kit/loading_page_state.h"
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

// The controller of AdvertiserPage.qml, the advertiser's home: the coins for
// campaigns, delivery figures, the latest campaigns with their state menu, the
// back office and the user's own ad preference. It also watches the top-ups the
// preferences hold as pending for the user and tells once when one arrived.
class AdvertiserWalletState : public LoadingPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the advertising routes")
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool failedBlank READ failedBlank NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(bool stale READ stale NOTIFY changed)
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(bool suspended READ suspended NOTIFY changed)
    Q_PROPERTY(QString balance READ balance NOTIFY changed)
    Q_PROPERTY(QString impressions READ impressions NOTIFY changed)
    Q_PROPERTY(QString clicks READ clicks NOTIFY changed)
    Q_PROPERTY(QString spent READ spent NOTIFY changed)
    Q_PROPERTY(QString legacyLine READ legacyLine NOTIFY changed)
    Q_PROPERTY(bool adsShown READ adsShown NOTIFY changed)
    Q_PROPERTY(QObject* campaigns READ campaigns CONSTANT)
    Q_PROPERTY(int campaignCount READ campaignCount NOTIFY changed)
    Q_PROPERTY(QString moreText READ moreText NOTIFY changed)
    // The campaign whose stop waits for the user's confirmation; empty when none.
    Q_PROPERTY(QString confirmingStop READ confirmingStop NOTIFY changed)

public:
    struct Services {
        std::shared_ptr<api::RuvexApiClient> client;
        PreferencesStore* preferences = nullptr;
        // The signed-in user whose top-up receipts are watched.
        QString userId;
        // The official API origin; the back office lies under it.
        QString officialOrigin;
        std::function<bool(const QUrl&)> openUrl;
        std::function<void(const QString&)> copyText;
        AppNotice* notices = nullptr;
        std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
    };

    explicit AdvertiserWalletState(Services services, QObject* parent = nullptr);
    ~AdvertiserWalletState() override;

    static QString pendingKey(const QString& userId) {
        return QStringLiteral("advertising.pending.") + userId;
    }
    static QString acknowledgedKey(const QString& userId) {
        return QStringLiteral("advertising.acknowledged.") + userId;
    }
    static QString requestKeysKey(const QString& userId) {
        return QStringLiteral("advertising.request_keys.") + userId;
    }

    bool loaded() const { return _shown.has_value(); }
    bool failedBlank() const { return !_shown && _failure.has_value(); }
    QString failureText() const;
    bool stale() const { return _shown && _failure.has_value(); }
    // A load is under way (the screen keeps what it shows meanwhile).
    bool refreshing() const { return _loadsInFlight > 0; }
    QString stage() const { return _stage; }
    bool suspended() const;
    QString balance() const;
    QString impressions() const;
    QString clicks() const;
    QString spent() const;
    QString legacyLine() const;
    bool adsShown() const;
    MapRowsModel* campaigns() { return &_campaignRows; }
    int campaignCount() const { return int(_campaignList.size()); }
    QString moreText() const;
    QString confirmingStop() const { return _confirmingStop; }
    const payments::Json& campaignList() const { return _campaignList; }
    QStringList pendingIds() const { return _pending; }
    bool receiptsRestored() const { return _restored; }
    bool checkScheduled() const { return bool(_checkTimer); }
    int remainingTicks() const { return _remainingTicks; }

    // The application left or returned to the foreground.
    void setLifecycleState(AppLifecycle::State state);
    void followLifecycle(AppLifecycle& lifecycle);
    // Another page covers this one (false) or it is on top again (true).
    Q_INVOKABLE void setPageCurrent(bool current);

    Q_INVOKABLE void reload();
    Q_INVOKABLE void setAdsShown(bool shown);
    Q_INVOKABLE void openPortal() { portal(false); }
    Q_INVOKABLE void copyPortal() { portal(true); }
    // The menu entries of a campaign row: [{value, label}], empty while busy or when stopped.
    Q_INVOKABLE QVariantList menuOf(int row) const;
    Q_INVOKABLE void chooseState(int row, const QString& state);
    Q_INVOKABLE void answerStop(bool stop);
    Q_INVOKABLE void recharge() {
        if (!_busy && !suspended())
            emit rechargeRequested();
    }
    Q_INVOKABLE void openLedger() {
        if (!_busy)
            emit ledgerRequested();
    }
    Q_INVOKABLE void createCampaign() {
        if (!_busy)
            emit createRequested();
    }
    Q_INVOKABLE void openAll() {
        if (!_busy)
            emit allCampaignsRequested(_campaignList);
    }
    Q_INVOKABLE void openCampaign(int row);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> refresh();
    OwnedTask<void> changeState(QString campaignId, QString state);
    OwnedTask<void> writePreference(bool disabled);
    // One tick of the top-up watch (the timer's work).
    OwnedTask<void> tick();

signals:
    void closeRequested();
    void rechargeRequested();
    void ledgerRequested();
    void createRequested();
    void allCampaignsRequested(const payments::Json& campaigns);
    void campaignRequested(const payments::Json& campaign);

private:
    OwnedTask<void> operate(OwnedStep<AdvertiserWalletState> action);
    OwnedTask<void> check(QString topupId);
    void portal(bool copy);
    void report(const std::exception_ptr& error);
    void restoreReceipts();
    void scheduleCheck();
    bool saveReceipts();
    void showCampaigns();
    void toast(const QString& text);
    bool foreground() const { return _foreground; }

    Services _services;
    std::optional<std::vector<payments::Json>> _shown;  // wallet, top-ups, campaigns, catalogue, preference
    std::optional<std::exception_ptr> _failure;
    payments::Json _campaignList = payments::Json::array();
    bool _foreground = true;
    bool _pageCurrent = true;
    bool _closing = false;
    int _loadGeneration = 0;
    int _loadsInFlight = 0;
    QString _stage = QStringLiteral("广告操作");
    QString _confirmingStop;
    QString _confirmingStopState;
    bool _restored = false;
    QStringList _pending;
    std::set<QString> _acknowledged;
    std::map<std::string, std::string> _requestKeys;
    std::unique_ptr<api::TimerHandle> _checkTimer;
    int _remainingTicks = 0;
    MapRowsModel _campaignRows;
    QMetaObject::Connection _lifecycle;
};

}  // namespace corvena::ui

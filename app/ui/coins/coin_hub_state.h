#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/async_result.h"
#include "core/api/timer_source.h"
#include "core/model/social_models.h"
#include "core/payments/rewarded_ads_controller.h"
#include "platform/app_lifecycle.h"
#include "ui/kit/owned_task.h"
#include "ui/shell/app_shell_state.h"
#include "ui/shell/routes.h"

namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository
namespace corvena::payments {
class ZerraSdk;
}

namespace corvena::ui {

// The celebrations in progress for one account, shared by every hub on its
// repository, so that two hubs never celebrate the same credit at once.
class CelebrationTokens : public QObject {
    Q_OBJECT

public:
    static CelebrationTokens& of(repository::SocialRepository& repository);
    bool take(const QString& token);
    void release(const QString& token) { _tokens.remove(token); }

private:
    using QObject::QObject;
    QSet<QString> _tokens;
};

struct CoinHubServices {
    repository::SocialScope* scope = nullptr;
    // Where the hub's pages go; the account's money pages give it when empty.
    PaymentRoutesServices routes;
    // Shows a post of the account (the ledger's boost orders lead there).
    std::function<QCoro::Task<void>(QString postId)> openPost;
    std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
    // The host's ad SDK; none and unsupported on the desktop host.
    payments::ZerraSdk* sdk = nullptr;
    bool supported = false;
};

// The coin hub ("奖励与金币"). In the plaza ("ecosystem" mode) it offers the
// rewarded brand video, the banner and the brand campaigns and celebrates a
// credited reward once per account; as a page of the me tab (standalone) it is
// the wallet: balance, today's coins, recharge, exchange and the latest ledger
// entries. Everything about the video, the balance and the ledger preview
// comes from one RewardedAdsController for the server-backed account.
class CoinHubState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The plaza's hub takes the window's services from the shell.
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(bool standalone READ standalone WRITE setStandalone NOTIFY changed)
    // The page is on top and its tab shown (only then it celebrates).
    Q_PROPERTY(bool pageCurrent READ pageCurrent WRITE setPageCurrent NOTIFY changed)
    Q_PROPERTY(QObject* repository READ repositoryObject NOTIFY changed)
    Q_PROPERTY(corvena::ui::AppNotice* notices READ notices NOTIFY changed)
    Q_PROPERTY(bool serverBacked READ serverBacked NOTIFY changed)
    // The reward card.
    Q_PROPERTY(QString pillText READ pillText NOTIFY changed)
    Q_PROPERTY(QString cardText READ cardText NOTIFY changed)
    Q_PROPERTY(QString dailyLine READ dailyLine NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString mainLabel READ mainLabel NOTIFY changed)
    Q_PROPERTY(QString mainIcon READ mainIcon NOTIFY changed)
    Q_PROPERTY(bool mainEnabled READ mainEnabled NOTIFY changed)
    Q_PROPERTY(QString creditedLine READ creditedLine NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
    // The wallet.
    Q_PROPERTY(QString chipText READ chipText NOTIFY changed)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(QString todayText READ todayText NOTIFY changed)
    Q_PROPERTY(bool hasOverview READ hasOverview NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    // {sponsor, title, description, imageUrl, hasLink, hasVideo} of each campaign.
    Q_PROPERTY(QVariantList campaigns READ campaigns NOTIFY changed)
    // The celebration dialog: the credited coins, empty while none shows.
    Q_PROPERTY(QString celebrationCoins READ celebrationCoins NOTIFY changed)

public:
    static constexpr int kCelebratedLimit = 256;
    static constexpr int kPreviewRows = 5;

    explicit CoinHubState(QObject* parent = nullptr);
    CoinHubState(CoinHubServices services, bool standalone, QObject* parent = nullptr);
    ~CoinHubState() override;

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    bool standalone() const { return _standalone; }
    void setStandalone(bool standalone);
    bool pageCurrent() const { return _pageCurrent; }
    void setPageCurrent(bool current);
    QObject* repositoryObject() const;
    AppNotice* notices() const { return _services.routes.notices; }
    bool serverBacked() const;
    payments::RewardedAdsController* controller() const { return _controller.get(); }

    QString pillText() const;
    QString cardText() const;
    QString dailyLine() const;
    QString statusMessage() const;
    QString mainLabel() const;
    QString mainIcon() const;
    bool mainEnabled() const;
    QString creditedLine() const;
    bool verifying() const;
    QString chipText() const;
    QString balanceText() const;
    QString todayText() const;
    bool hasOverview() const;
    QString emptyText() const;
    QVariantList history() const;
    QVariantList campaigns() const { return _campaignRows; }
    QString celebrationCoins() const { return _celebrationCoins; }
    bool celebrating() const { return _celebrating; }

    Q_INVOKABLE void pressMain();
    Q_INVOKABLE void cancelPending();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void pullRefresh();
    Q_INVOKABLE void recharge();
    Q_INVOKABLE void exchange();
    Q_INVOKABLE void openHistory();
    Q_INVOKABLE void openCampaignLink(int index);
    Q_INVOKABLE void openCampaignVideo(int index);
    Q_INVOKABLE void closeCelebration();
    Q_INVOKABLE void leave() { emit closeRequested(); }

    // What the hub's steps do, for tests to await.
    OwnedTask<void> refreshAll();
    OwnedTask<void> rewardChanged();
    // The foreground again: celebrate, refresh, and check a verifying claim.
    void resumed();
    // A campaign link the hub opens: https, a host, no user information.
    static bool openableLink(const QString& link);

signals:
    void changed();
    void shellChanged();
    void closeRequested();

private:
    void bind();
    void loadCampaigns(bool force);
    OwnedTask<void> fetchCampaigns(bool force);
    bool canPresent() const;
    PaymentRoutesServices routes() const;
    void afterPage(QObject* page);
    repository::SocialRepository* current() const;

    CoinHubServices _services;
    QPointer<AppShellState> _shell;
    bool _standalone = false;
    bool _pageCurrent = true;
    QPointer<repository::SocialRepository> _repository;
    bool _bound = false;
    std::unique_ptr<payments::RewardedAdsController> _controller;
    std::vector<model::AdCampaign> _campaigns;
    QVariantList _campaignRows;
    quint64 _campaignGeneration = 0;
    bool _celebrating = false;
    QString _celebrationCoins;
    std::shared_ptr<api::AsyncResult<bool>> _celebrationClosed;
    QMetaObject::Connection _scopeConnection;
    QMetaObject::Connection _lifecycleConnection;
    QMetaObject::Connection _repositoryConnection;
};

}  // namespace corvena::ui

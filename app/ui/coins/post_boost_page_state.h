#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/api/timer_source.h"
#include "core/base/clock.h"
#include "core/model/social_models.h"
#include "core/payments/post_boost_figures.h"
#include "core/repository/social_repository.h"
#include "ui/kit/owned_task.h"
#include "ui/membership/map_rows_model.h"

namespace corvena {
class PreferencesStore;
}

namespace corvena::ui {

// The boost page of an own post: the post's boost state, the chosen tier and
// duration with a quote of them, and the purchase. A purchase is written to the
// preferences before it is sent and stays there until the server settles it,
// so an unanswered purchase is resent with the same key, also after a restart.
class PostBoostPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the boost page's opener")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool paying READ paying NOTIFY changed)
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(bool hasState READ hasState NOTIFY changed)
    Q_PROPERTY(bool boostOpen READ boostOpen NOTIFY changed)
    Q_PROPERTY(bool serverBacked READ serverBacked CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString retryText READ retryText NOTIFY changed)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(QString authorName READ authorName CONSTANT)
    Q_PROPERTY(QString postText READ postText CONSTANT)
    Q_PROPERTY(bool superSelected READ superSelected NOTIFY changed)
    Q_PROPERTY(QString selectedTier READ selectedTier NOTIFY changed)
    Q_PROPERTY(int selectedDays READ selectedDays NOTIFY changed)
    Q_PROPERTY(QString durationChip READ durationChip NOTIFY changed)
    Q_PROPERTY(corvena::ui::MapRowsModel* tiers READ tiers CONSTANT)
    Q_PROPERTY(corvena::ui::MapRowsModel* plans READ plans CONSTANT)
    Q_PROPERTY(corvena::ui::MapRowsModel* orders READ orders CONSTANT)
    // The summary panel.
    Q_PROPERTY(bool hasActive READ hasActive NOTIFY changed)
    Q_PROPERTY(bool activeSuper READ activeSuper NOTIFY changed)
    Q_PROPERTY(QString activeLine READ activeLine NOTIFY changed)
    Q_PROPERTY(QString activeDetail READ activeDetail NOTIFY changed)
    Q_PROPERTY(QString quoteCoins READ quoteCoins NOTIFY changed)
    Q_PROPERTY(QString quoteBalance READ quoteBalance NOTIFY changed)
    Q_PROPERTY(QString quoteExpiry READ quoteExpiry NOTIFY changed)
    Q_PROPERTY(QString ruleText READ ruleText NOTIFY changed)
    // The bottom bar.
    Q_PROPERTY(bool barShown READ barShown NOTIFY changed)
    Q_PROPERTY(bool shortOfCoins READ shortOfCoins NOTIFY changed)
    Q_PROPERTY(QString barPrice READ barPrice NOTIFY changed)
    Q_PROPERTY(QString barSaving READ barSaving NOTIFY changed)
    Q_PROPERTY(QString barDetail READ barDetail NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    // The confirmation sheet.
    Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
    Q_PROPERTY(QString confirmPlan READ confirmPlan NOTIFY changed)
    Q_PROPERTY(QString confirmDiscount READ confirmDiscount NOTIFY changed)
    Q_PROPERTY(QStringList confirmLines READ confirmLines NOTIFY changed)
    Q_PROPERTY(QString confirmUpgrade READ confirmUpgrade NOTIFY changed)
    Q_PROPERTY(QString confirmButton READ confirmButton NOTIFY changed)

public:
    struct Services {
        // Where the pending purchase is kept; without one no purchase can start.
        PreferencesStore* preferences = nullptr;
        std::shared_ptr<const Clock> clock = Clock::system();
        std::shared_ptr<api::TimerSource> timers = api::TimerSource::qt();
        // The recharge entry is offered only with the server-backed repository.
        bool serverBacked = false;
    };

    static constexpr std::chrono::milliseconds kRefreshEvery{60000};

    PostBoostPageState(repository::SocialRepository* repository, model::FeedPost post, Services services,
                       QObject* parent = nullptr);
    ~PostBoostPageState() override;

    // "post_boost_pending:" + namespace + ":" + post id.
    static QString pendingKey(const QString& cacheNamespace, const QString& postId);

    // Restores a pending purchase, loads and starts the refresh timer.
    OwnedTask<void> open();
    OwnedTask<void> load();
    OwnedTask<void> choose(QString tierId, std::optional<long long> days);
    OwnedTask<void> pay();
    // Called by the timer every minute.
    void refreshTick();

    // For the view; failures end up in the error text, never in the event loop.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void chooseTier(const QString& tierId);
    Q_INVOKABLE void choosePlan(int days);
    Q_INVOKABLE void payTapped();
    Q_INVOKABLE void openRecharge();
    Q_INVOKABLE void answerConfirm(bool yes);
    // The coin recharge page closed: the balance may have changed.
    Q_INVOKABLE void rechargeClosed();
    Q_INVOKABLE void close();
    // The plan grid: three columns from 720 on, else two with an odd last card spanning.
    Q_INVOKABLE qreal planWidth(int index, qreal available) const;
    Q_INVOKABLE bool planLarge(int index, qreal available) const;

    bool loading() const { return _loading; }
    bool paying() const { return _paying; }
    bool pending() const { return _pendingBody.has_value(); }
    bool hasState() const { return _state.has_value(); }
    bool boostOpen() const;
    bool serverBacked() const { return _services.serverBacked; }
    const QString& errorText() const { return _errorText; }
    QString retryText() const;
    QString balanceText() const;
    QString authorName() const;
    QString postText() const;
    bool superSelected() const;
    const QString& selectedTier() const { return _selectedTier; }
    int selectedDays() const { return _selectedDays ? int(*_selectedDays) : 0; }
    QString durationChip() const;
    MapRowsModel* tiers() const { return _tierRows; }
    MapRowsModel* plans() const { return _planRows; }
    MapRowsModel* orders() const { return _orderRows; }
    bool hasActive() const;
    bool activeSuper() const;
    QString activeLine() const;
    QString activeDetail() const;
    QString quoteCoins() const;
    QString quoteBalance() const;
    QString quoteExpiry() const;
    QString ruleText() const;
    bool barShown() const;
    bool shortOfCoins() const;
    QString barPrice() const;
    QString barSaving() const;
    QString barDetail() const;
    QString buttonText() const;
    bool buttonEnabled() const;
    bool confirming() const { return _confirming; }
    QString confirmPlan() const;
    QString confirmDiscount() const;
    QStringList confirmLines() const;
    QString confirmUpgrade() const;
    QString confirmButton() const;

    const std::optional<payments::Json>& quote() const { return _quote; }
    const std::optional<QString>& pendingRequestKey() const { return _pendingKey; }

    // The tier lookups of the loaded state.
    payments::Json tierList() const;
    payments::Json selectedTierObject() const;
    payments::Json selectedPlans() const;
    payments::Json selectedPlan() const;
    QString tierName(const QString& tierId) const;

signals:
    void changed();
    // "加热成功，到期 …", shown for 2 s.
    void transientMessage(const QString& text);
    // The state read again after a purchase holds the running boost: the view brings it into sight.
    void boostShown();
    // Coins are short: the opener shows the coin recharge page, then calls rechargeClosed().
    void openCoinRecharge();
    void confirmAnswered(bool yes);
    void closeRequested();

private:
    // The boost calls: straight to the API client of the server-backed repository,
    // else the repository's own (which refuses them outside the server).
    OwnedTask<payments::Json> _askState();
    OwnedTask<payments::Json> _askQuote(payments::Json body);
    OwnedTask<payments::Json> _askPurchase(payments::Json body, QString key);
    OwnedTask<void> _getQuote();
    OwnedTask<void> _submitPurchase();
    void _restore();
    void _applyState(payments::Json state);
    void _rebuildRows();
    [[nodiscard]] bool _writePending();
    // Forgets key and body and removes the record; false when the store did not remove it.
    [[nodiscard]] bool _clearPending();
    QString _storeKey() const;
    QString _firstEnabledTier() const;
    bool _tierEnabled(const QString& tierId) const;
    void _detach(QCoro::Task<void> task, const char* what);

    QPointer<repository::SocialRepository> _repository;
    model::FeedPost _post;
    Services _services;
    QString _namespace;
    bool _open = true;
    bool _loading = true;
    bool _paying = false;
    bool _confirming = false;
    std::optional<payments::Json> _state;
    std::optional<payments::Json> _quote;
    QString _selectedTier;
    std::optional<long long> _selectedDays;
    QString _errorText;
    std::optional<QString> _pendingKey;
    std::optional<payments::Json> _pendingBody;
    quint64 _quoteGeneration = 0;
    std::unique_ptr<api::TimerHandle> _refreshTimer;
    MapRowsModel* _tierRows;
    MapRowsModel* _planRows;
    MapRowsModel* _orderRows;
};

}  // namespace corvena::ui

/*
 * Drives the coin hub: rewarded videos, wallet preview, campaigns and the celebration of a
 * credited reward. bind follows the scope's repository and, for a server-backed account, creates a
 * RewardedAdsController; the texts and button states are computed from that controller on each
 * read. Its changed signal is passed on to QML and also starts rewardChanged, which decides
 * whether a credit may be celebrated. Loads run as detached coroutines, so after a wait they test
 * guarded pointers before touching the hub again. Replacing the shell or the repository disposes
 * the controller and binds anew.
 */
#include "ui/coins/coin_hub_state.h"

#include <QDebug>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QTimer>

#include "core/base/errors.h"
#include "core/payments/wallet_texts.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/storage/preferences_store.h"
#include "ui/coins/coin_hub_pages.h"
#include "ui/kit/quiet_task.h"
#include "ui/membership/payment_pages.h"
#include "ui/plaza/post_pages.h"
#include "ui/plaza/post_services.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

using payments::Json;
using payments::RewardWatchState;
using repository::server::ApiSocialRepository;

namespace {

// Goes through JSON text: the object is dumped and parsed again by Qt, which yields the nested
// maps and lists that QML can read.
QVariant toVariant(const Json& object) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.dump())).toVariant();
}

// A config not yet read and a null value both count as "0", so the daily line has no gaps.
QString countText(const std::optional<Json>& config, const char* key) {
    if (!config) {
        return QStringLiteral("0");
    }
    const Json& value = payments::member(*config, key);
    return value.is_null() ? QStringLiteral("0") : payments::valueText(value);
}

}  // namespace

// The set is found as a direct child of the repository or created there on first use. Hubs on the
// same repository therefore share one set, which is what keeps two of them from celebrating the
// same session.
CelebrationTokens& CelebrationTokens::of(repository::SocialRepository& repository) {
    if (auto* tokens = repository.findChild<CelebrationTokens*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *tokens;
    }
    return *new CelebrationTokens(&repository);
}

// True for the first caller with this token; a second caller gets false while the token is held.
bool CelebrationTokens::take(const QString& token) {
    if (_tokens.contains(token)) {
        return false;
    }
    _tokens.insert(token);
    return true;
}

// Binds nothing yet; setShell brings the services later.
CoinHubState::CoinHubState(QObject* parent) : QObject(parent) {}

// Binds at once, so the services must be complete when they are passed in.
CoinHubState::CoinHubState(CoinHubServices services, bool standalone, QObject* parent)
    : QObject(parent), _services(std::move(services)), _standalone(standalone) {
    bind();
}

CoinHubState::~CoinHubState() {
    if (_celebrationClosed) {
        // Ends the wait in rewardChanged. False tells it that nobody closed the celebration, so
        // the session is not stored as celebrated. The member is emptied before the value is set,
        // so the result cannot be settled twice.
        std::exchange(_celebrationClosed, nullptr)->setValue(false);
    }
    if (_controller) {
        _controller->dispose();
    }
}

void CoinHubState::setShell(AppShellState* shell) {
    if (_shell == shell) {
        return;
    }
    _shell = shell;
    CoinHubServices services;
    if (shell != nullptr) {
        services.scope = shell->scope();
        services.routes.navigator = shell->navigator();
        services.routes.notices = shell->notices();
        services.routes.lifecycle = shell->lifecycle();
        // The callback may be called after the shell's objects are gone, so it holds them by
        // guarded pointers.
        const QPointer<PostActionServices> actions(shell->postActions());
        const QPointer<Navigator> navigator(shell->navigator());
        services.openPost = [actions, navigator](QString postId) -> QCoro::Task<void> {
            return openCoinLedgerPost(navigator, actions, std::move(postId));
        };
    }
    _services = std::move(services);
    // Forgetting the repository makes bind treat even the same account as new, so its controller
    // is built again with the new services. Clearing _bound makes it connect to the new scope and
    // lifecycle.
    _repository = nullptr;
    _bound = false;
    bind();
    emit shellChanged();
}

void CoinHubState::setStandalone(bool standalone) {
    if (_standalone != standalone) {
        _standalone = standalone;
        emit changed();
    }
}

void CoinHubState::setPageCurrent(bool current) {
    if (_pageCurrent == current) {
        return;
    }
    _pageCurrent = current;
    emit changed();
    // A credit that arrived while the page was covered was held back by canPresent; it gets its
    // chance now.
    if (current) {
        detachQuietly(this, rewardChanged(), "the reward celebration");
    }
}

repository::SocialRepository* CoinHubState::current() const {
    return repository::SocialScope::maybeRead(_services.scope);
}

QObject* CoinHubState::repositoryObject() const {
    return _repository.data();
}

// Recharge and exchange ask this first, as they need an account of this type.
bool CoinHubState::serverBacked() const {
    return qobject_cast<ApiSocialRepository*>(_repository.data()) != nullptr;
}

// The hub's own services win, and each gap is filled separately from the account's payment pages:
// a hub with a navigator but no lifecycle keeps its navigator and borrows the lifecycle.
PaymentRoutesServices CoinHubState::routes() const {
    PaymentRoutesServices routes = _services.routes;
    if (PaymentPages* pages = PaymentPages::of(_repository)) {
        const PaymentRoutesServices account = pages->services();
        if (routes.navigator == nullptr) {
            routes.navigator = account.navigator;
        }
        if (routes.notices == nullptr) {
            routes.notices = account.notices;
        }
        if (routes.lifecycle == nullptr) {
            routes.lifecycle = account.lifecycle;
        }
        if (routes.gatewayHost.isEmpty()) {
            routes.gatewayHost = account.gatewayHost;
        }
        if (!routes.openUrl) {
            routes.openUrl = account.openUrl;
        }
    }
    return routes;
}

// Also the slot for the scope's repositoryChanged, so it runs many times. The connections are made
// once for each set of services, under _bound; the rest runs when the repository differs.
void CoinHubState::bind() {
    if (!_bound) {
        _bound = true;
        QObject::disconnect(_scopeConnection);
        QObject::disconnect(_lifecycleConnection);
        if (_services.scope != nullptr) {
            _scopeConnection = connect(_services.scope, &repository::SocialScope::repositoryChanged, this,
                                       &CoinHubState::bind);
        }
        if (AppLifecycle* lifecycle = routes().lifecycle) {
            _lifecycleConnection =
                connect(lifecycle, &AppLifecycle::stateChanged, this, [this](AppLifecycle::State state) {
                    if (state == AppLifecycle::State::resumed) {
                        resumed();
                    }
                });
        }
    }
    repository::SocialRepository* repository = current();
    // An unchanged repository needs no work, with one exception: when both are null but a
    // controller is left, as after a shell was taken away, the controller still has to be
    // disposed.
    if (repository == _repository && (repository != nullptr || _controller == nullptr)) {
        return;
    }
    if (_controller) {
        _controller->dispose();
        _controller.reset();
    }
    QObject::disconnect(_repositoryConnection);
    _repository = repository;
    // Emptied before the new load, so the former account's campaigns do not stay on show while it
    // runs.
    _campaigns.clear();
    _campaignRows.clear();
    if (repository != nullptr) {
        loadCampaigns(false);
        if (auto* account = qobject_cast<ApiSocialRepository*>(repository)) {
            payments::RewardedAdsServices services;
            services.client = account->client();
            services.cacheNamespace = account->cacheNamespace();
            services.preferences = &account->preferencesStore();
            services.sdk = _services.sdk;
            services.timers = _services.timers;
            services.supported = _services.supported;
            _controller = std::make_unique<payments::RewardedAdsController>(std::move(services));
            // Connected before the first refresh, so that what the refresh changes is seen. Any
            // change may be the one that credits a reward, hence the celebration check each time.
            connect(_controller.get(), &payments::RewardedAdsController::changed, this, [this] {
                emit changed();
                detachQuietly(this, rewardChanged(), "the reward celebration");
            });
            detachQuietly(this, _controller->refresh(), "the rewards refresh");
        } else {
            // Without a controller the repository's own changes are the ones to pass on.
            _repositoryConnection =
                connect(repository, &repository::SocialRepository::changed, this, &CoinHubState::changed);
        }
    }
    emit changed();
}

void CoinHubState::loadCampaigns(bool force) {
    detachQuietly(this, fetchCampaigns(force), "the hub's campaigns");
}

// The newest call wins. If load 1 still waits when a pull starts load 2, the counter is 2 when
// load 1 answers, and its result is dropped. The counter rises before the repository is tested, so
// a call without a repository also retires older loads.
OwnedTask<void> CoinHubState::fetchCampaigns(bool force) {
    const quint64 generation = ++_campaignGeneration;
    const QPointer<CoinHubState> self(this);
    const QPointer<repository::SocialRepository> repository(_repository);
    if (!repository) {
        co_return;
    }
    std::vector<model::AdCampaign> campaigns;
    try {
        auto loading = repository->fetchAppContent(force);
        const model::AppContent content = co_await std::move(loading);
        campaigns = content.campaigns();
    } catch (const std::exception& error) {
        // A failed read is logged and goes on with an empty list, which replaces the rows like an
        // answer without campaigns.
        qDebug().noquote() << "Corvena coin hub: no app content:" << error.what();
    }
    if (!self || _campaignGeneration != generation || _repository != repository) {
        co_return;
    }
    _campaigns = std::move(campaigns);
    QVariantList rows;
    // No campaign is skipped, so a row's index is also its index in _campaigns; openCampaignLink
    // and openCampaignVideo rely on that.
    for (const auto& campaign : _campaigns) {
        const bool image = campaign.imageUrl && !campaign.imageUrl->isEmpty();
        rows.push_back(QVariantMap{{QStringLiteral("sponsor"), campaign.sponsor + QStringLiteral(" · 广告")},
                                   {QStringLiteral("title"), campaign.title},
                                   {QStringLiteral("description"), campaign.description},
                                   {QStringLiteral("imageUrl"), image ? *campaign.imageUrl : QString()},
                                   {QStringLiteral("hasLink"), campaign.targetUrl.has_value()},
                                   {QStringLiteral("hasVideo"), campaign.videoUrl.has_value()}});
    }
    _campaignRows = rows;
    emit changed();
}

// --- The reward card -------------------------------------------------------

QString CoinHubState::pillText() const {
    if (!_controller || !_controller->isSupported()) {
        return QStringLiteral("品牌激励 · 暂未开放");
    }
    const auto& config = _controller->config();
    // The conditional yields a copy, which the reference keeps alive to the end of the function.
    // Until the config is read the amount is a dash.
    const Json& coins = config ? payments::member(*config, "rewardCoins") : Json();
    return QStringLiteral("品牌激励 · 核验到账 +") +
           (coins.is_null() ? QStringLiteral("—") : payments::valueText(coins)) + QStringLiteral(" 金币");
}

QString CoinHubState::cardText() const {
    return _controller && _controller->isSupported()
               ? QStringLiteral("完整观看广告后，奖励将自动核验并记入金币。")
               : QStringLiteral("新的品牌奖励内容正在准备，开放后可在这里观看。");
}

QString CoinHubState::dailyLine() const {
    // Empty until the config is there. With 2 used, 3 remaining and a limit of 5 the line ends in
    // "2 次 · 剩余 3 / 5 次".
    if (!_controller || !_controller->config()) {
        return {};
    }
    const auto& config = _controller->config();
    return QStringLiteral("今日已获得奖励 ") + countText(config, "usedToday") +
           QStringLiteral(" 次 · 剩余 ") + countText(config, "remainingToday") + QStringLiteral(" / ") +
           countText(config, "dailyLimit") + QStringLiteral(" 次");
}

QString CoinHubState::statusMessage() const {
    return _controller ? _controller->statusMessage().value_or(QString()) : QString();
}

QString CoinHubState::mainLabel() const {
    const bool supported = _controller && _controller->isSupported();
    // No controller is treated as idle and unsupported, so the label then says that watching is
    // not open yet.
    switch (_controller ? _controller->state() : RewardWatchState::idle) {
        case RewardWatchState::loading:
            return QStringLiteral("正在准备广告…");
        case RewardWatchState::watching:
            return QStringLiteral("正在观看");
        case RewardWatchState::verifying:
            return QStringLiteral("查看核验结果");
        case RewardWatchState::credited:
            return QStringLiteral("继续观看");
        default:
            return supported ? QStringLiteral("观看并获得金币") : QStringLiteral("暂未开放");
    }
}

QString CoinHubState::mainIcon() const {
    return verifying() ? QStringLiteral("schedule") : QStringLiteral("play_arrow");
}

bool CoinHubState::mainEnabled() const {
    if (!_controller) {
        return false;
    }
    switch (_controller->state()) {
        case RewardWatchState::loading:
        case RewardWatchState::watching:
            return false;
        // Stays enabled even if ads are not supported, because a press in this state checks the
        // reward and shows no ad.
        case RewardWatchState::verifying:
            return true;
        default:
            return _controller->isSupported();
    }
}

QString CoinHubState::creditedLine() const {
    // The amount comes from the session, so the credited state alone is not enough.
    if (!_controller || _controller->state() != RewardWatchState::credited || !_controller->session()) {
        return {};
    }
    return QStringLiteral("+") +
           payments::valueText(payments::member(*_controller->session(), "rewardCoins")) +
           QStringLiteral(" 金币已到账");
}

bool CoinHubState::verifying() const {
    return _controller && _controller->state() == RewardWatchState::verifying;
}

void CoinHubState::pressMain() {
    // Asked again here, so that a press arriving while an ad loads or plays starts nothing.
    if (!mainEnabled()) {
        return;
    }
    if (verifying()) {
        detachQuietly(this, _controller->checkReward(), "the reward check");
        return;
    }
    // The button also works from the credited state, so the completed session is reset before the
    // next video is asked for.
    _controller->resetCompleted();
    detachQuietly(this, _controller->watch(), "the rewarded video");
}

void CoinHubState::cancelPending() {
    if (_controller) {
        detachQuietly(this, _controller->cancelPending(), "the reward cancel");
    }
}

// --- The wallet ------------------------------------------------------------

QString CoinHubState::chipText() const {
    if (!_controller) {
        return QStringLiteral("金币账户");
    }
    // A status message goes before the overview: the chip reports the unfinished update even while
    // an earlier balance is still held.
    if (_controller->statusMessage()) {
        return QStringLiteral("更新未完成");
    }
    return _controller->overview() ? QStringLiteral("金币账户") : QStringLiteral("读取中");
}

bool CoinHubState::hasOverview() const {
    return _controller && _controller->overview().has_value();
}

QString CoinHubState::balanceText() const {
    return payments::walletNumber(hasOverview() ? payments::member(*_controller->overview(), "balance")
                                                : Json());
}

QString CoinHubState::todayText() const {
    return payments::walletNumber(
        hasOverview() ? payments::member(*_controller->overview(), "todayCoins") : Json(),
        {.signedResult = true});
}

QVariantList CoinHubState::history() const {
    QVariantList rows;
    if (!hasOverview()) {
        return rows;
    }
    const Json& entries = payments::member(*_controller->overview(), "history");
    if (!entries.is_array()) {
        return rows;
    }
    for (const Json& entry : entries) {
        // Entries that are not objects are passed over and take no place in the kPreviewRows
        // limit.
        if (entry.is_object() && rows.size() < kPreviewRows) {
            rows.push_back(toVariant(entry));
        }
    }
    return rows;
}

QString CoinHubState::emptyText() const {
    return _controller ? QStringLiteral("暂无金币流水") : QStringLiteral("登录后查看金币记录");
}

void CoinHubState::reload() {
    if (_controller) {
        detachQuietly(this, _controller->refresh(), "the rewards refresh");
    }
}

// Asks for the campaigns with force; without a controller they are all there is to wait for.
OwnedTask<void> CoinHubState::refreshAll() {
    // Both run at once; the pull ends when both have.
    auto campaigns = fetchCampaigns(true);
    if (_controller) {
        auto refreshing = _controller->refresh();
        co_await std::move(refreshing);
    }
    co_await std::move(campaigns);
}

void CoinHubState::pullRefresh() {
    detachQuietly(this, refreshAll(), "the hub's refresh");
}

// The balance may change on the opened page, so the rewards are read again once that page is
// destroyed. A null page means that nothing was opened, and nothing is refreshed.
void CoinHubState::afterPage(QObject* page) {
    if (page == nullptr) {
        return;
    }
    const QPointer<CoinHubState> self(this);
    connect(page, &QObject::destroyed, this, [self] {
        if (self && self->_controller) {
            detachQuietly(self, self->_controller->refresh(), "the rewards refresh");
        }
    });
}

void CoinHubState::recharge() {
    if (serverBacked()) {
        afterPage(openCoinRecharge(routes(), _repository));
    }
}

void CoinHubState::exchange() {
    if (serverBacked()) {
        afterPage(openRewardShop(routes(), _repository));
    }
}

// Passes on every object entry held, not just the preview rows. Without an overview the ledger
// opens with no rows.
void CoinHubState::openHistory() {
    std::vector<Json> rows;
    if (hasOverview()) {
        const Json& entries = payments::member(*_controller->overview(), "history");
        if (entries.is_array()) {
            for (const Json& entry : entries) {
                if (entry.is_object()) {
                    rows.push_back(entry);
                }
            }
        }
    }
    openCoinLedger(routes(), _repository, std::move(rows), _services.openPost);
}

// Accepts a strictly valid https address with a host. Plain http, a missing host and a user name
// or password in front of the host are all refused.
bool CoinHubState::openableLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty();
}

void CoinHubState::openCampaignLink(int index) {
    // The index comes from a row in the view, and a reload may have shortened the list since, so
    // its range is tested.
    if (index < 0 || index >= static_cast<int>(_campaigns.size())) {
        return;
    }
    const auto& target = _campaigns[static_cast<std::size_t>(index)].targetUrl;
    if (!target || !openableLink(*target)) {
        return;
    }
    const PaymentRoutesServices services = routes();
    const QUrl url(*target, QUrl::StrictMode);
    // An opener from the services takes the place of the desktop's. If neither opens the link,
    // that is only logged.
    const bool opened = services.openUrl ? services.openUrl(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        qDebug() << "Corvena coin hub: the campaign link did not open";
    }
}

void CoinHubState::openCampaignVideo(int index) {
    if (index < 0 || index >= static_cast<int>(_campaigns.size())) {
        return;
    }
    const auto& campaign = _campaigns[static_cast<std::size_t>(index)];
    // The video address has to pass the same test as a campaign link.
    if (campaign.videoUrl && openableLink(*campaign.videoUrl)) {
        openCampaignVideoPage(routes(), _repository, campaign.title, *campaign.videoUrl);
    }
}

// --- The celebration -------------------------------------------------------

bool CoinHubState::canPresent() const {
    const AppLifecycle* lifecycle = routes().lifecycle;
    // Without a lifecycle the app counts as in front, and so does the detached state; the page
    // must be the current one as well.
    const bool foreground = lifecycle == nullptr || lifecycle->state() == AppLifecycle::State::resumed ||
                            lifecycle->state() == AppLifecycle::State::detached;
    return foreground && _pageCurrent;
}

// A credit may have been held back while the app was away, so the celebration is tried first. A
// reward still being verified is then checked without waiting for a press.
void CoinHubState::resumed() {
    detachQuietly(this, rewardChanged(), "the reward celebration");
    if (_controller) {
        detachQuietly(this, _controller->refresh(), "the rewards refresh");
        if (_controller->state() == RewardWatchState::verifying) {
            detachQuietly(this, _controller->checkReward(), "the reward check");
        }
    }
}

// Celebrates a credited session. It takes the session's token, reads the stored list of celebrated
// ids, lets a frame pass, shows the coins and waits for the close; then it stores the id and
// acknowledges the credit. It is called on each controller change, so the first test turns away
// most calls: a standalone hub, a celebration under way, a covered page or a state other than
// credited.
OwnedTask<void> CoinHubState::rewardChanged() {
    if (_standalone || _celebrating || !canPresent() || !_controller || _controller->adShowing() ||
        _controller->state() != RewardWatchState::credited || !_controller->sessionId() || !_repository) {
        co_return;
    }
    const QPointer<CoinHubState> self(this);
    const QPointer<repository::SocialRepository> repository(_repository);
    const QPointer<payments::RewardedAdsController> controller(_controller.get());
    const QString sessionId = *_controller->sessionId();
    const QString base =
        QString::fromUtf8(payments::RewardedAdsController::kCelebratedPrefix) + _repository->cacheNamespace();
    const QString token = base + u':' + sessionId;
    CelebrationTokens& tokens = CelebrationTokens::of(*_repository);
    // Another hub on the same repository may hold the token already; then that one celebrates.
    if (!tokens.take(token)) {
        co_return;
    }
    // The set belongs to the repository and may be deleted with it during the waits below.
    const QPointer<CelebrationTokens> tokenSet(&tokens);
    _celebrating = true;
    try {
        auto* account = qobject_cast<ApiSocialRepository*>(_repository.data());
        if (account == nullptr) {
            throw StateException("no account preferences");
        }
        PreferencesStore& preferences = account->preferencesStore();
        std::vector<QString> ids;
        if (const auto stored = preferences.value(base.toStdString()); stored && stored->is_array()) {
            for (const Json& id : *stored) {
                if (id.is_string()) {
                    ids.push_back(QString::fromStdString(id.get<std::string>()));
                }
            }
        }
        // The id is stored before the credit is acknowledged, so a listed session may still lack
        // its acknowledgement. That alone is sent again, with no second celebration.
        if (std::find(ids.begin(), ids.end(), sessionId) != ids.end()) {
            auto acknowledging = _controller->acknowledgeCredit(sessionId);
            co_await std::move(acknowledging);
        } else {
            // After the frame in progress, everything is checked again. The turn
            // comes even when the hub is gone, so this wait always ends.
            auto frame = std::make_shared<api::AsyncResult<bool>>();
            QTimer::singleShot(0, [frame] { frame->setValue(true); });
            auto waiting = api::AsyncResult<bool>::wait(frame);
            co_await waiting;
            // The hub is tested first because the members after it can be read only while it
            // lives. Two null controllers would compare equal, hence the separate test of the
            // pointer.
            const bool still = self && self->canPresent() && self->_repository == repository && repository &&
                               self->_controller.get() == controller.data() && controller &&
                               !controller->adShowing() && controller->sessionId() == sessionId &&
                               controller->state() == RewardWatchState::credited;
            const Json coins = still && controller->session()
                                   ? payments::member(*controller->session(), "rewardCoins")
                                   : Json();
            // Without an amount there is nothing to show; the session is then neither stored nor
            // acknowledged.
            if (still && !coins.is_null()) {
                _celebrationCoins = payments::valueText(coins) + QStringLiteral(" 金币");
                _celebrationClosed = std::make_shared<api::AsyncResult<bool>>();
                emit changed();
                auto closing = api::AsyncResult<bool>::wait(_celebrationClosed);
                const bool closed = co_await closing;
                // The wait lasts until closeCelebration gives true or the destructor gives false.
                // The repository must still be there too, since the preferences used below are the
                // account's.
                if (closed && self && controller && repository) {
                    ids.push_back(sessionId);
                    if (ids.size() > static_cast<std::size_t>(kCelebratedLimit)) {
                        // New ids go to the end, so the oldest are cut from the front: one id over
                        // the limit removes exactly the first.
                        ids.erase(ids.begin(), ids.end() - kCelebratedLimit);
                    }
                    Json list = Json::array();
                    for (const QString& id : ids) {
                        list.push_back(id.toStdString());
                    }
                    // The credit is acknowledged only once the list has been stored.
                    if (preferences.set(base.toStdString(), list)) {
                        auto acknowledging = controller->acknowledgeCredit(sessionId);
                        co_await std::move(acknowledging);
                    }
                }
            }
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << "Corvena coin hub: the celebration stopped:" << error.what();
    }
    // Reached after a celebration, a failed recheck and a caught exception alike, so the token is
    // not kept for good. From here on the stored list is what prevents a repeat.
    if (tokenSet) {
        tokenSet->release(token);
    }
    if (self) {
        _celebrating = false;
        _celebrationCoins.clear();
        emit changed();
    }
}

// The coins are cleared first, so the view learns of the close before rewardChanged is told to go
// on. Emptying the member makes a second close settle nothing.
void CoinHubState::closeCelebration() {
    _celebrationCoins.clear();
    emit changed();
    if (_celebrationClosed) {
        std::exchange(_celebrationClosed, nullptr)->setValue(true);
    }
}

}  // namespace corvena::ui

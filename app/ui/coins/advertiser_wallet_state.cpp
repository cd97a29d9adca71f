/*
 * Feeds the advertiser's wallet page: loads its figures, runs its operations one at a time and
 * watches pending top-ups. refresh() gathers five answers into _shown and _campaignList, which the
 * text getters and showCampaigns() read. Campaign changes, the ad preference and top-up queries
 * pass through operate(), which holds _busy and reloads after success. The watch starts from
 * stored receipts: scheduleCheck() arms a timer, tick() walks the pending ids and check() decides
 * what becomes of one. Leaving the foreground stops the timer; returning reloads and rearms it.
 * Code that touches members after an await first tests a QPointer to the object.
 */
#include "ui/coins/advertiser_wallet_state.h"

#include <QDebug>
#include <QRegularExpression>
#include <boost/core/demangle.hpp>
#include <typeinfo>

#include "core/api/api_client.h"
#include "core/base/errors.h"
#include "core/payments/advertising_forms.h"
#include "core/payments/advertising_texts.h"
#include "core/payments/wallet_texts.h"
#include "core/storage/preferences_store.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/quiet_task.h"

namespace corvena::ui {

using payments::Json;
using payments::member;
using payments::memberText;
using payments::objectsOf;
using payments::valueText;

namespace {

// With kCheckDelay this gives the watch 12 ticks of 5 seconds: at least a minute of waiting, plus
// the time the queries take. A tick that finds the page busy is not counted.
constexpr int kCheckTicks = 12;
constexpr auto kCheckDelay = std::chrono::seconds(5);

// Thrown inside portal() so that a page that would not open takes the same catch and report() path
// as other failures.
class WalletRefusal : public StateException {
public:
    explicit WalletRefusal(const QString& text) : StateException(text.toStdString()) {}
};

// Takes hex digits of either case grouped 8-4-4-4-12, without looking at the version digit.
// restoreReceipts() uses it to decide which stored ids are worth querying.
bool isUuid(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

// `scale` is how many units make one coin or yuan: 2500000 units at 1000000 are 2.5, and so are
// 250000 units at 100000. The precision follows the zeros of these two scales, 6 and 5 places, so
// that a single unit is still visible. A new scale would need its own precision here.
QString money(const Json& units, long long scale = 1000000, const QString& suffix = QStringLiteral("金币")) {
    return payments::walletNumber(units, {.precision = scale == 1000000 ? 6 : 5, .scale = scale}) +
           QLatin1Char(' ') + suffix;
}

// JSON null reads as "0", so a statistic without a value still shows as a number.
QString countText(const Json& value) {
    return value.is_null() ? QStringLiteral("0") : valueText(value);
}

// Rethrows the stored exception to reach its object; catching by reference keeps the dynamic type,
// so the log names the concrete class and not std::exception. Anything not derived from
// std::exception is "unknown".
std::string typeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return boost::core::demangle(typeid(e).name());
    } catch (...) {
        return "unknown";
    }
}

// Finished top-ups leave the watch: paid ones are told, the others just go.
bool isSettled(const QString& status) {
    // "paid" is left out on purpose: check() drops a paid id only together with its notice, while
    // these two are dropped at once.
    return status == u"cancelled" || status == u"expired";
}

}  // namespace

// The names given to _campaignRows are the keys that showCampaigns() fills, so a key added or
// renamed in one place has to change in the other.
AdvertiserWalletState::AdvertiserWalletState(Services services, QObject* parent)
    : LoadingPageState(parent),
      _services(std::move(services)),
      _campaignRows({"id", "title", "status", "active", "hasMenu", "budget", "progressShown", "fraction",
                     "spent", "remaining"}) {
    // Must come before restoreReceipts(), which may arm the watch through this timer source
    // straight away.
    if (!_services.timers) {
        _services.timers = api::TimerSource::qt();
    }
    reload();
    restoreReceipts();
}

// QPointers are cleared only later, in the QObject destructor, so _closing covers the time until
// then: whatever still runs during teardown sees it and stops.
AdvertiserWalletState::~AdvertiserWalletState() {
    _closing = true;
    QObject::disconnect(_lifecycle);
    _checkTimer.reset();
}

// --- What the page shows ------------------------------------------------------------

QString AdvertiserWalletState::failureText() const {
    // _failure belongs to loading: a failed load sets it and the next successful one clears it.
    // Failed operations go to _notice through report().
    return _failure ? QStringLiteral("广告中心加载失败：") + payments::advertisingFailure(*_failure)
                    : QString();
}

namespace {
// Reads one member of the answer at `index`, in the order refresh() stores them: 0 is the wallet,
// 2 the campaigns, 4 the ad preference. Before the first successful load it returns a shared null.
// The reference may point into _shown, which a later load replaces, so it must not be kept across
// an await.
const Json& shownMember(const std::optional<std::vector<Json>>& shown, std::size_t index,
                        std::string_view key) {
    static const Json none;
    return shown && shown->size() > index ? member((*shown)[index], key) : none;
}
}  // namespace

bool AdvertiserWalletState::suspended() const {
    // Without a loaded wallet or a status the comparison is false, so the page does not start out
    // as suspended.
    return memberText(shownMember(_shown, 0, "merchant"), "status") == QStringLiteral("suspended");
}

QString AdvertiserWalletState::balance() const {
    return payments::walletNumber(member(shownMember(_shown, 0, "merchant"), "balanceUnits"),
                                  {.precision = 2, .scale = 1000000});
}

QString AdvertiserWalletState::impressions() const {
    return countText(member(shownMember(_shown, 0, "stats"), "impressions"));
}

QString AdvertiserWalletState::clicks() const {
    return countText(member(shownMember(_shown, 0, "stats"), "clicks"));
}

QString AdvertiserWalletState::spent() const {
    return money(member(shownMember(_shown, 0, "stats"), "spentUnits"));
}

QString AdvertiserWalletState::legacyLine() const {
    // The older amount is in yuan at 100000 units each, unlike the coin figures: 250000 gives 2.5
    // 元. The line stays empty unless the value is made of digits alone and is not zero, so null,
    // fractions, negative numbers and "0" hide it.
    const Json& legacy = member(shownMember(_shown, 0, "stats"), "legacySpentUnits");
    static const QRegularExpression integer(QStringLiteral("^[0-9]+$"));
    const QString text =
        legacy.is_number_integer() || legacy.is_string() ? valueText(legacy).trimmed() : QString();
    if (!integer.match(text).hasMatch() || payments::digitsValue(text) == 0) {
        return {};
    }
    return QStringLiteral("历史人民币消耗 ") + money(legacy, 100000, QStringLiteral("元"));
}

bool AdvertiserWalletState::adsShown() const {
    // The server stores the opposite, "disabled". Only a literal true hides the ads; a missing
    // value or an answer not loaded yet counts as shown.
    return shownMember(_shown, 4, "disabled") != Json(true);
}

QString AdvertiserWalletState::moreText() const {
    // The limit matches the five rows showCampaigns() builds: with 5 campaigns there is no line,
    // with 6 it offers all 6.
    return _campaignList.size() > 5 ? QStringLiteral("查看全部 ") + QString::number(_campaignList.size()) +
                                          QStringLiteral(" 条投放记录")
                                    : QString();
}

// Rebuilds the rows from the first five campaigns and emits changed() for the whole page. Row n is
// entry n of _campaignList, which menuOf(), openCampaign() and chooseState() rely on. It has to
// run whenever _busy flips, because hasMenu depends on it.
void AdvertiserWalletState::showCampaigns() {
    QList<QVariantMap> rows;
    for (std::size_t i = 0; i < _campaignList.size() && i < 5; ++i) {
        const Json& campaign = _campaignList[i];
        const payments::AdvertisingCampaign shown = payments::AdvertisingCampaign::fromJson(campaign);
        // Campaigns billed in coins count 1000000 units to a coin, the others 100000 to a yuan.
        // Budget, spent and remaining of a row must share this scale and unit, or the amounts
        // could not be compared.
        const bool coins = member(campaign, "coinBilling") == Json(true);
        const long long scale = coins ? 1000000 : 100000;
        const QString unit = coins ? QStringLiteral("金币") : QStringLiteral("元");
        const auto progress =
            payments::campaignProgress(member(campaign, "budgetUnits"), member(campaign, "spentUnits"));
        const QString state = memberText(campaign, "state").value_or(QString());
        rows.append({{QStringLiteral("id"), shown.id},
                     {QStringLiteral("title"), shown.title},
                     {QStringLiteral("status"), shown.stateLabel},
                     {QStringLiteral("active"), state == u"active"},
                     {QStringLiteral("hasMenu"), !_busy && state != u"stopped"},
                     {QStringLiteral("budget"),
                      QStringLiteral("预算  ") + money(member(campaign, "budgetUnits"), scale, unit)},
                     {QStringLiteral("progressShown"), progress.shown},
                     {QStringLiteral("fraction"), progress.fraction},
                     {QStringLiteral("spent"),
                      QStringLiteral("已消耗 ") + money(member(campaign, "spentUnits"), scale, unit)},
                     {QStringLiteral("remaining"),
                      progress.shown ? QStringLiteral("剩余 ") + money(progress.remainingUnits, scale, unit)
                                     : QString()}});
    }
    _campaignRows.setRows(rows);
    emit changed();
}

// An active campaign gets "暂停" and "停止", an approved one that is paused gets "恢复投放" and "停止", and
// one that is neither active nor approved gets only "停止". A stopped campaign, a row out of range
// or a running operation gives an empty menu.
QVariantList AdvertiserWalletState::menuOf(int row) const {
    QVariantList entries;
    if (_busy || row < 0 || row >= int(_campaignList.size())) {
        return entries;
    }
    const Json& campaign = _campaignList[std::size_t(row)];
    const QString state = memberText(campaign, "state").value_or(QString());
    if (state == u"stopped") {
        return entries;
    }
    const auto entry = [](const char* value, const char* label) {
        return QVariantMap{{QStringLiteral("value"), QString::fromUtf8(value)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    if (state == u"active") {
        entries.append(entry("paused", "暂停"));
    }
    if (memberText(campaign, "reviewStatus") == QStringLiteral("approved") && state != u"active") {
        entries.append(entry("active", "恢复投放"));
    }
    entries.append(entry("stopped", "停止"));
    return entries;
}

void AdvertiserWalletState::openCampaign(int row) {
    if (row >= 0 && row < int(_campaignList.size())) {
        emit campaignRequested(_campaignList[std::size_t(row)]);
    }
}

void AdvertiserWalletState::toast(const QString& text) {
    if (_services.notices != nullptr) {
        _services.notices->show(text);
    }
}

// --- Loading ---------------------------------------------------------------------------

void AdvertiserWalletState::reload() {
    detachQuietly(this, refresh(), "advertiser wallet load");
}

// Loads all five answers or changes none of the shown ones: a single failed request leaves the
// previous figures on the page and only sets _failure. Request failures are caught here, so they
// do not reach a caller that awaits this.
OwnedTask<void> AdvertiserWalletState::refresh() {
    QPointer<AdvertiserWalletState> self(this);
    // Marks this load as the newest. If load 1 is still waiting when load 2 starts, load 1 finds 1
    // != 2 when it ends and discards its answers, so a slow old load cannot overwrite newer
    // figures.
    const int generation = ++_loadGeneration;
    ++_loadsInFlight;
    // A copy of its own keeps the client alive through the awaits even if the page is destroyed
    // meanwhile.
    const std::shared_ptr<api::RuvexApiClient> client = _services.client;
    auto wallet = client->advertisingWallet();
    auto topups = client->advertisingTopups();
    auto campaigns = client->advertisingWalletCampaigns();
    auto catalog = client->membershipCatalog();
    auto preference = client->advertisingPreference();
    std::vector<Json> answers(5);
    std::exception_ptr failure;
    // Every request is awaited, so none outlives the load; the first failure wins.
    const auto take = [&](std::size_t index, Json answer) { answers[index] = std::move(answer); };
    try {
        take(0, co_await std::move(wallet));
    } catch (...) {
        // Keeps an earlier failure and goes on to the next request.
        failure = failure ? failure : std::current_exception();
    }
    try {
        take(1, co_await std::move(topups));
    } catch (...) {
        failure = failure ? failure : std::current_exception();
    }
    try {
        take(2, co_await std::move(campaigns));
    } catch (...) {
        failure = failure ? failure : std::current_exception();
    }
    try {
        take(3, co_await std::move(catalog));
    } catch (...) {
        failure = failure ? failure : std::current_exception();
    }
    try {
        take(4, co_await std::move(preference));
    } catch (...) {
        failure = failure ? failure : std::current_exception();
    }
    // Up to here only locals of the coroutine were touched after the awaits; members may be used
    // only once the object is known to exist.
    if (!self) {
        co_return;
    }
    // Counted down before the generation test, so that superseded loads are also taken off the
    // count.
    --_loadsInFlight;
    if (_closing || generation != _loadGeneration) {
        co_return;
    }
    if (failure) {
        _failure = failure;
    } else {
        _failure.reset();
        _campaignList = objectsOf(member(answers[2], "items"));
        _shown = std::move(answers);
    }
    // Runs after a failed load too, since its changed() is what makes the page show failureText().
    showCampaigns();
}

// --- Operations ------------------------------------------------------------------------

OwnedTask<void> AdvertiserWalletState::operate(OwnedStep<AdvertiserWalletState> action) {
    // One operation at a time: a second one is dropped without a notice, not queued. On success
    // the wallet is reloaded before _busy is released, so the next operation starts from fresh
    // figures. On failure the reload is skipped and report() tells the reason.
    if (_busy) {
        co_return;
    }
    QPointer<AdvertiserWalletState> self(this);
    _busy = true;
    _notice.clear();
    // Rebuilt while _busy is set, which takes the menus off the rows until the operation ends.
    showCampaigns();
    try {
        auto running = runStep(self, std::move(action));
        co_await std::move(running);
        if (self && !_closing) {
            auto reloading = refresh();
            co_await std::move(reloading);
        }
    } catch (...) {
        if (self && !_closing) {
            report(std::current_exception());
        }
    }
    if (self && !_closing) {
        _busy = false;
        showCampaigns();
    }
}

// Relies on _stage naming the current step, so an action must set it before anything that can
// throw. The text goes both to _notice, which stays until the next operation starts, and to a
// toast.
void AdvertiserWalletState::report(const std::exception_ptr& error) {
    const QString text = _stage + QStringLiteral("：") + payments::advertisingFailure(error);
    qDebug().noquote() << "Corvena advertising failed: stage=" + _stage + QStringLiteral(" type=") +
                              QString::fromStdString(typeName(error));
    _notice = text;
    emit changed();
    toast(text);
}

void AdvertiserWalletState::chooseState(int row, const QString& state) {
    if (_busy || row < 0 || row >= int(_campaignList.size())) {
        return;
    }
    // The id is taken now because a reload may reorder the list before the request or the
    // confirmation, when the row number could mean another campaign.
    const QString id = valueText(member(_campaignList[std::size_t(row)], "id"));
    // Stopping waits for answerStop(); other states are sent at once.
    if (state == u"stopped") {
        _confirmingStop = id;
        _confirmingStopState = state;
        emit changed();
        return;
    }
    detachQuietly(this, changeState(id, state), "advertising campaign state");
}

void AdvertiserWalletState::answerStop(bool stop) {
    // Taking the id out while reading it means a repeated answer finds an empty id and sends
    // nothing.
    const QString id = std::exchange(_confirmingStop, QString());
    emit changed();
    if (stop && !id.isEmpty()) {
        detachQuietly(this, changeState(id, QStringLiteral("stopped")), "advertising campaign stop");
    }
}

OwnedTask<void> AdvertiserWalletState::changeState(QString campaignId, QString state) {
    auto client = _services.client;
    auto operation =
        operate([this, client, campaignId, state](QPointer<AdvertiserWalletState>) -> OwnedTask<void> {
            // Set inside the action, not before operate(), so that a call dropped because the page
            // is busy does not rename the stage of the operation in progress.
            _stage = QStringLiteral("广告操作");
            auto request = client->updateAdvertisingCampaignState(campaignId, state);
            co_await std::move(request);
        });
    co_await std::move(operation);
}

void AdvertiserWalletState::setAdsShown(bool shown) {
    if (_busy) {
        return;
    }
    // Inverted because the request carries "disabled": switching the ads on writes false.
    detachQuietly(this, writePreference(!shown), "advertising preference");
}

OwnedTask<void> AdvertiserWalletState::writePreference(bool disabled) {
    auto client = _services.client;
    auto operation = operate([this, client, disabled](QPointer<AdvertiserWalletState>) -> OwnedTask<void> {
        _stage = QStringLiteral("广告操作");
        auto request = client->setAdvertisingDisabled(disabled);
        co_await std::move(request);
    });
    co_await std::move(operation);
}

void AdvertiserWalletState::portal(bool copy) {
    if (_busy) {
        return;
    }
    const Json& path = shownMember(_shown, 0, "portalPath");
    // The path comes from the server's answer; unless it passes this test it is neither copied nor
    // opened. The test also comes before the get<std::string>() below, which would throw on a
    // value that is not a string.
    if (!payments::isAdvertisingPortalPath(path)) {
        return;
    }
    _stage = QStringLiteral("广告操作");
    const QString address = _services.officialOrigin + QString::fromStdString(path.get<std::string>());
    try {
        if (copy) {
            if (_services.copyText) {
                _services.copyText(address);
            }
            toast(QStringLiteral("专属商户网址已复制"));
        } else if (!_services.openUrl || !_services.openUrl(QUrl(address))) {
            throw WalletRefusal(QStringLiteral("无法打开商户网页"));
        }
    } catch (...) {
        report(std::current_exception());
    }
}

// --- The top-up watch -----------------------------------------------------------------

void AdvertiserWalletState::restoreReceipts() {
    if (_services.preferences == nullptr || _services.userId.isEmpty()) {
        return;
    }
    // Everything is parsed into locals first and joins the members only when all three entries
    // were readable. On an error _restored stays false, which keeps scheduleCheck() from starting
    // and saveReceipts() from overwriting the stored entries. A missing entry is no error and
    // counts as empty.
    PreferencesStore& store = *_services.preferences;
    try {
        QStringList pending;
        std::set<QString> acknowledged;
        std::map<std::string, std::string> keys;
        const auto readList = [&](const QString& key) {
            QStringList ids;
            if (const auto stored = store.value(key.toStdString())) {
                if (!stored->is_array()) {
                    throw FormatException("advertising receipts are not a list");
                }
                for (const auto& id : *stored) {
                    if (!id.is_string()) {
                        throw FormatException("advertising receipt is not a text");
                    }
                    ids.append(QString::fromStdString(id.get<std::string>()));
                }
            }
            return ids;
        };
        pending = readList(pendingKey(_services.userId));
        for (const QString& id : readList(acknowledgedKey(_services.userId))) {
            acknowledged.insert(id);
        }
        if (const auto stored = store.value(requestKeysKey(_services.userId).toStdString())) {
            // saveReceipts() writes the request keys as a string holding JSON; a plain object is
            // accepted as well.
            const Json record = stored->is_string() ? Json::parse(stored->get<std::string>()) : Json(*stored);
            if (!record.is_object()) {
                throw FormatException("advertising request keys are not an object");
            }
            for (const auto& [key, value] : record.items()) {
                if (!value.is_string()) {
                    throw FormatException("advertising request key is not a text");
                }
                keys[key] = value.get<std::string>();
            }
        }
        bool dropped = false;
        for (const QString& id : pending) {
            // An id in both lists has already been told, so acknowledged wins. The second test
            // drops duplicates within the stored list.
            if (acknowledged.contains(id) || _pending.contains(id)) {
                continue;
            }
            if (!isUuid(id)) {
                // Such an id can never be queried; it goes once, quietly.
                qInfo().noquote() << "Corvena advertising: dropped a pending top-up id that is not a UUID";
                dropped = true;
                continue;
            }
            _pending.append(id);
        }
        _acknowledged.insert(acknowledged.begin(), acknowledged.end());
        _requestKeys.insert(keys.begin(), keys.end());
        // Must be set before saveReceipts() and scheduleCheck(), which both refuse without it.
        _restored = true;
        if (dropped) {
            (void)saveReceipts();
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "Corvena advertising receipts unreadable:" << error.what();
        return;
    }
    _remainingTicks = kCheckTicks;
    scheduleCheck();
}

// Replaces any waiting timer, so calling it again does not add a second one. The watch ends when
// nothing is pending or the ticks are used up; returning to the foreground grants new ticks.
void AdvertiserWalletState::scheduleCheck() {
    _checkTimer.reset();
    if (_closing || !_foreground || !_restored || _pending.isEmpty() || _remainingTicks <= 0) {
        return;
    }
    QPointer<AdvertiserWalletState> self(this);
    _checkTimer = _services.timers->start(kCheckDelay, false, [self] {
        if (self) {
            detachQuietly(self, self->tick(), "advertising top-up check");
        }
    });
}

OwnedTask<void> AdvertiserWalletState::tick() {
    QPointer<AdvertiserWalletState> self(this);
    // A busy page would have the queries dropped by operate(), so this tick is not spent and the
    // watch just waits another 5 seconds.
    if (!_busy) {
        --_remainingTicks;
        // check() removes ids from _pending while this loop runs, so it walks a copy. The round
        // costs one tick however many ids there are.
        const QStringList snapshot = _pending;
        for (const QString& id : snapshot) {
            // Tested before each id, because the page can be destroyed or sent to the background
            // during the previous query.
            if (!self || _closing || !_foreground) {
                break;
            }
            auto checking = check(id);
            co_await std::move(checking);
        }
    }
    if (self && !_closing) {
        scheduleCheck();
    }
}

// Goes through operate(), so a query holds _busy like the user's own actions, reloads the wallet
// when it succeeds and reports a failure under its own stage name.
OwnedTask<void> AdvertiserWalletState::check(QString topupId) {
    const QString userId = _services.userId;
    auto client = _services.client;
    auto operation =
        operate([this, client, topupId, userId](QPointer<AdvertiserWalletState> self) -> OwnedTask<void> {
            _stage = QStringLiteral("查询充值到账");
            auto request = client->advertisingTopup(topupId);
            const Json topup = co_await std::move(request);
            // The answer counts only if the same user is still set and the id is still pending
            // after the wait.
            if (!self || _closing || userId != _services.userId || !_pending.contains(topupId)) {
                co_return;
            }
            const QString status = memberText(topup, "status").value_or(QString());
            if (isSettled(status)) {
                _pending.removeAll(topupId);
                (void)saveReceipts();
                co_return;
            }
            // A paid top-up is told only while the app is in front and this page is current.
            // Otherwise its id stays pending, so a later tick can still tell it; any unfinished
            // status stays pending the same way.
            if (status != u"paid" || _acknowledged.contains(topupId) || !_foreground || !_pageCurrent) {
                co_return;
            }
            // Recorded and saved before the toast. If the save fails, the change in memory is
            // undone and no toast appears, so the next tick tries again.
            _acknowledged.insert(topupId);
            _pending.removeAll(topupId);
            if (saveReceipts()) {
                if (_foreground) {
                    toast(QStringLiteral("充值已到账，金币余额已更新"));
                }
            } else {
                _acknowledged.erase(topupId);
                _pending.append(topupId);
            }
        });
    co_await std::move(operation);
}

// Returns true only if all three entries were written. Refuses until restoreReceipts() has
// succeeded, since the lists in memory would not yet contain what is stored.
bool AdvertiserWalletState::saveReceipts() {
    if (!_restored || _services.userId.isEmpty() || _services.preferences == nullptr) {
        return false;
    }
    try {
        PreferencesStore::Json acknowledged = PreferencesStore::Json::array();
        for (const QString& id : _acknowledged) {
            acknowledged.push_back(id.toStdString());
        }
        PreferencesStore::Json pending = PreferencesStore::Json::array();
        for (const QString& id : _pending) {
            pending.push_back(id.toStdString());
        }
        PreferencesStore::Json keys = PreferencesStore::Json::object();
        for (const auto& [key, value] : _requestKeys) {
            keys[key] = value;
        }
        PreferencesStore& store = *_services.preferences;
        // Acknowledged ids are written first: if the writing stops after this, a told id is in
        // both lists and restoreReceipts() skips it. The results are combined only afterwards, so
        // one failed write does not keep the others from being tried.
        const bool first = store.set(acknowledgedKey(_services.userId).toStdString(), acknowledged);
        const bool second = store.set(pendingKey(_services.userId).toStdString(), pending);
        const bool third = store.set(requestKeysKey(_services.userId).toStdString(), keys.dump());
        return first && second && third;
    } catch (const std::exception&) {
        return false;
    }
}

// --- Lifecycle --------------------------------------------------------------------------

void AdvertiserWalletState::followLifecycle(AppLifecycle& lifecycle) {
    // Drops the earlier connection, so following again does not handle each state change twice.
    QObject::disconnect(_lifecycle);
    _lifecycle = connect(&lifecycle, &AppLifecycle::stateChanged, this,
                         [this](AppLifecycle::State state) { setLifecycleState(state); });
}

void AdvertiserWalletState::setLifecycleState(AppLifecycle::State state) {
    // Every state other than resumed counts as background, also one where the window may still be
    // visible.
    _foreground = state == AppLifecycle::State::resumed;
    if (!_foreground) {
        _checkTimer.reset();
        return;
    }
    reload();
    if (!_pending.isEmpty()) {
        // Each return to the foreground gives the watch its full 12 ticks again, even if it had
        // run out.
        _remainingTicks = kCheckTicks;
        scheduleCheck();
    }
}

void AdvertiserWalletState::setPageCurrent(bool current) {
    // Starts no query itself: a paid top-up held back while the page was covered is told by the
    // next tick after this turns true.
    _pageCurrent = current;
}

}  // namespace corvena::ui

/*
 * Takes a rewarded video from a server session to credited coins and keeps the session in
 * preferences so a restart can resume it. watch() releases the old ad, and startWatch() creates
 * the session, starts the SDK and loads the ad. Ad events then move the state on, but coins count
 * as credited only when a claim reply in claimLoop() says so. refresh() reads the server's
 * overview and can adopt a pending session or an uncelebrated credit into the same claim path.
 * Raising _generation outdates waits and callbacks begun earlier, so code resuming from a wait
 * must test both the object and its generation before touching state.
 */
#include "core/payments/rewarded_ads_controller.h"

#include <QDebug>
#include <QRegularExpression>

#include "core/api/api_client.h"
#include "core/api/api_exceptions.h"
#include "core/base/errors.h"
#include "core/desktop/host_call.h"
#include "core/payments/reward_ad_sdk.h"
#include "core/storage/preferences_store.h"

namespace corvena::payments {

namespace {

const QString kServiceUnavailable = QStringLiteral("广告服务暂不可用，请稍后重试");

// Gives nothing for a non-object, a missing key or a value that is not a string, so callers can
// pass unchecked server or stored data.
std::optional<QString> textMember(const json::Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// For fields the ad cannot start without. The throw lands in startWatch(), which ends the attempt
// with a general message.
QString requiredText(const json::Json& session, const char* key) {
    const auto text = textMember(session, key);
    if (!text) {
        throw TypeException(std::string("the rewarded session has no text ") + key);
    }
    return *text;
}

// The session's coins as the host hint carries them: always a text.
QString coinsText(const json::Json& session) {
    if (const auto text = textMember(session, "rewardCoins")) {
        return *text;
    }
    // The integer 30 gives "30"; a fraction such as 12.5, a null or a missing member gives an
    // empty text.
    const auto found = session.is_object() ? session.find("rewardCoins") : session.end();
    return session.is_object() && found != session.end() && found->is_number_integer()
               ? QString::fromStdString(found->dump())
               : QString();
}

// Accepts hex groups of 8-4-4-4-12 digits in either case, without testing the version digits. Ids
// come from storage and from the server and become part of the claim path.
bool isUuid(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

// Ends the exception of a detached task in the log, as nobody awaits the result.
QCoro::Task<void> logged(QCoro::Task<void> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Corvena rewards:" << what << "failed:" << e.what();
    }
}

}  // namespace

QString rewardWatchStateText(RewardWatchState state) {
    switch (state) {
        case RewardWatchState::idle:
            return QStringLiteral("RewardWatchState.idle");
        case RewardWatchState::loading:
            return QStringLiteral("RewardWatchState.loading");
        case RewardWatchState::watching:
            return QStringLiteral("RewardWatchState.watching");
        case RewardWatchState::verifying:
            return QStringLiteral("RewardWatchState.verifying");
        case RewardWatchState::credited:
            return QStringLiteral("RewardWatchState.credited");
        case RewardWatchState::incomplete:
            return QStringLiteral("RewardWatchState.incomplete");
        case RewardWatchState::failed:
            return QStringLiteral("RewardWatchState.failed");
    }
    return {};
}

RewardedAdsController::RewardedAdsController(RewardedAdsServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    // The SDK is not demanded here: without one the hints do nothing and initializeWithin()
    // throws, while refreshing and claiming still work.
    if (!_services.client || _services.preferences == nullptr || !_services.timers) {
        throw StateException("the rewarded videos need a client, preferences and timers");
    }
}

RewardedAdsController::~RewardedAdsController() {
    dispose();
}

std::optional<QString> RewardedAdsController::sessionId() const {
    // Nothing both when there is no session and when its id is not a string; callers treat the two
    // alike.
    return _session ? textMember(*_session, "id") : std::nullopt;
}

std::string RewardedAdsController::pendingKey() const {
    // The namespace in the key keeps the pending sessions of different namespaces apart in one
    // store.
    return kPendingPrefix + _services.cacheNamespace.toStdString();
}

// Ids of credits that refresh() must not bring up again. Entries that are not strings are skipped,
// and a missing or non-array value gives an empty list.
std::vector<QString> RewardedAdsController::celebrated() const {
    std::vector<QString> ids;
    const auto stored =
        _services.preferences->value(kCelebratedPrefix + _services.cacheNamespace.toStdString());
    if (stored && stored->is_array()) {
        for (const auto& id : *stored) {
            if (id.is_string()) {
                ids.push_back(QString::fromStdString(id.get<std::string>()));
            }
        }
    }
    return ids;
}

void RewardedAdsController::restoreOnce() {
    // The first call uses up the one chance even if it restores nothing, so a later call cannot
    // put a stored record over newer state.
    if (std::exchange(_restored, true) || _disposed || _session) {
        return;
    }
    const auto stored = _services.preferences->getString(pendingKey());
    if (!stored) {
        return;
    }
    // Parsing without exceptions yields a discarded value for broken text; such a record is
    // ignored like one without a valid id.
    const Json record = Json::parse(*stored, nullptr, false);
    const auto id = textMember(record, "id");
    if (record.is_discarded() || !id || !isUuid(*id)) {
        return;
    }
    _session = record;
    // The outcome is unknown after a restart, so the session goes back to verifying and the claim
    // asks the server.
    _state = RewardWatchState::verifying;
}

// Preference writes are synchronous here, so they land in call order.
void RewardedAdsController::persistSession(bool clear) {
    std::optional<Json> snapshot;
    // Without a session, or with clear set, no snapshot is made and the stored record is removed.
    // Clearing leaves _session in memory.
    if (!clear && _session && _session->is_object()) {
        Json saved = Json::object();
        // Only what a later claim or display needs is stored. The SDK key, placement and user data
        // of the session stay out of the preferences.
        for (const char* key : {"id", "status", "rewardCoins", "expectedSeconds", "createdAt", "expiresAt"}) {
            const auto found = _session->find(key);
            if (found != _session->end() && !found->is_null()) {
                saved[key] = *found;
            }
        }
        snapshot = std::move(saved);
    }
    const bool written = snapshot ? _services.preferences->set(pendingKey(), snapshot->dump())
                                  : _services.preferences->remove(pendingKey());
    if (!written) {
        qDebug() << "Corvena rewards: the pending session was not saved";
    }
}

void RewardedAdsController::runDetached(QCoro::Task<void> task, const char* what) {
    logged(std::move(task), what);
}

void RewardedAdsController::update() {
    if (!_disposed) {
        emit changed();
    }
}

// Gives true when the time has passed and false when dispose() ends the wait early. The result is
// listed in _waits so that dispose() can find it.
QCoro::Task<bool> RewardedAdsController::pause(std::chrono::milliseconds delay) {
    auto result = std::make_shared<api::AsyncResult<bool>>();
    _waits.push_back(result);
    // The timer handle stays in the coroutine frame for the whole wait.
    auto timer = _services.timers->start(delay, false, [result] { result->setValue(true); });
    auto waiting = api::AsyncResult<bool>::wait(result);
    const bool elapsed = co_await waiting;
    std::erase(_waits, result);
    co_return elapsed;
}

QCoro::Task<void> RewardedAdsController::initializeWithin(QString appId, QString appKey) {
    if (_services.sdk == nullptr) {
        throw StateException("no ad SDK on this host");
    }
    auto result = std::make_shared<api::AsyncResult<bool>>();
    _waits.push_back(result);
    // The limit and the SDK start race for the same result. Reaching the limit ends this wait, but
    // does not stop the start itself.
    auto timer = _services.timers->start(kInitLimit, false, [result] {
        result->setError(std::make_exception_ptr(StateException("the ad SDK took too long to start")));
    });
    // Works only on its parameters, not on the controller, so it can run on after the controller
    // is gone. The SDK must still exist.
    [](ZerraSdk* sdk, QString id, QString key,
       std::shared_ptr<api::AsyncResult<bool>> done) -> QCoro::Task<void> {
        try {
            auto starting = sdk->ensureInitialized(std::move(id), std::move(key));
            co_await std::move(starting);
            done->setValue(true);
        } catch (...) {
            done->setError(std::current_exception());
        }
    }(_services.sdk, std::move(appId), std::move(appKey), result);
    auto waiting = api::AsyncResult<bool>::wait(result);
    const bool started = co_await waiting;
    std::erase(_waits, result);
    // False comes only from dispose(), since a successful start sets true and the other outcomes
    // are errors.
    if (!started) {
        throw StateException("disposed");
    }
}

QCoro::Task<void> RewardedAdsController::refresh() {
    restoreOnce();
    if (_disposed) {
        co_return;
    }
    const QPointer<RewardedAdsController> self(this);
    // A session waiting for its result is claimed straight away, without waiting for the overview,
    // so a failing overview cannot hold up the coins.
    if (_session && _state == RewardWatchState::verifying) {
        runDetached(checkReward(), "claim");
    }
    try {
        auto configRequest = _services.client->ecosystemConfig();
        // Both requests are started before either is awaited, so their waits overlap.
        auto overviewRequest = _services.client->ecosystemOverview();
        Json config = co_await std::move(configRequest);
        Json overview = co_await std::move(overviewRequest);
        if (!self || _disposed) {
            co_return;
        }
        // Stored only after both replies have arrived: if one fails, the previous config and
        // overview stay together.
        _config = std::move(config);
        _overview = std::move(overview);
        _statusMessage.reset();
        const auto done = celebrated();
        std::optional<Json> credit;
        const auto credits = _overview->is_object() ? _overview->find("recentCredits") : _overview->end();
        if (_overview->is_object() && credits != _overview->end() && credits->is_array()) {
            for (const auto& entry : *credits) {
                const auto id = textMember(entry, "id");
                // Picks the first credit not yet celebrated: with credits a, b, c and a already
                // done, b is chosen.
                if (id && std::find(done.begin(), done.end(), *id) == done.end()) {
                    credit = entry;
                    break;
                }
            }
        }
        std::optional<Json> candidate = credit;
        if (_overview->is_object()) {
            const auto pending = _overview->find("pendingSession");
            if (pending != _overview->end() && !pending->is_null()) {
                // A pending session takes precedence over a credit, which stays in the overview
                // for a later refresh.
                candidate = *pending;
            }
        }
        // A session that is loading, being watched or credited is never replaced. While verifying,
        // only the same id may refresh the data, and the has_value() test keeps two missing ids
        // from counting as equal.
        const bool adopt =
            candidate && candidate->is_object() &&
            (!_session || _state == RewardWatchState::incomplete || _state == RewardWatchState::failed ||
             (_state == RewardWatchState::verifying && textMember(*candidate, "id") == sessionId() &&
              sessionId().has_value()));
        if (adopt) {
            _session = *candidate;
            _state = RewardWatchState::verifying;
            persistSession();
            // A credit takes this route too, because the credited state is set only from a claim
            // reply.
            runDetached(checkReward(), "claim");
        } else if (_session && _state == RewardWatchState::verifying) {
            // The overview offered nothing to adopt, but the own session is still open. If the
            // check from the start of this method is still running, this one returns at once.
            runDetached(checkReward(), "claim");
        }
    } catch (const api::ApiException& e) {
        // Server messages are shown as they are, other failures get a general text. The state is
        // left alone, so a failed refresh does not end a running video.
        if (self && !_disposed) {
            _statusMessage = e.message();
        }
    } catch (const std::exception&) {
        if (self && !_disposed) {
            _statusMessage = QStringLiteral("暂时无法读取奖励，请稍后重试");
        }
    }
    if (self) {
        update();
    }
}

QCoro::Task<void> RewardedAdsController::checkReward() {
    const auto id = sessionId();
    // One claim loop at a time. No suspension lies between this test and setting _checking, so the
    // many callers of this method cannot start two.
    if (!id || _checking || _disposed) {
        co_return;
    }
    _retryTimer.reset();
    _checking = true;
    auto loop = claimLoop();
    co_await std::move(loop);
}

QCoro::Task<void> RewardedAdsController::claimLoop() {
    const QPointer<RewardedAdsController> self(this);
    const std::uint64_t generation = _generation;
    // Id and path are fixed before the first wait, as _session may be replaced while the loop
    // runs. checkReward() has made sure that an id exists.
    const QString id = *sessionId();
    const QString path = QStringLiteral("/v1/ecosystem/sessions/%1/claim").arg(id);
    const auto live = [&] { return self && current(generation); };
    try {
        if (!isUuid(id)) {
            throw std::invalid_argument("the rewarded session id is not a UUID");
        }
        // True when the outcome is decided or the loop's generation is over; it keeps the "still
        // verifying" message below from covering the result.
        bool settled = false;
        for (int attempt = 0; attempt < kClaimAttempts && !_disposed; ++attempt) {
            auto claim = _services.client->_request(QStringLiteral("POST"), path);
            Json reply = co_await std::move(claim);
            if (!live()) {
                settled = true;
                break;
            }
            _session = std::move(reply);
            // Saved after each reply, so a restart resumes from the latest known status.
            persistSession();
            const QString status = textMember(*_session, "status").value_or(QString());
            if (status == QLatin1String("credited")) {
                _state = RewardWatchState::credited;
                _statusMessage.reset();
                // Sent after _session holds the reply, because the hint takes its coins from
                // there. The stored record stays until the credit is acknowledged or reset, so a
                // restart before that claims it again.
                auto hinting = hintState(QStringLiteral("credited"));
                co_await std::move(hinting);
                if (live()) {
                    // _checking is still set, so this refresh cannot start a second loop, and the
                    // credited state keeps it from adopting another session.
                    auto reloading = refresh();
                    co_await std::move(reloading);
                }
                settled = true;
                break;
            }
            if (status == QLatin1String("expired") || status == QLatin1String("cancelled")) {
                // The record is dropped from storage only. The session stays in memory, and the
                // incomplete state lets refresh() replace it.
                persistSession(true);
                _state = RewardWatchState::incomplete;
                _statusMessage = QStringLiteral("这次观看未获得有效奖励，可以稍后重新观看");
                settled = true;
                break;
            }
            // Any other status, a missing one included, counts as undecided.
            _state = RewardWatchState::verifying;
            update();
            if (attempt < kClaimAttempts - 1) {
                auto waiting =
                    pause(attempt < 3 ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(4000));
                co_await std::move(waiting);
                if (!live()) {
                    settled = true;
                    break;
                }
            }
        }
        if (!settled && live()) {
            _statusMessage = QStringLiteral("奖励仍在核验，稍后可查看结果");
            _state = RewardWatchState::verifying;
        }
    } catch (const api::ApiException& e) {
        if (live()) {
            _statusMessage = e.message();
            // The server no longer knows this session, so asking again is pointless and the record
            // goes. Other API errors keep it and lead to the retry timer.
            if (e.statusCode() == 404) {
                persistSession(true);
                _state = RewardWatchState::incomplete;
            } else {
                _state = RewardWatchState::verifying;
            }
        }
    } catch (const std::exception&) {
        if (live()) {
            _statusMessage = QStringLiteral("核验暂时中断，奖励记录会保留");
            _state = RewardWatchState::verifying;
        }
    }
    if (!self) {
        co_return;
    }
    _checking = false;
    // Still undecided for the same generation: a new round follows after kClaimRetry. Credited and
    // incomplete sessions end the chain here.
    if (!_disposed && _generation == generation && _state == RewardWatchState::verifying) {
        _retryTimer = _services.timers->start(kClaimRetry, false, [this, generation] {
            if (current(generation)) {
                runDetached(checkReward(), "claim");
            }
        });
    } else if (!_disposed && _generation != generation && _state == RewardWatchState::verifying) {
        // A newer generation reached verifying while this loop held _checking, so its own
        // checkReward() was turned away. It is started here in its place, now for the new session.
        runDetached(checkReward(), "claim");
    }
    update();
}

QCoro::Task<void> RewardedAdsController::hintState(QString phase) {
    if (_services.sdk == nullptr) {
        co_return;
    }
    // Read before the wait; nothing after it touches the controller, which may be deleted by then.
    const QString coins = _session ? coinsText(*_session) : QString();
    try {
        auto call = desktop::callHost(
            _services.sdk->messenger(), ZerraSdk::kHintChannel, "state",
            embedding::EncodableMap{{"phase", phase.toStdString()}, {"coins", coins.toStdString()}});
        co_await std::move(call);
    } catch (const std::exception&) {
        // The hint is a courtesy to the host; without one nothing changes.
    }
}

void RewardedAdsController::hint(QString method, std::optional<Json>) {
    if (_services.sdk == nullptr) {
        return;
    }
    // Sent without waiting, and failures are ignored. The coroutine owns the call and does not use
    // the controller.
    [](QCoro::Task<embedding::EncodableValue> call) -> QCoro::Task<void> {
        try {
            co_await std::move(call);
        } catch (const std::exception&) {
        }
    }(desktop::callHost(_services.sdk->messenger(), ZerraSdk::kHintChannel, method.toStdString()));
}

QCoro::Task<void> RewardedAdsController::disposeAd() {
    const QPointer<RewardedAdsController> self(this);
    // This copy keeps the ad alive through destroy(), which ends the ad's subscription after its
    // own wait.
    const std::shared_ptr<ZerraRewardAd> ad = _ad;
    auto hinting = hintState(QStringLiteral("hidden"));
    co_await std::move(hinting);
    if (ad) {
        try {
            auto destroying = ad->destroy();
            co_await std::move(destroying);
        } catch (const std::exception&) {
            // The host may have released it already.
        }
    }
    if (self) {
        // Another ad may have been stored during the waits, so only the one released here is
        // cleared. If destroy() failed, dropping the last reference ends the subscription.
        if (_ad == ad) {
            _ad.reset();
        }
        _adShowing = false;
    }
}

QCoro::Task<void> RewardedAdsController::watch() {
    const auto busy = [this] {
        return _state == RewardWatchState::loading || _state == RewardWatchState::watching ||
               _state == RewardWatchState::verifying;
    };
    // _starting covers the time in which the old ad is released, when late events could still move
    // _state out of the busy states.
    if (_starting || busy() || !_services.supported) {
        co_return;
    }
    const QPointer<RewardedAdsController> self(this);
    _starting = true;
    restoreOnce();
    // Tested again because restoreOnce() may have brought back a session to verify; its claim has
    // to settle before a new video starts.
    if (_disposed || busy()) {
        _starting = false;
        co_return;
    }
    _state = RewardWatchState::loading;
    update();
    // The old ad is released before the new session is requested, so its destroy call cannot hit
    // the new ad: the host's destroy takes no ad id.
    auto releasing = disposeAd();
    co_await std::move(releasing);
    if (!self) {
        co_return;
    }
    _starting = false;
    if (_disposed) {
        co_return;
    }
    _retryTimer.reset();
    // Taken only after the release. From here on, events and claim replies of the earlier attempt
    // are outdated.
    const std::uint64_t generation = ++_generation;
    // Set a second time, since events of the old ad may have changed the state during the release.
    _state = RewardWatchState::loading;
    _statusMessage.reset();
    update();
    auto starting = startWatch(generation);
    co_await std::move(starting);
}

QCoro::Task<void> RewardedAdsController::startWatch(std::uint64_t generation) {
    const QPointer<RewardedAdsController> self(this);
    try {
        auto creating = _services.client->createRewardedSession();
        Json session = co_await std::move(creating);
        if (!self || !current(generation)) {
            co_return;
        }
        _session = std::move(session);
        // Saved before the ad starts, so a restart in the middle of the video can still claim the
        // reward.
        persistSession();
        const QString appId = requiredText(*_session, "appId");
        const QString appKey = requiredText(*_session, "appKey");
        auto initialising = initializeWithin(appId, appKey);
        co_await std::move(initialising);
        if (!self || !current(generation)) {
            co_return;
        }
        // The pointer is valid here: initializeWithin() has thrown when there is no SDK.
        _ad = std::make_shared<ZerraRewardAd>(*_services.sdk);
        // load() reports a failed host call only to the log, so without this limit a load that
        // brings no event would stay in loading for good.
        _loadTimer = _services.timers->start(kLoadLimit, false, [this, generation] {
            if (current(generation) && _state == RewardWatchState::loading) {
                fail(QStringLiteral("广告暂时没有准备好，请稍后重试"));
            }
        });
        const QString placementId = requiredText(*_session, "placementId");
        const QString userId = requiredText(*_session, "userId");
        const QString userData = requiredText(*_session, "userData");
        // Shared by the callbacks: an event that comes after fail(), a new watch() or the end of
        // the controller is dropped.
        const auto live = [self, generation] { return self && self->current(generation); };
        RewardAdCallbacks callbacks;
        callbacks.onAdLoaded = [self, live, generation] {
            if (live()) {
                self->runDetached(self->onLoaded(generation), "ad show");
            }
        };
        callbacks.onAdLoadFailed = [self, live](const QString&, const QString&) {
            if (live()) {
                self->fail(QStringLiteral("暂时没有合适的广告，请稍后再来"));
            }
        };
        callbacks.onAdShow = [self, live] {
            if (live()) {
                self->_state = RewardWatchState::watching;
                self->update();
            }
        };
        callbacks.onAdShowFailed = [self, live](const QString&, const QString&) {
            if (live()) {
                self->fail(QStringLiteral("广告播放未能开始，请稍后重试"));
            }
        };
        callbacks.onAdShowFinished = [self, live, generation](const embedding::EncodableMap&) {
            if (live()) {
                // Finish and reward both lead to the claim, in whichever order they come; the
                // later one finds the check running or the coins credited.
                self->videoOver(generation, true);
            }
        };
        callbacks.onAdReward = [self, live, generation](const embedding::EncodableMap&) {
            if (live()) {
                self->videoOver(generation, false);
            }
        };
        callbacks.onAdClosed = [self, live] {
            if (!live()) {
                return;
            }
            // Closing early also goes to the claim, so the server decides whether enough was
            // watched. A credit that is already in keeps its state.
            self->_adShowing = false;
            self->hint(QStringLiteral("adClosed"));
            if (self->_state != RewardWatchState::credited) {
                self->_state = RewardWatchState::verifying;
                self->update();
                self->runDetached(self->checkReward(), "claim");
            }
            self->update();
        };
        _ad->load(placementId, userId, userData, std::move(callbacks));
    } catch (const api::ApiException& e) {
        if (self && current(generation)) {
            fail(e.message());
        }
    } catch (const std::exception&) {
        if (self && current(generation)) {
            fail(kServiceUnavailable);
        }
    }
}

void RewardedAdsController::videoOver(std::uint64_t, bool finished) {
    if (_state == RewardWatchState::credited) {
        return;
    }
    _state = RewardWatchState::verifying;
    // Only the finish event sends the hint, so a video that reports both finish and reward does
    // not announce verifying twice.
    if (finished) {
        runDetached(hintState(QStringLiteral("verifying")), "hint");
    }
    update();
    runDetached(checkReward(), "claim");
}

QCoro::Task<void> RewardedAdsController::onLoaded(std::uint64_t generation) {
    const QPointer<RewardedAdsController> self(this);
    // The ad has arrived, so the load limit no longer applies; the steps below report their own
    // failures.
    _loadTimer.reset();
    // Holds the ad through the waits, during which disposeAd() may clear _ad.
    const std::shared_ptr<ZerraRewardAd> ad = _ad;
    if (!ad) {
        co_return;
    }
    try {
        auto asking = ad->isReady();
        const bool ready = co_await std::move(asking);
        if (!self || !current(generation)) {
            co_return;
        }
        if (!ready) {
            fail(QStringLiteral("广告尚未就绪"));
            co_return;
        }
        // Awaited, so the host has dealt with the hint before the video opens. hintState()
        // swallows a failed call, and a host without hints still shows the ad.
        auto hinting = hintState(QStringLiteral("watching"));
        co_await std::move(hinting);
        if (!self || !current(generation)) {
            co_return;
        }
        _adShowing = true;
        update();
        auto showing = ad->show();
        // The watching state is not set here but by the onAdShow event.
        co_await std::move(showing);
    } catch (const std::exception&) {
        if (self && current(generation)) {
            fail(QStringLiteral("广告无法打开，请稍后重试"));
        }
    }
}

void RewardedAdsController::fail(const QString& message) {
    if (_disposed) {
        return;
    }
    _loadTimer.reset();
    // Raised before the releases start, so events the ad still sends and a running claim can no
    // longer overwrite the failed state.
    ++_generation;
    _adShowing = false;
    _state = RewardWatchState::failed;
    _statusMessage = message;
    runDetached(disposeAd(), "ad release");
    if (const auto id = sessionId()) {
        runDetached(
            [](std::shared_ptr<api::RuvexApiClient> client, QString sessionId) -> QCoro::Task<void> {
                auto cancelling = client->cancelRewardedSession(std::move(sessionId));
                co_await std::move(cancelling);
            }(_services.client, *id),
            "session cancel");
    }
    update();
}

// Gives up the current session if the server agrees. The local state changes only after the reply,
// so a failed request leaves the session as it was.
QCoro::Task<void> RewardedAdsController::cancelPending() {
    const auto id = sessionId();
    if (!id) {
        co_return;
    }
    const QPointer<RewardedAdsController> self(this);
    try {
        auto cancelling = _services.client->cancelRewardedSession(*id);
        const Json reply = co_await std::move(cancelling);
        if (!self || _disposed) {
            co_return;
        }
        const auto cancelled = reply.is_object() ? reply.find("cancelled") : reply.end();
        // Anything but an explicit true means the session was not cancelled, perhaps because it is
        // already settled. The claim then finds out its status.
        if (!reply.is_object() || cancelled == reply.end() || *cancelled != true) {
            auto checking = checkReward();
            co_await std::move(checking);
            co_return;
        }
        // Ends a claim loop in its wait, whose reply would otherwise bring the cancelled session
        // back.
        ++_generation;
        _retryTimer.reset();
        _session.reset();
        // With _session empty this removes the stored record, so the reset has to come first.
        persistSession();
        _state = RewardWatchState::idle;
        _statusMessage.reset();
        auto reloading = refresh();
        co_await std::move(reloading);
    } catch (const std::exception&) {
        if (self && !_disposed) {
            _statusMessage = QStringLiteral("操作暂未完成，请重试");
            update();
        }
    }
}

void RewardedAdsController::resetCompleted() {
    // Work in progress cannot be reset; only idle, credited, incomplete and failed pass.
    if (_state == RewardWatchState::loading || _state == RewardWatchState::watching ||
        _state == RewardWatchState::verifying) {
        return;
    }
    _session.reset();
    persistSession();
    _state = RewardWatchState::idle;
    _statusMessage.reset();
    update();
}

QCoro::Task<void> RewardedAdsController::acknowledgeCredit(QString sessionId) {
    // The id must match the credited session, so a late confirmation for an earlier one changes
    // nothing.
    if (_disposed || this->sessionId() != sessionId || _state != RewardWatchState::credited) {
        co_return;
    }
    persistSession(true);
    if (_disposed || this->sessionId() != sessionId) {
        co_return;
    }
    _session.reset();
    _state = RewardWatchState::idle;
    _statusMessage.reset();
    update();
    // Runs after the session is cleared, which lets refresh() adopt the next pending session or
    // uncelebrated credit.
    runDetached(refresh(), "refresh");
}

// Can be called before the destructor, which calls it again; the second call returns at once. The
// stored session is left in place for the next start.
void RewardedAdsController::dispose() {
    if (std::exchange(_disposed, true)) {
        return;
    }
    _retryTimer.reset();
    // Outdates callbacks and claims still under way before the ad is released.
    ++_generation;
    _loadTimer.reset();
    // The release outlives the controller: it holds the ad itself.
    if (_ad && _services.sdk != nullptr) {
        [](std::shared_ptr<ZerraRewardAd> ad) -> QCoro::Task<void> {
            try {
                auto destroying = ad->destroy();
                co_await std::move(destroying);
            } catch (const std::exception&) {
            }
        }(std::exchange(_ad, nullptr));
    }
    _adShowing = false;
    // Moved out first, because a woken waiter erases itself from _waits and must not change the
    // list being walked. False makes pause() report an early end and initializeWithin() throw.
    auto waits = std::move(_waits);
    for (const auto& wait : waits) {
        wait->setValue(false);
    }
}

}  // namespace corvena::payments

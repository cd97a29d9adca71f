/*
 * Drives the host's ad SDK through messenger channels and turns its event messages into typed
 * callbacks. ZerraSdk makes start-up single-flight: a caller finding _inFlight set waits and then
 * tests the state again. An ad call such as load() goes out as a host call, while its result comes
 * back through deliver(), which fans the event out to the listeners, and dispatchRewardAdEvent()
 * picks the callback. Coroutines that touch the SDK after a wait first test a weak pointer to
 * _alive, since the SDK can be destroyed meanwhile. A ZerraRewardAd holds a plain reference to its
 * ZerraSdk and must not outlive it.
 */
#include "core/payments/reward_ad_sdk.h"

#include <QDebug>

#include "core/base/errors.h"
#include "core/desktop/host_call.h"
#include "embedding/standard_method_codec.h"

namespace corvena::payments {

using embedding::EncodableMap;
using embedding::EncodableValue;

namespace {

// A null or numeric answer throws too, so a host that answers 1 instead of true is reported rather
// than read as yes or no.
bool booleanAnswer(const EncodableValue& value, const char* method) {
    if (const bool* answer = value.getIf<bool>()) {
        return *answer;
    }
    throw TypeException(std::string("the ad SDK's ") + method + " answer is not a boolean");
}

QString textOf(const EncodableValue* value) {
    if (value == nullptr || value->isNull()) {
        return {};
    }
    if (const auto* text = value->getIf<std::string>()) {
        return QString::fromStdString(*text);
    }
    // Whole numbers are tried before doubles, so a code sent as the integer 1001 becomes "1001"
    // and a double 2.5 becomes "2.5".
    if (const auto whole = value->integer()) {
        return QString::number(*whole);
    }
    if (const auto* number = value->getIf<double>()) {
        return QString::number(*number);
    }
    if (const auto* flag = value->getIf<bool>()) {
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    }
    return QString::fromStdString(embedding::describe(*value));
}

// A missing or null info gives an empty map; a value of another type throws, and deliver() logs
// that for the listener concerned.
EncodableMap infoOf(const EncodableMap& event) {
    const auto found = event.find("info");
    if (found == event.end() || found->second.isNull()) {
        return {};
    }
    if (const auto* info = found->second.getIf<EncodableMap>()) {
        return *info;
    }
    throw TypeException("the ad event's info is not a map");
}

// Runs a host call whose answer nobody waits for; its outcome is only logged.
void sendAndLog(QCoro::Task<EncodableValue> call, QString what) {
    // The lambda captures nothing and takes the call and label as parameters. Parameters are moved
    // into the coroutine frame and survive the first suspension, whereas captures would die with
    // the temporary lambda.
    [](QCoro::Task<EncodableValue> running, QString label) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
            qDebug().noquote() << "Corvena ad SDK:" << label << "sent";
        } catch (const std::exception& e) {
            qDebug().noquote() << "Corvena ad SDK:" << label << "failed:" << e.what();
        }
    }(std::move(call), std::move(what));
}

}  // namespace

void dispatchRewardAdEvent(const EncodableMap& event, const RewardAdCallbacks& callbacks) {
    const auto type = event.find("type");
    if (type == event.end() || !type->second.is<std::string>()) {
        return;
    }
    const std::string& name = type->second.as<std::string>();
    const auto field = [&event](const char* key) {
        const auto found = event.find(key);
        // Null stands for an absent key, which textOf() turns into an empty text.
        return found == event.end() ? nullptr : &found->second;
    };
    const auto call = [](const auto& callback, auto&&... arguments) {
        // An empty std::function would throw when called, so callbacks left unset are skipped.
        if (callback) {
            callback(std::forward<decltype(arguments)>(arguments)...);
        }
    };
    if (name == "onAdLoaded") {
        call(callbacks.onAdLoaded);
    } else if (name == "onAdLoadFailed") {
        call(callbacks.onAdLoadFailed, textOf(field("code")), textOf(field("msg")));
    } else if (name == "onAdShow") {
        call(callbacks.onAdShow);
    } else if (name == "onAdShowFinished") {
        call(callbacks.onAdShowFinished, infoOf(event));
    } else if (name == "onAdShowFailed") {
        call(callbacks.onAdShowFailed, textOf(field("code")), textOf(field("msg")));
    } else if (name == "onAdClosed") {
        call(callbacks.onAdClosed);
    } else if (name == "onAdReward") {
        call(callbacks.onAdReward, infoOf(event));
    }
}

ZerraSdk::ZerraSdk(embedding::BinaryMessenger& messenger) : _messenger(messenger) {}

ZerraSdk::~ZerraSdk() {
    *_alive = false;
    // The handler captures this, so it has to leave the messenger before the object goes. With no
    // listeners it was already removed by unsubscribe() or never set.
    if (!_listeners.empty()) {
        _messenger.setMessageHandler(kEventChannel, {});
    }
    // Wakes callers parked in ensureInitialized(), which would otherwise wait on a start whose
    // owner is gone.
    if (_inFlight) {
        _inFlight->setValue(false);
    }
}

QCoro::Task<void> ZerraSdk::init(QString appId, QString appKey) {
    qDebug().noquote() << "Corvena ad SDK: init";
    try {
        auto call = desktop::callHost(
            _messenger, kSdkChannel, "init",
            EncodableMap{{"appId", appId.toStdString()}, {"appKey", appKey.toStdString()}, {"debug", false}});
        co_await std::move(call);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Corvena ad SDK: init failed:" << e.what();
        // Logged here but still passed on, because initializeOnce() needs the failure to report it
        // to its caller and leave _initializedKey unchanged.
        throw;
    }
    qDebug().noquote() << "Corvena ad SDK: init done";
}

QCoro::Task<bool> ZerraSdk::isInitialized() {
    auto call = desktop::callHost(_messenger, kSdkChannel, "isInitialized");
    const EncodableValue answer = co_await std::move(call);
    const bool initialized = booleanAnswer(answer, "isInitialized");
    qDebug().noquote() << "Corvena ad SDK: initialised" << initialized;
    co_return initialized;
}

QCoro::Task<void> ZerraSdk::ensureInitialized(QString appId, QString appKey) {
    const QString key = appId + QLatin1Char(':') + appKey;
    // Weak on purpose: a strong copy in this frame would keep the flag alive and expired() could
    // never become true.
    const std::weak_ptr<bool> alive = _alive;
    for (;;) {
        // A remembered key alone is not enough: the host is asked again, since it may have lost
        // its state. If it answers no, the loop goes on to a new attempt.
        if (_initializedKey == key) {
            auto asking = isInitialized();
            const bool initialized = co_await std::move(asking);
            if (alive.expired()) {
                throw StateException("the ad SDK is gone");
            }
            if (initialized) {
                co_return;
            }
        }
        // Leaving the loop and setting _inFlight in initializeOnce() happen without a suspension
        // between them, so two callers cannot both start an attempt.
        if (!_inFlight) {
            break;
        }
        auto waiting = api::AsyncResult<bool>::wait(_inFlight);
        // The value is ignored: after a success for the same key the next round returns at the
        // top, and after a failure or a start for another key this caller competes for its own
        // attempt.
        co_await waiting;
        if (alive.expired()) {
            throw StateException("the ad SDK is gone");
        }
    }
    auto attempt = initializeOnce(std::move(appId), std::move(appKey), key);
    co_await std::move(attempt);
}

QCoro::Task<void> ZerraSdk::initializeOnce(QString appId, QString appKey, QString key) {
    auto signal = std::make_shared<api::AsyncResult<bool>>();
    _inFlight = signal;
    const std::weak_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        bool done = false;
        // ensureInitialized() may have just had a no for this key; the host is asked once more
        // under the in-flight mark before a full start.
        if (_initializedKey == key) {
            auto asking = isInitialized();
            done = co_await std::move(asking);
        }
        if (!done) {
            try {
                auto prepare = desktop::callHost(_messenger, kHintChannel, "prepareSdk");
                co_await std::move(prepare);
            } catch (const std::exception&) {
                // The hint host may be missing; the SDK itself decides.
            }
            if (alive.expired()) {
                throw StateException("the ad SDK is gone");
            }
            auto initialising = init(appId, appKey);
            co_await std::move(initialising);
            if (alive.expired()) {
                throw StateException("the ad SDK is gone");
            }
            // A completed init call is not taken as proof. The key is remembered only after the
            // SDK itself says it is initialised.
            auto asking = isInitialized();
            if (!co_await std::move(asking)) {
                throw StateException("广告服务初始化未完成");
            }
            if (alive.expired()) {
                throw StateException("the ad SDK is gone");
            }
            _initializedKey = key;
        }
    } catch (...) {
        // Kept instead of thrown at once, so the in-flight mark is cleared and the waiters are
        // woken on the failure path as well.
        failure = std::current_exception();
    }
    // Cleared before the waiters wake, so they start an attempt of their own.
    if (!alive.expired() && _inFlight == signal) {
        _inFlight.reset();
    }
    signal->setValue(!failure);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

int ZerraSdk::subscribe(std::function<void(const EncodableMap&)> listener) {
    // The first listener installs the channel handler and unsubscribe() removes it with the last,
    // so five subscriptions still share one handler.
    if (_listeners.empty()) {
        const std::weak_ptr<bool> alive = _alive;
        _messenger.setMessageHandler(kEventChannel,
                                     [this, alive](const QByteArray& message, embedding::BinaryReply reply) {
                                         if (reply) {
                                             // The host gets its empty answer before any listener
                                             // runs, so a slow or throwing listener cannot hold it
                                             // back.
                                             reply(QByteArray());
                                         }
                                         if (!alive.expired()) {
                                             deliver(message);
                                         }
                                     });
    }
    // Ids only count up and are not reused, so an old id cannot end a newer subscription.
    const int id = _nextSubscription++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void ZerraSdk::unsubscribe(int subscription) {
    // An unknown or already ended id erases nothing and leaves the handler alone.
    if (_listeners.erase(subscription) > 0 && _listeners.empty()) {
        _messenger.setMessageHandler(kEventChannel, {});
    }
}

void ZerraSdk::deliver(const QByteArray& message) {
    EncodableMap event;
    try {
        // Events arrive in the envelope of a method reply. An error envelope, or a success whose
        // value is not a map, is dropped silently.
        const auto reply = embedding::codec::decodeReply(message);
        const auto* success = std::get_if<embedding::MethodSuccess>(&reply);
        const auto* map = success == nullptr ? nullptr : success->value.getIf<EncodableMap>();
        if (map == nullptr) {
            return;
        }
        event = *map;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Corvena ad SDK: unreadable event:" << e.what();
        return;
    }
    // A listener may end its own or another subscription.
    std::vector<int> ids;
    for (const auto& [id, listener] : _listeners) {
        ids.push_back(id);
    }
    const std::weak_ptr<bool> alive = _alive;
    for (const int id : ids) {
        // Looked up again for each id: with listeners 1, 2 and 3, if 1 ends 2, then 2 is skipped
        // and 3 is still served. A listener added during the round waits for the next event.
        const auto found = _listeners.find(id);
        if (found == _listeners.end()) {
            continue;
        }
        // A copy, so a listener that unsubscribes itself does not destroy the function that is
        // still running.
        const auto listener = found->second;
        try {
            listener(event);
        } catch (const std::exception& e) {
            qDebug().noquote() << "Corvena ad SDK: event not handled:" << e.what();
        }
        // The listener may have destroyed the SDK, and the next lookup would then read a dead map.
        if (alive.expired()) {
            return;
        }
    }
}

ZerraRewardAd::ZerraRewardAd(ZerraSdk& sdk) : _sdk(sdk) {}

ZerraRewardAd::~ZerraRewardAd() {
    cancelSubscription();
}

void ZerraRewardAd::load(QString placementId, QString userId, QString userData, RewardAdCallbacks callbacks) {
    // Subscribed before the call is sent, so an event raised while the host handles the load
    // already finds its listener.
    listenEvent(std::move(callbacks));
    sendAndLog(desktop::callHost(_sdk.messenger(), ZerraSdk::kAdChannel, "load",
                                 EncodableMap{{"placementId", placementId.toStdString()},
                                              {"userId", userId.toStdString()},
                                              {"userData", userData.toStdString()}}),
               QStringLiteral("load"));
}

QCoro::Task<bool> ZerraRewardAd::isReady() {
    auto call = desktop::callHost(_sdk.messenger(), ZerraSdk::kAdChannel, "isReady");
    const EncodableValue answer = co_await std::move(call);
    co_return booleanAnswer(answer, "isReady");
}

QCoro::Task<void> ZerraRewardAd::show() {
    auto call = desktop::callHost(_sdk.messenger(), ZerraSdk::kAdChannel, "show");
    co_await std::move(call);
}

// The subscription is touched after the wait, so the caller must keep this object alive until the
// task ends.
QCoro::Task<void> ZerraRewardAd::destroy() {
    auto call = desktop::callHost(_sdk.messenger(), ZerraSdk::kAdChannel, "destroy");
    co_await std::move(call);
    cancelSubscription();
}

void ZerraRewardAd::listenEvent(RewardAdCallbacks callbacks) {
    cancelSubscription();
    _subscription = _sdk.subscribe([callbacks = std::move(callbacks)](const EncodableMap& event) {
        dispatchRewardAdEvent(event, callbacks);
    });
}

void ZerraRewardAd::cancelSubscription() {
    if (_subscription) {
        // The member is emptied before the call, so a repeated cancel finds nothing to do.
        _sdk.unsubscribe(*std::exchange(_subscription, std::nullopt));
    }
}

}  // namespace corvena::payments

#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/api/async_result.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"

namespace corvena::payments {

// What one rewarded-video ad tells about itself. The codes and messages are
// texts (empty when absent); the info maps are copies (empty when absent).
struct RewardAdCallbacks {
    std::function<void()> onAdLoaded;
    std::function<void(QString code, QString message)> onAdLoadFailed;
    std::function<void()> onAdShow;
    std::function<void(embedding::EncodableMap info)> onAdShowFinished;
    std::function<void(QString code, QString message)> onAdShowFailed;
    std::function<void()> onAdClosed;
    std::function<void(embedding::EncodableMap info)> onAdReward;
};

// The in-house ad SDK as the host runs it, reached through three host
// channels. One per app: it holds the SDK's start-up state (the last key
// initialised, the attempt in flight) and the one handler of the event
// channel, which it hands on to every live subscription (the host's events
// are a broadcast). Without the host's handlers every call fails with
// PlatformException "missing_plugin". UI thread only.
class ZerraSdk {
public:
    static constexpr const char* kSdkChannel = "zerra_sdk";
    static constexpr const char* kAdChannel = "zerra_reward_ad";
    static constexpr const char* kEventChannel = "zerra_reward_ad_event";
    static constexpr const char* kHintChannel = "ruvex/reward-hint";

    explicit ZerraSdk(embedding::BinaryMessenger& messenger);
    ~ZerraSdk();
    ZerraSdk(const ZerraSdk&) = delete;
    ZerraSdk& operator=(const ZerraSdk&) = delete;

    embedding::BinaryMessenger& messenger() { return _messenger; }

    QCoro::Task<void> init(QString appId, QString appKey);
    // A non-boolean answer is a TypeException.
    QCoro::Task<bool> isInitialized();

    // Initialises the SDK at most once per id and key, one attempt at a time
    // for the whole app; waiters of a failed attempt each try again.
    QCoro::Task<void> ensureInitialized(QString appId, QString appKey);

    // Subscriptions to the event channel; the handler stays on the messenger
    // while one is live.
    int subscribe(std::function<void(const embedding::EncodableMap& event)> listener);
    void unsubscribe(int subscription);

private:
    QCoro::Task<void> initializeOnce(QString appId, QString appKey, QString key);
    void deliver(const QByteArray& message);

    embedding::BinaryMessenger& _messenger;
    std::optional<QString> _initializedKey;
    std::shared_ptr<api::AsyncResult<bool>> _inFlight;
    std::map<int, std::function<void(const embedding::EncodableMap&)>> _listeners;
    int _nextSubscription = 1;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// One rewarded-video ad. Its load's outcome arrives as events only.
class ZerraRewardAd {
public:
    explicit ZerraRewardAd(ZerraSdk& sdk);
    ~ZerraRewardAd();
    ZerraRewardAd(const ZerraRewardAd&) = delete;
    ZerraRewardAd& operator=(const ZerraRewardAd&) = delete;

    // Replaces the event subscription, then asks for the ad without waiting;
    // the call's failure never reaches the caller.
    void load(QString placementId, QString userId, QString userData, RewardAdCallbacks callbacks);
    QCoro::Task<bool> isReady();
    QCoro::Task<void> show();
    // Ends the subscription once the host has destroyed the ad; when that
    // fails the subscription stays until the next load.
    QCoro::Task<void> destroy();

    bool listening() const { return _subscription.has_value(); }

private:
    void listenEvent(RewardAdCallbacks callbacks);
    void cancelSubscription();

    ZerraSdk& _sdk;
    std::optional<int> _subscription;
};

// Hands one event of the channel to the matching callback. Unknown types and
// "onAdClicked" are dropped; an `info` that is not a map is a TypeException.
void dispatchRewardAdEvent(const embedding::EncodableMap& event, const RewardAdCallbacks& callbacks);

}  // namespace corvena::payments

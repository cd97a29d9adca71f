// A host end of the ad SDK's channels that plays a rewarded video: it
// answers "init", "isInitialized", "load", "isReady", "show", "destroy" and
// the reward hint, records every call, and sends the ad's events the way a
// mobile host would.
#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/payments/reward_ad_sdk.h"
#include "embedding/local_messenger.h"
#include "embedding/method_channel.h"
#include "embedding/standard_method_codec.h"

namespace corvena::payments::testing {

// Holds its own copies of the names and arguments, so tests can examine a call long after it was
// answered.
struct HostCall {
    std::string channel;
    std::string method;
    embedding::EncodableValue arguments;
};

// The public fields are a script: tests set them before a call arrives, and the handlers read them
// at that moment. The handlers capture this, so the object must stay where it was built, and the
// link must outlive it.
class RewardAdHost {
public:
    explicit RewardAdHost(embedding::LocalMessengerLink& link)
        : _host(link.host()),
          _sdk(_host, ZerraSdk::kSdkChannel),
          _ad(_host, ZerraSdk::kAdChannel),
          _hint(_host, ZerraSdk::kHintChannel) {
        _sdk.setMethodCallHandler([this](const embedding::MethodCall& call, auto result) {
            record(ZerraSdk::kSdkChannel, call);
            if (call.method == "init") {
                // The SDK counts as started only if init both succeeds and takes hold. With
                // initTakes false the caller gets a success, yet isInitialized then answers false.
                // A refused init also clears an earlier start.
                initialized = initSucceeds && initTakes;
                initSucceeds ? result->success() : result->error("init_failed", "SDK refused");
            } else if (call.method == "isInitialized") {
                result->success(initialized);
            } else {
                result->notImplemented();
            }
        });
        _ad.setMethodCallHandler([this](const embedding::MethodCall& call, auto result) {
            record(ZerraSdk::kAdChannel, call);
            if (call.method == "isReady") {
                result->success(ready);
                return;
            }
            // The reply goes out before the events, so a caller sees its load or show accepted
            // before anything happens to the ad. Other methods, such as destroy, get the plain
            // success and no events.
            result->success();
            if (call.method == "load" && loadEvents) {
                play(onLoad);
            } else if (call.method == "show") {
                play(onShow);
            }
        });
        _hint.setMethodCallHandler([this](const embedding::MethodCall& call, auto result) {
            record(ZerraSdk::kHintChannel, call);
            result->success();
        });
    }
    // Removes the handlers because they capture this and the link may live longer.
    ~RewardAdHost() {
        _sdk.setMethodCallHandler({});
        _ad.setMethodCallHandler({});
        _hint.setMethodCallHandler({});
    }

    // Wraps the event in the success envelope in which the standard codec carries event channel
    // messages.
    void send(const embedding::EncodableMap& event) {
        _host.send(ZerraSdk::kEventChannel, embedding::codec::encodeSuccess(event));
    }
    void play(const std::vector<embedding::EncodableMap>& events) {
        for (const auto& event : events) {
            send(event);
        }
    }
    int count(const std::string& channel, const std::string& method) const {
        int total = 0;
        for (const auto& call : calls) {
            total += call.channel == channel && call.method == method ? 1 : 0;
        }
        return total;
    }
    // Phases in order of arrival, repeats included. A "state" call must have a string "phase",
    // since the lookup result is used without a check.
    std::vector<std::string> hintPhases() const {
        std::vector<std::string> phases;
        for (const auto& call : calls) {
            if (call.channel == ZerraSdk::kHintChannel && call.method == "state") {
                phases.push_back(call.arguments.find("phase")->as<std::string>());
            }
        }
        return phases;
    }

    bool initSucceeds = true;
    bool initTakes = true;  // false: init answers, the SDK stays off
    bool initialized = false;
    bool ready = true;
    // When false, load is answered but no event follows, so the ad stays in loading until a test
    // sends one.
    bool loadEvents = true;
    std::vector<embedding::EncodableMap> onLoad = {{{"type", "onAdLoaded"}}};
    // A video watched to its end: shown, finished, rewarded, closed, in that order.
    std::vector<embedding::EncodableMap> onShow = {
        {{"type", "onAdShow"}},
        {{"type", "onAdShowFinished"}, {"info", embedding::EncodableMap{{"watched", true}}}},
        {{"type", "onAdReward"}},
        {{"type", "onAdClosed"}},
    };
    // Grows with each call in order of arrival; tests clear it to count from a new starting point.
    std::vector<HostCall> calls;

private:
    void record(const char* channel, const embedding::MethodCall& call) {
        calls.push_back({channel, call.method, call.arguments});
    }

    // Declared before the channels because members are initialised in declaration order and the
    // channels are built from this reference.
    embedding::BinaryMessenger& _host;
    embedding::MethodChannel _sdk;
    embedding::MethodChannel _ad;
    embedding::MethodChannel _hint;
};

}  // namespace corvena::payments::testing

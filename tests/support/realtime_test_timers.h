/*
 * Replaces real timers with records that a test fires by hand; no time passes, and the delay is
 * kept for checking. start puts a record in the list and returns a handle sharing it, so the
 * record stays valid whichever goes first. Destroying the handle cancels the timer by clearing
 * live.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/api/timer_source.h"

namespace corvena::apitest {

// Timers that fire only when the test says so.
class ManualTimers final : public api::TimerSource {
public:
    struct Timer {
        std::chrono::milliseconds delay;
        bool repeating = false;
        std::function<void()> callback;
        bool live = true;
    };

    std::unique_ptr<api::TimerHandle> start(std::chrono::milliseconds delay, bool repeating,
                                            std::function<void()> callback) override {
        auto timer = std::make_shared<Timer>(Timer{delay, repeating, std::move(callback), true});
        // Finished records stay in the list; live() filters them out.
        _timers.push_back(timer);
        return std::make_unique<Handle>(timer);
    }

    std::vector<std::shared_ptr<Timer>> live() const {
        std::vector<std::shared_ptr<Timer>> result;
        for (const auto& timer : _timers) {
            if (timer->live) {
                result.push_back(timer);
            }
        }
        return result;
    }

    // Fires the one live timer, which must have that delay (any when absent).
    void fireOnly(std::optional<std::chrono::milliseconds> expectedDelay = std::nullopt) {
        const auto timers = live();
        // A failed assertion returns from here without firing, but the calling test goes on.
        ASSERT_EQ(timers.size(), 1U) << "expected exactly one live timer";
        if (expectedDelay) {
            ASSERT_EQ(timers.front()->delay, *expectedDelay);
        }
        fire(timers.front());
    }

    static void fire(const std::shared_ptr<Timer>& timer) {
        // A one-shot is marked dead before its callback runs. If the callback starts a follow-up
        // timer, live() then holds just the new one, and the next fireOnly finds exactly one. A
        // repeating timer stays live until its handle goes.
        if (!timer->repeating) {
            timer->live = false;
        }
        const auto callback = timer->callback;  // the callback may cancel its own timer
        callback();
    }

private:
    class Handle final : public api::TimerHandle {
    public:
        explicit Handle(std::shared_ptr<Timer> timer) : _timer(std::move(timer)) {}
        ~Handle() override { _timer->live = false; }

    private:
        std::shared_ptr<Timer> _timer;
    };

    std::vector<std::shared_ptr<Timer>> _timers;
};

}  // namespace corvena::apitest

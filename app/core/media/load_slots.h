#pragma once

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>
#include <utility>

#include "core/api/async_result.h"

namespace corvena::media {

// At most `limit` loads at once; the others wait in the order they asked. A
// load that ends hands its slot straight to the oldest waiter. UI thread only.
class LoadSlots {
public:
    explicit LoadSlots(int limit = 4) : _limit(limit) {}

    // Ends once the caller holds a slot; give it back with release().
    QCoro::Task<void> acquire() {
        if (_running < _limit) {
            ++_running;
            _peak = std::max(_peak, _running);
            co_return;
        }
        auto waiter = std::make_shared<api::AsyncResult<bool>>();
        _waiting.push_back(waiter);
        auto waiting = api::AsyncResult<bool>::wait(waiter);
        co_await waiting;
    }
    void release() {
        if (!_waiting.empty()) {
            const auto next = _waiting.front();
            _waiting.pop_front();
            next->setValue(true);  // inherits the slot
            return;
        }
        --_running;
    }

    // Ends every wait at once, as if each waiter got a slot: their owner is
    // going, and each waiter checks that before it starts anything.
    void releaseWaiting() {
        auto waiting = std::exchange(_waiting, {});
        _running += static_cast<int>(waiting.size());
        for (const auto& waiter : waiting) {
            waiter->setValue(true);
        }
    }

    int running() const { return _running; }
    int waiting() const { return static_cast<int>(_waiting.size()); }
    // The most loads that ever ran at once.
    int peak() const { return _peak; }

private:
    int _limit;
    int _running = 0;
    int _peak = 0;
    std::deque<std::shared_ptr<api::AsyncResult<bool>>> _waiting;
};

}  // namespace corvena::media

#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "core/api/async_result.h"

namespace corvena::repository::server {

// At most one running operation per key: a caller that finds one running
// shares its outcome instead of starting another. The entry goes when the
// operation ends, unless a newer one took the key meanwhile (after `forget`).
// UI thread only.
template <typename Key>
class SharedFlights {
public:
    using Operation = std::function<QCoro::Task<void>()>;

    // Joins the key's running operation, or starts `operation` for it.
    // `settled` runs when the operation ends while it still holds the key.
    QCoro::Task<void> join(Key key, Operation operation, std::function<void()> settled = {}) {
        Flight flight;
        if (const auto running = _flights.find(key); running != _flights.end()) {
            flight = running->second;
        } else {
            flight = std::make_shared<api::AsyncResult<bool>>();
            _flights.emplace(key, flight);
            run(std::move(key), flight, std::move(operation), std::move(settled));  // decides the flight
        }
        auto waiting = api::AsyncResult<bool>::wait(flight);
        co_await waiting;
    }

    bool contains(const Key& key) const { return _flights.find(key) != _flights.end(); }
    // The next join of the key starts a new operation; the running one
    // still answers its own callers.
    void forget(const Key& key) { _flights.erase(key); }
    void clear() { _flights.clear(); }

private:
    using Flight = std::shared_ptr<api::AsyncResult<bool>>;

    QCoro::Task<void> run(Key key, Flight flight, Operation operation, std::function<void()> settled) {
        const std::weak_ptr<int> life = _life;
        std::exception_ptr failure;
        try {
            auto running = operation();
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!life.expired()) {
            if (const auto held = _flights.find(key); held != _flights.end() && held->second == flight) {
                _flights.erase(held);
                if (settled) {
                    settled();
                }
            }
        }
        if (failure) {
            flight->setError(failure);
        } else {
            flight->setValue(true);
        }
    }

    std::map<Key, Flight> _flights;
    // Operations that outlive this object leave the map alone.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace corvena::repository::server

#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

#include "core/api/async_result.h"

namespace corvena::media {

// The loads running now, taken before any wait so that loads ending (or
// starting) meanwhile cannot disturb the walk.
template <typename Map>
std::vector<typename Map::mapped_type> runningFlights(const Map& flights) {
    std::vector<typename Map::mapped_type> running;
    running.reserve(flights.size());
    for (const auto& [key, flight] : flights) {
        running.push_back(flight);
    }
    return running;
}

// Ends when every given load has ended; their failures are not the waiter's.
template <typename T>
QCoro::Task<void> flightsSettled(std::vector<std::shared_ptr<api::AsyncResult<T>>> flights) {
    for (auto& flight : flights) {
        auto waiting = api::AsyncResult<T>::wait(flight);
        try {
            co_await waiting;
        } catch (...) {
        }
    }
}

}  // namespace corvena::media

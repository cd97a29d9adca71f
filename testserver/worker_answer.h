#pragma once

#include <QMetaObject>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "server_types.h"

namespace corvena::testserver {

// Hands `body` to `worker->send(body, promise)` on the worker's thread and
// waits up to eight seconds for the promised answer; throws
// std::runtime_error(`silence`) without one.
template <typename Worker>
Json workerAnswer(Worker* worker, Json body, const std::string& silence) {
    auto promise = std::make_shared<std::promise<Json>>();
    std::future<Json> answer = promise->get_future();
    QMetaObject::invokeMethod(
        worker, [worker, body = std::move(body), promise] { worker->send(body, promise); },
        Qt::QueuedConnection);
    if (answer.wait_for(std::chrono::seconds(8)) != std::future_status::ready) {
        throw std::runtime_error(silence);
    }
    return answer.get();
}

}  // namespace corvena::testserver

/*
 * Queues each start and stop so that their awaits cannot interleave, with _active naming the
 * engine that holds the turn's result. The InTurn coroutines do the work and touch _active; start
 * and stop only queue them and pass on their outcome.
 */
#include "core/calls/rtc_engine_gate.h"

#include <QDebug>

#include "core/base/errors.h"

namespace corvena::calls {

namespace {

constexpr const char* kCancelled = "rtc-start-cancelled";

// Teardown ignores the engine's failures: the next step runs all the same.
QCoro::Task<> releaseQuietly(std::shared_ptr<RtcEngine> engine) {
    // The pointer is taken by value, so the engine lives until its release has finished.
    try {
        auto releasing = engine->release();
        co_await std::move(releasing);
    } catch (const std::exception& failure) {
        qDebug().noquote() << "[RuvexRTC] engine release failed:" << failure.what();
    }
}

}  // namespace

QCoro::Task<std::shared_ptr<RtcEngine>> RtcEngineGate::start(RtcEngineContext context,
                                                             std::function<bool()> cancelled) {
    auto running = _queue.run([this, context = std::move(context), cancelled = std::move(cancelled)] {
        return startInTurn(context, cancelled);
    });
    co_return co_await std::move(running);
}

QCoro::Task<std::shared_ptr<RtcEngine>> RtcEngineGate::startInTurn(RtcEngineContext context,
                                                                   std::function<bool()> cancelled) {
    if (cancelled()) {
        throw StateException(kCancelled);
    }
    if (_active) {
        auto previous = std::move(_active);
        // Cleared before the await, so activeEngine() no longer hands out an engine that is being
        // released.
        _active.reset();
        auto releasing = releaseQuietly(previous);
        co_await std::move(releasing);
    }
    // Asked again because the caller may have given up during the release; no new engine exists
    // yet to clean up.
    if (cancelled()) {
        throw StateException(kCancelled);
    }
    std::shared_ptr<RtcEngine> engine(_factory());
    _active = engine;
    std::exception_ptr failure;
    try {
        auto initializing = engine->initialize(context);
        co_await std::move(initializing);
        if (cancelled()) {
            throw StateException(kCancelled);
        }
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the exception is kept, the engine
        // released, and the exception rethrown afterwards.
        failure = std::current_exception();
    }
    if (failure) {
        auto releasing = releaseQuietly(engine);
        co_await std::move(releasing);
        if (_active == engine) {
            _active.reset();
        }
        std::rethrow_exception(failure);
    }
    co_return engine;
}

QCoro::Task<> RtcEngineGate::stop(std::shared_ptr<RtcEngine> engine) {
    auto running = _queue.run([this, engine = std::move(engine)] { return stopInTurn(engine); });
    co_await std::move(running);
}

QCoro::Task<> RtcEngineGate::stopInTurn(std::shared_ptr<RtcEngine> engine) {
    // An engine that a later start replaced was released by that start, so a late stop for it ends
    // here, as does a null one.
    if (!engine || _active != engine) {
        co_return;
    }
    auto releasing = releaseQuietly(engine);
    co_await std::move(releasing);
    if (_active == engine) {
        _active.reset();
    }
}

}  // namespace corvena::calls

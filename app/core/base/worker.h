#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvena {

namespace detail {
// What a worker hands back: its value or its failure. QFuture carries only
// QException failures, so every other kind travels here and is rethrown on
// the waiting side with its type and text intact.
template <typename R>
struct WorkerOutcome {
    std::optional<R> value;
    std::exception_ptr failure;
};
}  // namespace detail

// Runs `work` on a pool thread and resumes the caller with its result or its
// exception. The work gets only what it captured: nothing on the caller's
// side may be touched from it.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> onWorker(Work work) {
    using R = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<R>) {
        QFuture<std::exception_ptr> running = QtConcurrent::run([work = std::move(work)]() mutable {
            try {
                work();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        });
        const std::exception_ptr failure = co_await running;
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        // The outcome waits beside the future rather than in it: a future hands
        // out copies of its result, and results can be large (pages of rows).
        auto outcome = std::make_shared<detail::WorkerOutcome<R>>();
        QFuture<void> running = QtConcurrent::run([work = std::move(work), outcome]() mutable {
            try {
                outcome->value.emplace(work());
            } catch (...) {
                outcome->failure = std::current_exception();
            }
        });
        co_await running;
        if (outcome->failure) {
            std::rethrow_exception(outcome->failure);
        }
        co_return std::move(*outcome->value);
    }
}

}  // namespace corvena

#pragma once

#include <qcoro/qcorotask.h>

#include <concepts>
#include <coroutine>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvena {

namespace detail {
template <typename T>
struct IsQCoroTask : std::false_type {};
template <typename T>
struct IsQCoroTask<QCoro::Task<T>> : std::true_type {};

// The queue's turn-taking, shared with the jobs so a job outliving the
// queue stays safe.
class SerialQueueState {
public:
    bool busy = false;
    bool disposed = false;
    std::deque<std::coroutine_handle<>> waiting;

    // Hands the turn to the next waiting job, or frees the queue.
    void release();
    // Wakes every waiting job so it can fail: the queue is gone.
    void dispose();
};

// Holding one means it is this job's turn; letting go passes it on.
class SerialQueueTurn {
public:
    explicit SerialQueueTurn(std::shared_ptr<SerialQueueState> state) : _state(std::move(state)) {}
    SerialQueueTurn(SerialQueueTurn&& other) noexcept = default;
    SerialQueueTurn(const SerialQueueTurn&) = delete;
    SerialQueueTurn& operator=(const SerialQueueTurn&) = delete;
    SerialQueueTurn& operator=(SerialQueueTurn&&) = delete;
    ~SerialQueueTurn() {
        if (_state) {
            _state->release();
        }
    }

private:
    std::shared_ptr<SerialQueueState> _state;
};

class SerialQueueWait {
public:
    explicit SerialQueueWait(std::shared_ptr<SerialQueueState> state) : _state(std::move(state)) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> waiter) { _state->waiting.push_back(waiter); }
    // Throws StateException when the queue was destroyed meanwhile.
    SerialQueueTurn await_resume();

private:
    std::shared_ptr<SerialQueueState> _state;
};
}  // namespace detail

// A callable that starts one job and returns its QCoro::Task<T>.
template <typename Job>
concept SerialJob = std::invocable<Job&> && detail::IsQCoroTask<std::invoke_result_t<Job&>>::value;

// A chain of asynchronous jobs on one thread: each job starts only after
// the previous one has ended, in the order they were handed in. A job's
// failure reaches only its own caller; the next job runs all the same.
// A job handed in while the queue is idle starts at once; one that waited
// starts on a later turn of the event loop, so a long chain never deepens
// the stack. Destroying the queue fails the jobs still waiting with
// StateException; a running job runs to its end.
class SerialQueue {
public:
    SerialQueue() : _state(std::make_shared<detail::SerialQueueState>()) {}
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    ~SerialQueue() { _state->dispose(); }

    // `job` is a callable returning QCoro::Task<T>; it is kept alive until its
    // task has ended, so a lambda's captures stay valid throughout.
    template <SerialJob Job>
    std::invoke_result_t<Job&> run(Job job) {
        return runInTurn<std::invoke_result_t<Job&>>(_state, std::move(job));
    }

    // No job running and none waiting.
    bool isIdle() const { return !_state->busy; }

private:
    template <typename TaskType, typename Job>
    static TaskType runInTurn(std::shared_ptr<detail::SerialQueueState> state, Job job) {
        const detail::SerialQueueTurn turn = co_await detail::SerialQueueWait(state);
        co_return co_await job();
    }

    std::shared_ptr<detail::SerialQueueState> _state;
};

}  // namespace corvena

#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvena::api {

// A result that is decided once and awaited by any number of coroutines, each
// of which gets a copy of the value or the failure. Held through shared_ptr by
// whoever decides it and whoever waits, so neither outlives it.
template <typename T>
class AsyncResult {
public:
    bool isDecided() const { return _decided; }

    // The first decision wins; later ones are ignored. Waiters resume at once,
    // inside this call.
    void setValue(T value) {
        if (_decided) {
            return;
        }
        _value = std::move(value);
        release();
    }
    void setError(std::exception_ptr error) {
        if (_decided) {
            return;
        }
        _error = std::move(error);
        release();
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<AsyncResult> result) : _result(std::move(result)) {}
        bool await_ready() const noexcept { return _result->_decided; }
        void await_suspend(std::coroutine_handle<> waiter) { _result->_waiters.push_back(waiter); }
        T await_resume() const {
            if (_result->_error) {
                std::rethrow_exception(_result->_error);
            }
            return *_result->_value;
        }

    private:
        std::shared_ptr<AsyncResult> _result;
    };

    // auto waiting = AsyncResult<T>::wait(result); co_await waiting;
    // (kept in a named variable: GCC 12 may destroy temporaries of a co_await
    // expression twice)
    static Awaiter wait(std::shared_ptr<AsyncResult> result) { return Awaiter(std::move(result)); }

private:
    void release() {
        _decided = true;
        auto waiters = std::exchange(_waiters, {});
        for (auto waiter : waiters) {
            waiter.resume();
        }
    }

    bool _decided = false;
    std::optional<T> _value;
    std::exception_ptr _error;
    std::vector<std::coroutine_handle<>> _waiters;
};

}  // namespace corvena::api

#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvena::ui {

// What awaiting an owned task gives when its owner went away before it ended.
class OwnerGone : public std::exception {
public:
    const char* what() const noexcept override { return "its owner is gone"; }
};

template <typename T = void>
class OwnedTask;

namespace owned_detail {

// Shared by a frame, its task object, its awaiter and the waits it is suspended in,
// so that none of them has to outlive another.
struct State {
    QPointer<QObject> owner;
    std::coroutine_handle<> frame;  // empty once the frame has ended
    std::coroutine_handle<> continuation;
    std::uint64_t generation = 0;  // one number per suspension
    QMetaObject::Connection watch;
    bool finished = false;
    bool ownerWent = false;
    std::exception_ptr failure;

    bool ownerGone() const { return !owner; }
};

template <typename T>
struct ValueState : State {
    std::optional<T> value;
};

template <>
struct ValueState<void> : State {};

// Ends the frame without resuming it: its locals are destroyed, and whoever awaits
// it goes on with OwnerGone. Returns what should run next.
std::coroutine_handle<> endFrame(const std::shared_ptr<State>& state);

// A handle that, when resumed, resumes the frame of that suspension if its owner is
// still there and ends it otherwise. Also ends the frame soon after the owner's end,
// for a wait that would never come back.
std::coroutine_handle<> resumerFor(const std::shared_ptr<State>& state);

// Forgets a resumer that was never handed out (a wait that did not suspend).
void dropResumer(std::coroutine_handle<> resumer, const std::shared_ptr<State>& state);

template <typename A>
concept MemberCoAwait = requires(A&& a) {
    std::forward<A>(a).operator co_await();
};
template <typename A>
concept FreeCoAwait = requires(A&& a) {
    operator co_await(std::forward<A>(a));
};
template <typename A>
concept QCoroAwaitable = requires {
    typename QCoro::detail::awaiter_type<std::remove_cvref_t<A>>::type;
};

template <typename A>
decltype(auto) awaiterOf(A&& awaitable) {
    if constexpr (MemberCoAwait<A>) {
        return std::forward<A>(awaitable).operator co_await();
    } else if constexpr (FreeCoAwait<A>) {
        return operator co_await(std::forward<A>(awaitable));
    } else if constexpr (QCoroAwaitable<A>) {
        return QCoro::detail::awaiter_type_t<std::remove_cvref_t<A>>{awaitable};
    } else {
        return std::forward<A>(awaitable);
    }
}

// Every wait of an owned frame: it starts only while the owner is there, and the
// frame goes on after it only while the owner is still there.
template <typename Inner>
class Guarded {
public:
    Guarded(Inner&& inner, std::shared_ptr<State> state)
        : _inner(std::forward<Inner>(inner)), _state(std::move(state)) {}

    bool await_ready() { return !_state->ownerGone() && _inner.await_ready(); }

    std::coroutine_handle<> await_suspend(std::coroutine_handle<> frame) {
        if (_state->ownerGone()) {
            const std::shared_ptr<State> state = _state;
            return endFrame(state);
        }
        const std::coroutine_handle<> resumer = resumerFor(_state);
        using Result = decltype(_inner.await_suspend(resumer));
        try {
            if constexpr (std::is_void_v<Result>) {
                _inner.await_suspend(resumer);
                return std::noop_coroutine();
            } else if constexpr (std::is_same_v<Result, bool>) {
                if (_inner.await_suspend(resumer)) {
                    return std::noop_coroutine();
                }
                dropResumer(resumer, _state);
                return frame;
            } else {
                return _inner.await_suspend(resumer);
            }
        } catch (...) {
            dropResumer(resumer, _state);
            throw;
        }
    }

    decltype(auto) await_resume() { return _inner.await_resume(); }

private:
    Inner _inner;
    std::shared_ptr<State> _state;
};

template <typename A>
auto guarded(A&& awaitable, std::shared_ptr<State> state) {
    using Inner = decltype(awaiterOf(std::forward<A>(awaitable)));
    return Guarded<Inner>(awaiterOf(std::forward<A>(awaitable)), std::move(state));
}

// Asked through pointers, which a lambda's closure (incomplete within its own body,
// where the promise of its coroutine is made) can be asked about too.
template <typename T>
concept QObjectType = std::is_convertible_v<std::remove_cvref_t<T>*, QObject*>;

template <typename T>
struct IsQPointer : std::false_type {};
template <typename T>
struct IsQPointer<QPointer<T>> : std::true_type {};

template <typename T>
class Promise;

template <typename T>
class PromiseBase {
public:
    // A member coroutine belongs to its object.
    template <typename Owner, typename... Args>
    requires QObjectType<Owner>
    explicit PromiseBase(Owner& owner, Args&...) : PromiseBase(ownerOf(&owner)) {}
    // A free coroutine, or a lambda's, belongs to the object of its first guard.
    template <typename Owner, typename... Args>
    explicit PromiseBase(QPointer<Owner>& owner, Args&...) : PromiseBase(ownerOf(owner.data())) {}
    template <typename Closure, typename Owner, typename... Args>
    requires(!QObjectType<Closure> && !IsQPointer<std::remove_cvref_t<Closure>>::value) explicit PromiseBase(
        Closure&, QPointer<Owner>& owner, Args&...)
        : PromiseBase(ownerOf(owner.data())) {}

    std::suspend_never initial_suspend() const noexcept { return {}; }

    auto final_suspend() const noexcept {
        struct Final {
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> frame) noexcept {
                // The state outlives the frame; copied before the frame goes.
                const std::shared_ptr<State> state = _state;
                state->frame = {};
                state->finished = true;
                const std::coroutine_handle<> next = std::exchange(state->continuation, {});
                frame.destroy();
                return next ? next : std::noop_coroutine();
            }
            void await_resume() const noexcept {}
            std::shared_ptr<State> _state;
        };
        return Final{_state};
    }

    void unhandled_exception() { _state->failure = std::current_exception(); }

    template <typename A>
    auto await_transform(A&& awaitable) {
        return guarded(std::forward<A>(awaitable), _state);
    }

    OwnedTask<T> get_return_object();

protected:
    static QObject* ownerOf(const QObject* owner) { return const_cast<QObject*>(owner); }

    explicit PromiseBase(QObject* owner) : _state(std::make_shared<ValueState<T>>()) {
        _state->owner = owner;
    }

    std::shared_ptr<ValueState<T>> _state;
};

template <typename T>
class Promise : public PromiseBase<T> {
public:
    using PromiseBase<T>::PromiseBase;

    template <typename U>
    requires std::constructible_from<T, U&&>
    void return_value(U&& value) { this->_state->value.emplace(std::forward<U>(value)); }
};

template <>
class Promise<void> : public PromiseBase<void> {
public:
    using PromiseBase<void>::PromiseBase;

    void return_void() {}
};

}  // namespace owned_detail

// A coroutine that belongs to a QObject: the object of a member coroutine, or the
// object the first QPointer parameter guards. Once the owner is gone the coroutine
// ends at its next wait instead of going on, or soon after the owner's end if it
// is waiting then: its locals are destroyed (so that what they hold is let go, and
// a reply object in one can answer for a question still open), no line after the
// wait runs, and whoever awaits it gets OwnerGone. It starts at once, like a
// QCoro::Task, and runs on when its task object is dropped.
template <typename T>
class OwnedTask {
public:
    using promise_type = owned_detail::Promise<T>;
    using value_type = T;

    // An empty task, ready at once, like a default QCoro::Task.
    OwnedTask() = default;
    OwnedTask(OwnedTask&&) noexcept = default;
    OwnedTask& operator=(OwnedTask&&) noexcept = default;
    OwnedTask(const OwnedTask&) = delete;
    OwnedTask& operator=(const OwnedTask&) = delete;
    ~OwnedTask() = default;

    bool isReady() const { return !_state || _state->finished; }

    auto operator co_await() const noexcept {
        struct Awaiter {
            bool await_ready() const noexcept { return !_state || _state->finished; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { _state->continuation = waiter; }
            T await_resume() const {
                if (!_state) {
                    if constexpr (std::is_void_v<T>) {
                        return;
                    } else {
                        throw OwnerGone();
                    }
                }
                _state->continuation = {};
                if (_state->ownerWent) {
                    throw OwnerGone();
                }
                if (_state->failure) {
                    std::rethrow_exception(_state->failure);
                }
                if constexpr (!std::is_void_v<T>) {
                    return std::move(*_state->value);
                }
            }
            std::shared_ptr<owned_detail::ValueState<T>> _state;
        };
        return Awaiter{_state};
    }

    // For the places that hold a QCoro::Task (an opener's std::function, a stored wait).
    operator QCoro::Task<T>() && { return toTask(std::move(*this)); }

private:
    friend class owned_detail::PromiseBase<T>;
    explicit OwnedTask(std::shared_ptr<owned_detail::ValueState<T>> state) : _state(std::move(state)) {}

    static QCoro::Task<T> toTask(OwnedTask task) { co_return co_await task; }

    std::shared_ptr<owned_detail::ValueState<T>> _state;
};

// Runs the task without waiting for it, like detachQuietly: its failure is logged
// with `what`; its end with its owner is not a failure.
void detachQuietly(QObject* context, OwnedTask<void> task, const char* what);

// A step handed to an owned coroutine (a runner that sets busy, reports failures and
// so on around it). It is given its owner's guard as its first argument, which makes
// its own coroutine belong to that owner: a lambda
// `[captures](QPointer<Page> self, ...) -> OwnedTask<T> { ... }`.
template <typename Owner, typename T = void, typename... Args>
using OwnedStep = std::function<OwnedTask<T>(QPointer<Owner>, Args...)>;

namespace owned_detail {

template <typename Result>
struct StepValue {
    static_assert(sizeof(Result) == 0, "a step run for an owner returns OwnedTask, so that it ends with it");
};
template <typename T>
struct StepValue<OwnedTask<T>> {
    using type = T;
};

}  // namespace owned_detail

// Runs `step` for `owner` and gives what it gives. The step's closure (its captures)
// lives in this frame, which waits for the step's coroutine, and both belong to the
// same owner: while it is there the closure outlives the step, and once it is gone
// both end at their next wait, neither touching the other or the owner again.
template <typename Owner, typename Step, typename... Args>
auto runStep(QPointer<Owner> owner, Step step, Args... args) -> OwnedTask<
    typename owned_detail::StepValue<std::invoke_result_t<Step&, QPointer<Owner>, Args&...>>::type> {
    auto running = step(owner, args...);
    co_return co_await std::move(running);
}

template <typename T>
OwnedTask<T> owned_detail::PromiseBase<T>::get_return_object() {
    _state->frame = std::coroutine_handle<Promise<T>>::from_promise(static_cast<Promise<T>&>(*this));
    return OwnedTask<T>(_state);
}

}  // namespace corvena::ui

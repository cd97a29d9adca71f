#include "ui/kit/owned_task.h"

#include <QCoreApplication>
#include <QDebug>

namespace corvena::ui::owned_detail {
namespace {

// The frame's stand-in while it waits: what it waits for resumes this, never the frame.
struct Resumer {
    struct promise_type {
        Resumer get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

bool current(const State& state, std::uint64_t generation) {
    return state.frame && state.generation == generation;
}

void resumeOrEnd(const std::shared_ptr<State>& state) {
    QObject::disconnect(state->watch);
    if (state->ownerGone()) {
        endFrame(state).resume();
    } else {
        state->frame.resume();
    }
}

Resumer resumer(std::shared_ptr<State> state, std::uint64_t generation) {
    if (current(*state, generation)) {
        resumeOrEnd(state);
    }
    co_return;
}

}  // namespace

std::coroutine_handle<> endFrame(const std::shared_ptr<State>& state) {
    // This copy keeps the state alive even if destroying the frame releases the reference passed
    // in.
    const std::shared_ptr<State> keep = state;
    QObject::disconnect(keep->watch);
    // Emptied before the destruction, so a second call made while the locals are destroyed finds
    // no frame and does nothing.
    const std::coroutine_handle<> frame = std::exchange(keep->frame, {});
    if (!frame) {
        return std::noop_coroutine();
    }
    ++keep->generation;
    keep->ownerWent = true;
    keep->finished = true;
    const std::coroutine_handle<> next = std::exchange(keep->continuation, {});
    // The locals are gone before the awaiting coroutine runs and receives OwnerGone.
    frame.destroy();
    return next ? next : std::noop_coroutine();
}

std::coroutine_handle<> resumerFor(const std::shared_ptr<State>& state) {
    // If suspension 1 is over and the frame now waits in suspension 2, a late call carrying 1
    // fails the check in `current`.
    const std::uint64_t generation = ++state->generation;
    const Resumer made = resumer(state, generation);
    QObject::disconnect(state->watch);
    state->watch = QObject::connect(state->owner.data(), &QObject::destroyed, [state, generation] {
        // A wait that would never come back (a signal of the owner, a question it
        // held) ends the frame from the event loop, not inside the owner's destructor.
        auto end = [state, generation] {
            if (current(*state, generation)) {
                endFrame(state).resume();
            }
        };
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(application, end, Qt::QueuedConnection);
        } else {
            end();
        }
    });
    return made.handle;
}

void dropResumer(std::coroutine_handle<> resumer, const std::shared_ptr<State>& state) {
    QObject::disconnect(state->watch);
    resumer.destroy();
}

}  // namespace corvena::ui::owned_detail

namespace corvena::ui {
namespace {

QCoro::Task<void> quietly(OwnedTask<void> task, const char* what) {
    // OwnerGone is itself a std::exception, so its handler has to come first or an owner's end
    // would be logged as a failure. `what` is kept as a bare pointer across the wait and must stay
    // valid until the task ends.
    try {
        co_await task;
    } catch (const OwnerGone&) {
    } catch (const std::exception& failure) {
        qDebug().noquote() << "Corvena:" << what << "failed:" << failure.what();
    }
}

}  // namespace

void detachQuietly(QObject* context, OwnedTask<void> task, const char* what) {
    QCoro::connect(quietly(std::move(task), what), context, [] {});
}

}  // namespace corvena::ui

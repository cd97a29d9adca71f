#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <concepts>
#include <exception>
#include <optional>
#include <type_traits>

namespace corvena::testing {

// Gives calls queued on a local link and their answers their turns, so that
// no coroutine is left waiting for the host when a test ends.
inline void settleQueuedCalls() {
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
    }
}

// QCoro::waitFor never returns when the task fails; this settles the task
// first and rethrows its failure here.
template <typename T>
T waitForTask(QCoro::Task<T> task) {
    struct Settled {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
    };
    auto settle = [](QCoro::Task<T> inner) -> QCoro::Task<Settled> {
        Settled settled;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await inner;
            } else {
                settled.value = co_await inner;
            }
        } catch (...) {
            settled.error = std::current_exception();
        }
        co_return settled;
    };
    Settled settled = QCoro::waitFor(settle(std::move(task)));
    if (settled.error) {
        std::rethrow_exception(settled.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*settled.value);
    }
}

// Another task type that hands itself over as a QCoro::Task (a screen's owned task).
template <typename Task>
concept HandsOverAsTask = !std::same_as<Task, QCoro::Task<typename Task::value_type>> &&
                          std::convertible_to<Task&&, QCoro::Task<typename Task::value_type>>;

template <HandsOverAsTask Task>
typename Task::value_type waitForTask(Task task) {
    return waitForTask(QCoro::Task<typename Task::value_type>(std::move(task)));
}

}  // namespace corvena::testing

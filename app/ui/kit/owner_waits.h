#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QObject>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/api/async_result.h"

namespace corvena::ui {

// The answer a question gives when the coroutine that asked it ends before the
// user answered (its page closed while the question was open). Made before the
// question is asked; settled once the user's answer has been handled.
class FallbackAnswer {
public:
    explicit FallbackAnswer(std::function<void()> answer) : _answer(std::move(answer)) {}
    ~FallbackAnswer() {
        if (_answer) {
            _answer();
        }
    }
    FallbackAnswer(const FallbackAnswer&) = delete;
    FallbackAnswer& operator=(const FallbackAnswer&) = delete;

    void settle() { _answer = nullptr; }

private:
    std::function<void()> _answer;
};

namespace owned_detail {

template <typename Value, bool withValue, typename Sender, typename Signal>
QCoro::Task<Value> signalOrEnd(Sender* sender, Signal signal) {
    const auto decided = std::make_shared<api::AsyncResult<Value>>();
    QMetaObject::Connection fired;
    if constexpr (withValue) {
        fired = QObject::connect(
            sender, signal, sender, [decided](const Value& value) { decided->setValue(value); },
            Qt::QueuedConnection);
    } else {
        fired = QObject::connect(
            sender, signal, sender, [decided] { decided->setValue(true); }, Qt::QueuedConnection);
    }
    // After the object's end, from the event loop: the waiter then ends outside its destructor.
    const QMetaObject::Connection ended = QObject::connect(sender, &QObject::destroyed, [decided] {
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application, [decided] { decided->setValue(Value{}); }, Qt::QueuedConnection);
        } else {
            decided->setValue(Value{});
        }
    });
    auto waiting = api::AsyncResult<Value>::wait(decided);
    Value value = co_await waiting;
    QObject::disconnect(fired);
    QObject::disconnect(ended);
    co_return value;
}

template <typename Arguments>
struct FirstArgument {
    static constexpr bool present = false;
    using type = bool;
};
template <typename Head, typename... Tail>
struct FirstArgument<QtPrivate::List<Head, Tail...>> {
    static constexpr bool present = true;
    using type = std::remove_cvref_t<Head>;
};

}  // namespace owned_detail

// The answer to a question that its asker holds and answers (by the user, by a newer
// question, or as "no answer" when the asker goes), as a task for an interface that
// hands out tasks. Nothing of the asker waits in it.
template <typename T>
QCoro::Task<T> answerOf(std::shared_ptr<api::AsyncResult<T>> question) {
    auto waiting = api::AsyncResult<T>::wait(std::move(question));
    co_return co_await waiting;
}

// One emission of a signal of the object itself, like qCoro(object, signal) (its first
// value, if it has one), which also comes back (with an empty value) when the object
// goes, so that a coroutine waiting for it is never left suspended.
template <typename Sender, typename Signal>
requires std::is_member_function_pointer_v<Signal>
auto ownSignal(Sender* sender, Signal signal) {
    using First = owned_detail::FirstArgument<typename QtPrivate::FunctionPointer<Signal>::Arguments>;
    return owned_detail::signalOrEnd<typename First::type, First::present>(sender, signal);
}

}  // namespace corvena::ui

/*
 * Holds a one-time yes-or-no answer that coroutines can await: wait keeps the shared decision
 * alive in its own frame until complete emits the value.
 */
#include "core/session/guard_decision.h"

#include <qcoro/qcorosignal.h>

namespace corvena::session {

void GuardDecision::complete(bool value) {
    if (_value) {
        return;
    }
    _value = value;
    emit completed(value);
}

QCoro::Task<bool> GuardDecision::wait(std::shared_ptr<GuardDecision> decision) {
    if (decision->_value) {
        co_return *decision->_value;
    }
    co_return co_await qCoro(decision.get(), &GuardDecision::completed);
}

}  // namespace corvena::session

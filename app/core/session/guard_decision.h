#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <memory>
#include <optional>

namespace corvena::session {

// The user's answer in the pending-deletion view: true to go on with the
// account, false to leave it. Completed once; later completions do nothing.
class GuardDecision : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool isCompleted() const { return _value.has_value(); }
    void complete(bool value);

    // Waits for the answer (at once when it is known).
    static QCoro::Task<bool> wait(std::shared_ptr<GuardDecision> decision);

signals:
    void completed(bool value);

private:
    std::optional<bool> _value;
};

}  // namespace corvena::session

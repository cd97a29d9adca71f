#pragma once

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <QObject>

namespace corvena::testing {

// A one-shot latch: jobs wait on it, the test opens it.
class Gate : public QObject {
    Q_OBJECT
public:
    QCoro::Task<> wait() {
        if (!_open) {
            co_await qCoro(this, &Gate::opened);
        }
    }
    void open() {
        _open = true;
        emit opened();
    }

signals:
    void opened();

private:
    bool _open = false;
};

}  // namespace corvena::testing

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "core/payments/json_text.h"
#include "platform/app_lifecycle.h"
#include "ui/kit/owned_task.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

class AppNotice;

// The controller of MembershipOrdersPage.qml: every membership order of the account, 20
// at a time by the server's cursor, without repeated ids; opening a row runs the open
// action (the membership page's details sheet) and reads the row afresh afterwards.
class MembershipOrdersState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the membership page")
    Q_PROPERTY(QObject* orders READ orders CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    using OpenAction = std::function<QCoro::Task<void>(payments::Json order)>;
    MembershipOrdersState(std::shared_ptr<api::RuvexApiClient> client, OpenAction open, AppNotice* notice,
                          QObject* parent = nullptr);
    ~MembershipOrdersState() override;

    MapRowsModel* orders() { return &_rows; }
    bool loading() const { return _loading; }
    bool opening() const { return _opening; }
    QString errorText() const { return _error; }
    bool hasMore() const { return _nextCursor.has_value() && _error.isEmpty(); }
    bool empty() const { return _orders.empty() && !_loading && _error.isEmpty(); }
    const std::vector<payments::Json>& orderList() const { return _orders; }

    void setLifecycleState(AppLifecycle::State state);
    void followLifecycle(AppLifecycle& lifecycle);

    Q_INVOKABLE void reload() { fetchLater(true); }
    Q_INVOKABLE void loadMore() { fetchLater(false); }
    // "重试": from the start without rows, else the page after them.
    Q_INVOKABLE void retry() { fetchLater(_orders.empty()); }
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> fetch(bool reset);
    OwnedTask<void> openTask(int row);

signals:
    void changed();
    void closeRequested();

private:
    void fetchLater(bool reset);
    void showRows();

    std::shared_ptr<api::RuvexApiClient> _client;
    OpenAction _open;
    QPointer<AppNotice> _notice;
    std::vector<payments::Json> _orders;
    std::optional<QString> _nextCursor;
    QString _error;
    bool _loading = false;
    bool _opening = false;
    MapRowsModel _rows;
    QMetaObject::Connection _lifecycle;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <memory>
#include <optional>
#include <set>

#include "core/payments/json_text.h"
#include "ui/kit/owned_task.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// The controller of AdvertisingLedgerPage.qml: the advertiser wallet's ledger,
// page after page. A page whose next cursor was used before is refused (the
// server would send the same pages round again) and rows already held are
// not added twice.
class AdvertisingLedgerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the advertising routes")
    Q_PROPERTY(QObject* entries READ entries CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)

public:
    explicit AdvertisingLedgerState(std::shared_ptr<api::RuvexApiClient> client, QObject* parent = nullptr);
    ~AdvertisingLedgerState() override;

    MapRowsModel* entries() { return &_rows; }
    bool loading() const { return _loading; }
    QString errorText() const { return _error; }
    bool empty() const { return _items.empty() && !_loading && _error.isEmpty(); }
    bool hasMore() const { return _nextCursor.has_value() && _error.isEmpty(); }
    const std::optional<QString>& nextCursor() const { return _nextCursor; }

    Q_INVOKABLE void loadMore() { start(false); }
    Q_INVOKABLE void pullRefresh() { start(true); }
    Q_INVOKABLE void retry() { start(_items.empty()); }
    Q_INVOKABLE void leave() { emit closeRequested(); }

    OwnedTask<void> fetch(bool startOver);

signals:
    void changed();
    void closeRequested();

private:
    void start(bool startOver);
    void show();

    std::shared_ptr<api::RuvexApiClient> _client;
    std::vector<payments::Json> _items;
    std::set<std::string> _ids;
    std::set<QString> _usedCursors;
    std::optional<QString> _nextCursor;
    QString _error;
    bool _loading = false;
    bool _closing = false;
    MapRowsModel _rows;
};

}  // namespace corvena::ui

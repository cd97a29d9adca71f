#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

#include "core/api/records/olm_wire_records.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository::server {
class ApiSocialRepository;
}

namespace corvena::ui {

class AppNotice;

struct E2eeDeviceRow {
    QString key;  // the device id
    QString platform;
    QString subtitle;
    QString icon;
    bool current = false;
    bool operator==(const E2eeDeviceRow&) const = default;
};

class E2eeDevicesModel : public KeyedRowsModel<E2eeDeviceRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page")
public:
    enum Role { DeviceIdRole = Qt::UserRole + 1, PlatformRole, SubtitleRole, IconRole, CurrentRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The account's end-to-end encryption devices: this device first, revoking
// another one and resetting this one's identity. A load answered after a
// newer one started is dropped.
class E2eeDevicesPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the account's repository")
    Q_PROPERTY(corvena::ui::E2eeDevicesModel* devices READ devices CONSTANT)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    static constexpr const char* kLoadFailed = "设备列表读取失败";
    static constexpr const char* kRevokeFailed = "撤销失败，请稍后重试";

    E2eeDevicesPageState(repository::server::ApiSocialRepository* repository, AppNotice* notices,
                         QObject* parent = nullptr);

    E2eeDevicesModel* devices() { return &_model; }
    bool loaded() const { return _loaded; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }

    // The current device first, then by last activity, latest first; the
    // server's order when the current device is not known.
    static std::vector<api::OlmDeviceBundle> ordered(std::vector<api::OlmDeviceBundle> devices,
                                                     const std::optional<QString>& currentId);
    static QString iconFor(const QString& platform);
    // Local "yyyy-MM-dd HH:mm".
    static QString date(const IsoTime& time);

    Q_INVOKABLE void reload();
    Q_INVOKABLE QString confirmTitle(int row) const;
    Q_INVOKABLE QString confirmText(int row) const;
    Q_INVOKABLE QString confirmAction(int row) const;
    // After the confirmation.
    Q_INVOKABLE void revokeAt(int row);
    OwnedTask<void> load();
    OwnedTask<void> revoke(int row);

signals:
    void changed();

private:
    void show(const QString& text);
    const E2eeDeviceRow* rowAt(int row) const;

    QPointer<repository::server::ApiSocialRepository> _repository;
    QPointer<AppNotice> _notices;
    E2eeDevicesModel _model;
    bool _loaded = false;
    QString _error;
    bool _busy = false;
    int _generation = 0;
};

}  // namespace corvena::ui

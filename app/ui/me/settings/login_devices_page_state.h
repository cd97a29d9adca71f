#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/json_reader.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

class AppNotice;

// One signed-in place of the account as the page shows it.
struct LoginSessionRow {
    QString key;  // the session's id, or its place in the list without one
    QString id;
    QString title;
    QString detail;
    QString icon;
    bool current = false;
    bool revoking = false;
    bool operator==(const LoginSessionRow&) const = default;

    // The server's record, as shown; `index` keys a record without an id.
    static LoginSessionRow fromJson(const json::Json& session, int index);
};

class LoginSessionsModel : public KeyedRowsModel<LoginSessionRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page")
public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, DetailRole, IconRole, CurrentRole, RevokingRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The login devices page: the places the account is signed in, with
// signing out one other place or all others. A load answered after a newer
// one started is dropped.
class LoginDevicesPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the account's client")
    Q_PROPERTY(corvena::ui::LoginSessionsModel* sessions READ sessions CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool revoking READ revoking NOTIFY changed)
    Q_PROPERTY(bool revokingOthers READ revokingOthers NOTIFY changed)
    Q_PROPERTY(bool hasOthers READ hasOthers NOTIFY changed)

public:
    static constexpr const char* kLoadFailed = "无法读取登录设备";
    static constexpr const char* kRevokeFailed = "设备下线失败，请重试";
    static constexpr const char* kRevokeOthersFailed = "操作未完成，请重试";

    LoginDevicesPageState(std::shared_ptr<api::RuvexApiClient> client, AppNotice* notices,
                          QObject* parent = nullptr);

    LoginSessionsModel* sessions() { return &_model; }
    bool loading() const { return _loading; }
    QString error() const { return _error; }
    bool revoking() const { return _revoking.has_value(); }
    bool revokingOthers() const { return _revoking && _revoking->isEmpty(); }
    bool hasOthers() const;

    // Local month-day hour:minute of an ISO-8601 instant; "暂无记录" without one.
    static QString stamp(const QString& iso);
    static QString deviceTitle(const json::Json& session);
    static QString deviceIcon(const QString& platform);

    Q_INVOKABLE void reload();
    // The confirmation's text for a row.
    Q_INVOKABLE QString revokeQuestion(int row) const;
    // After the confirmation.
    Q_INVOKABLE void revokeAt(int row);
    Q_INVOKABLE void revokeAllOthers();
    OwnedTask<void> load();
    OwnedTask<void> revoke(int row);
    OwnedTask<void> revokeOthers();

signals:
    void changed();

private:
    void show(const QString& text);
    void markRevoking(std::optional<QString> id);

    std::shared_ptr<api::RuvexApiClient> _client;
    QPointer<AppNotice> _notices;
    LoginSessionsModel _model;
    std::vector<json::Json> _records;
    bool _loading = true;
    QString _error;
    // A session's id, or empty for all others.
    std::optional<QString> _revoking;
    int _generation = 0;
};

}  // namespace corvena::ui

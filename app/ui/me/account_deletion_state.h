#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <memory>

#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// The page that asks for the account's deletion with the current password.
// A pending answer reaches the app's root through the client's account hook,
// which then shows the pending-deletion view; the page itself only sends.
class AccountDeletionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the account's client")
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(bool acknowledged READ acknowledged WRITE setAcknowledged NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canRequest READ canRequest NOTIFY changed)

public:
    static constexpr const char* kRequestFailed = "提交失败，请检查网络后重试";

    explicit AccountDeletionState(std::shared_ptr<api::RuvexApiClient> client, QObject* parent = nullptr);

    QString password() const { return _password; }
    void setPassword(const QString& password);
    bool acknowledged() const { return _acknowledged; }
    void setAcknowledged(bool acknowledged);
    bool submitting() const { return _submitting; }
    QString error() const { return _error; }
    // Not submitting, the box ticked and some password typed (spaces count).
    bool canRequest() const { return !_submitting && _acknowledged && !_password.isEmpty(); }

    Q_INVOKABLE void requestDeletion();
    OwnedTask<void> request();

signals:
    void changed();
    // The page should take the keyboard focus away from the field.
    void unfocusRequested();

private:
    std::shared_ptr<api::RuvexApiClient> _client;
    QString _password;
    bool _acknowledged = false;
    bool _submitting = false;
    QString _error;
};

}  // namespace corvena::ui

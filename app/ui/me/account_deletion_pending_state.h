#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/base/json_reader.h"
#include "ui/kit/owned_task.h"

namespace corvena::api {
class RuvexApiClient;
}

namespace corvena::ui {

// The view shown instead of the whole app while the account's deletion is
// pending: withdraw it and go on, or sign out. Only its two actions end it.
class AccountDeletionPendingState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app's root")
    Q_PROPERTY(QString dueText READ dueText CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    static constexpr const char* kCancelFailed = "暂时无法取消注销，请检查网络后重试";
    static constexpr const char* kUnknownDue = "申请后的 72 小时";

    // `onCancelled` runs after the server withdrew the deletion; `onLeave`
    // when the user signs out.
    AccountDeletionPendingState(std::shared_ptr<api::RuvexApiClient> client, const json::Json& status,
                                std::function<QCoro::Task<void>()> onCancelled, std::function<void()> onLeave,
                                QObject* parent = nullptr);

    // "dueAt" in local time as "yyyy/MM/dd HH:mm", or the fixed 72 hours text.
    static QString dueTextOf(const json::Json& status);

    QString dueText() const { return _dueText; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }

    Q_INVOKABLE void cancelDeletion();
    Q_INVOKABLE void leave();
    OwnedTask<void> cancel();

signals:
    void changed();

private:
    std::shared_ptr<api::RuvexApiClient> _client;
    QString _dueText;
    std::function<QCoro::Task<void>()> _onCancelled;
    std::function<void()> _onLeave;
    QString _error;
    bool _busy = false;
};

}  // namespace corvena::ui

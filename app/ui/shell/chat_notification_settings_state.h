#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include "ui/kit/owned_task.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

// Muting of the account's chats: every chat of the repository with its
// state, read again whenever the repository notifies, and the switch that
// asks the repository (the server's push muting, then the chat's setting).
// A refusal shows a notice; the switch keeps showing the stored state.
class ChatNotificationSettingsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(QVariantList chats READ chats NOTIFY changed)

public:
    static constexpr const char* kSaveFailed = "通知设置保存失败";

    explicit ChatNotificationSettingsState(QObject* parent = nullptr);

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    // {id, name, muted} for every chat, in the repository's order.
    QVariantList chats() const;

    Q_INVOKABLE bool isMuted(const QString& chatId) const;
    // The switch: on means notifications are received.
    Q_INVOKABLE void setNotify(const QString& chatId, bool notify);
    OwnedTask<void> setMuted(QString chatId, bool muted);

signals:
    void shellChanged();
    void changed();

private:
    repository::SocialRepository* repository() const;

    QPointer<AppShellState> _shell;
};

}  // namespace corvena::ui

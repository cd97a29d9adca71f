#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>

#include "ui/kit/keyed_rows.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppShellState;

// The label of an unread badge: "" below 1, the count, or "99+" from 100 on.
QString notificationBadgeText(qint64 count);
// "通知助手", or "通知助手，120 条未读".
QString notificationAssistantLabel(qint64 count);

struct ServiceChatRow {
    QString key;  // the chat id
    QString preview;
    QString time;
    qint64 unread = 0;
    bool operator==(const ServiceChatRow&) const = default;
};

class ServiceChatsModel : public KeyedRowsModel<ServiceChatRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the service notifications page")

public:
    enum Role { ChatIdRole = Qt::UserRole + 1, PreviewRole, TimeRole, UnreadRole, BadgeRole };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// "服务通知": the notification assistant's chats of the repository, in the
// repository's order, following it while the page is open; a tap opens the
// chat in the shell.
class ServiceNotificationsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened from the chat list")
    Q_PROPERTY(corvena::ui::ServiceChatsModel* chats READ chats CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    explicit ServiceNotificationsState(AppShellState* shell, QObject* parent = nullptr);

    ServiceChatsModel* chats() const { return _chats; }
    bool empty() const { return _chats->rowCount() == 0; }

    Q_INVOKABLE void openChat(const QString& chatId);
    Q_INVOKABLE void leave() { emit closeRequested(); }

signals:
    void changed();
    void closeRequested();

private:
    void bind();
    void rebuild();

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _listening;
    ServiceChatsModel* _chats;
};

}  // namespace corvena::ui

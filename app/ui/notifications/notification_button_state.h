#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppShellState;

// The bell in the chat list's header: the server's unread counter of the
// current repository, asked once per repository, and the inbox, which it
// opens and stays disabled for until that route closes.
class NotificationButtonState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool badgeVisible READ badgeVisible NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)

public:
    explicit NotificationButtonState(QObject* parent = nullptr);

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);

    // Only the server-backed repository has an inbox.
    bool shown() const;
    std::optional<qint64> unread() const;
    bool badgeVisible() const { return unread().value_or(0) >= 1; }
    QString badgeText() const;
    QString tooltip() const;
    bool opening() const { return _opening; }

    Q_INVOKABLE void press();

signals:
    void shellChanged();
    void changed();

private:
    void bind();

    QPointer<AppShellState> _shell;
    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _scopeConnection;
    QMetaObject::Connection _repositoryConnection;
    bool _opening = false;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>

#include <QPointer>
#include <QQuickItem>

namespace corvena::ui {

class AppShellState;

// Tells the account's desktop notifications that a page shows a chat, so
// that a message of that chat only plays a sound while the page is really
// on screen in the window in front. Placed inside the chat's page.
class ChatViewer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)

public:
    explicit ChatViewer(QQuickItem* parent = nullptr);
    ~ChatViewer() override;

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    QString chatId() const { return _chatId; }
    void setChatId(const QString& chatId);

    // Visible in the window, allowed to report reads, and the window in front.
    bool seen() const;

signals:
    void shellChanged();
    void chatIdChanged();

private:
    void reregister();

    QPointer<AppShellState> _shell;
    QPointer<AppShellState> _registeredWith;
    QString _chatId;
};

}  // namespace corvena::ui

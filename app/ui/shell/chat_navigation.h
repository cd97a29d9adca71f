#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace corvena::ui {

// What the shell publishes to the screens below it: the chat of the last
// in-chat search request with the serial of those requests, and the two ways
// back into the shell. Pages pushed above the shell keep a pointer to it;
// without one they fall back to plain navigation.
class ChatNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("published by the shell")
    Q_PROPERTY(QString searchChatId READ searchChatId NOTIFY searchChanged)
    Q_PROPERTY(int searchRequest READ searchRequest NOTIFY searchChanged)

public:
    struct Actions {
        std::function<void(const QString& chatId)> searchChat;
        std::function<void()> goHome;
    };

    explicit ChatNavigation(Actions actions, QObject* parent = nullptr);

    QString searchChatId() const { return _searchChatId.value_or(QString()); }
    int searchRequest() const { return _searchRequest; }

    // Opens the chat in the chats section with its in-chat search requested.
    Q_INVOKABLE void searchChat(const QString& chatId);
    // The chats section with no chat open, every page above the shell closed.
    Q_INVOKABLE void goHome();

    // The shell's values; dependants hear only a real change.
    void publish(std::optional<QString> searchChatId, int searchRequest);

signals:
    void searchChanged();

private:
    Actions _actions;
    std::optional<QString> _searchChatId;
    int _searchRequest = 0;
};

}  // namespace corvena::ui

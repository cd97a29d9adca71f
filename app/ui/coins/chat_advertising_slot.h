#pragma once

#include <QtQml/qqmlregistration.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/kit/app_notice.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

// Which banner a chat shows above its composer: "group" in the chat of a
// group the user belongs to, "assistant" in a channel, none in any other chat.
// It follows the shell's repository, so a group joined or left, or another
// account, moves the banner in or out.
class ChatAdvertisingSlot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell WRITE setShell NOTIFY changed)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(QString placement READ placement NOTIFY changed)
    // "ad:" or "assistant-ad:" and the chat id; empty without a banner.
    Q_PROPERTY(QString key READ key NOTIFY changed)
    Q_PROPERTY(QObject* repository READ repository NOTIFY changed)
    Q_PROPERTY(corvena::ui::AppNotice* notices READ notices NOTIFY changed)

public:
    explicit ChatAdvertisingSlot(QObject* parent = nullptr);

    static QString placementFor(const repository::SocialRepository& repository, const QString& chatId);
    static QString keyFor(const QString& placement, const QString& chatId);

    AppShellState* shell() const { return _shell; }
    void setShell(AppShellState* shell);
    const QString& chatId() const { return _chatId; }
    void setChatId(const QString& chatId);
    const QString& placement() const { return _placement; }
    QString key() const { return keyFor(_placement, _chatId); }
    QObject* repository() const;
    AppNotice* notices() const { return _shell ? _shell->notices() : nullptr; }

signals:
    void changed();

private:
    void _refresh();

    QPointer<AppShellState> _shell;
    QString _chatId;
    QPointer<repository::SocialRepository> _repository;
    QMetaObject::Connection _repositoryChanged;
    QString _placement;
};

}  // namespace corvena::ui

#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "core/base/clock.h"
#include "core/session/saved_account.h"
#include "ui/kit/owned_task.h"
#include "ui/me/saved_account_avatar_state.h"

namespace corvena::repository {
class SocialRepository;
class SocialScope;
}  // namespace corvena::repository
namespace corvena::session {
class ConnectionScope;
}

namespace corvena::ui {

// The saved accounts in the vault's order, the active one marked. Each row
// keeps its avatar while the account's key, token, avatar and expiry stay.
class SavedAccountsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the accounts page")

public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        DisplayNameRole,
        CaptionRole,
        ActiveRole,
        ExpiredRole,
        AvatarRole,
    };

    static constexpr int kAvatarSize = 42;

    SavedAccountsModel(const session::ConnectionScope& connection, std::shared_ptr<const Clock> clock,
                       QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const session::SavedAccount* account(int row) const;
    // Reads the vault again.
    void rebuild();

private:
    struct Row {
        session::SavedAccount account;
        bool active = false;
        bool expired = false;
        SavedAccountAvatarState* avatar = nullptr;
    };
    // Removes, inserts and updates rows to match; a reorder resets.
    void applyRows(std::vector<Row> next);

    const session::ConnectionScope& _connection;
    std::shared_ptr<const Clock> _clock;
    std::vector<Row> _rows;
};

// The accounts saved on this device: switch to one, sign one out of this
// device, or add one. One action at a time; while it runs every control is
// off and the page cannot be left.
class AccountsPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the connection scope")
    Q_PROPERTY(corvena::ui::SavedAccountsModel* accounts READ accounts CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(QString addLabel READ addLabel NOTIFY changed)

public:
    static constexpr const char* kSwitchFailed =
        "暂时无法切换；若登录已失效，请重新添加账号。当前账号未改变。";
    static constexpr const char* kSignOutFailed = "退出未完成，请重试。";
    static constexpr const char* kAddFailed = "添加账号失败，请保留当前账号并重试。";

    AccountsPageState(const session::ConnectionScope& connection, repository::SocialScope* social,
                      std::shared_ptr<const Clock> clock = Clock::system(), QObject* parent = nullptr);

    SavedAccountsModel* accounts() const { return _model; }
    bool busy() const { return _busy; }
    QString error() const { return _error; }
    int count() const { return _model->rowCount(); }
    bool canAdd() const;
    QString addLabel() const;

    // The card of `row` was clicked: switches unless busy or already active.
    Q_INVOKABLE void select(int row);
    // The sign-out dialog's title for `row`.
    Q_INVOKABLE QString removalTitle(int row) const;
    // After the user agreed in the dialog.
    Q_INVOKABLE void signOut(int row);
    // Asks for the connection page; its answer comes back through
    // finishAdding or addingLeft.
    Q_INVOKABLE void add();

    OwnedTask<void> switchTo(session::SavedAccount account);
    QCoro::Task<void> remove(session::SavedAccount account);
    // The connection page signed in: the vault already holds the new account
    // as active.
    OwnedTask<void> finishAdding(std::unique_ptr<repository::SocialRepository> next);
    // The back button: closes the page unless an action runs.
    Q_INVOKABLE void leave();
    // The user left the connection page without signing in.
    Q_INVOKABLE void addingLeft();

signals:
    void changed();
    // The page should close (the navigator pops it).
    void closeRequested();
    // The connection page should be shown, with the connection scope's
    // preferences and client factory.
    void connectionPageRequested();

private:
    void setBusy(bool busy, bool clearError);
    bool inUse(const session::SavedAccount& account) const;

    const session::ConnectionScope& _connection;
    QPointer<repository::SocialScope> _social;
    SavedAccountsModel* _model;
    bool _busy = false;
    QString _error;
};

}  // namespace corvena::ui

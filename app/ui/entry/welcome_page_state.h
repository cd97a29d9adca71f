#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <memory>
#include <vector>

#include "core/session/saved_account.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialRepository;
}
namespace corvena::session {
class ConnectionScope;
class SessionVault;
}  // namespace corvena::session

namespace corvena::ui {

class EntryRoutes;

// The saved accounts as the welcome page lists them, in the vault's order.
class WelcomeAccountsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the welcome page")

public:
    enum Role { KeyRole = Qt::UserRole + 1, NameRole, HandleRole, BadgeRole };

    explicit WelcomeAccountsModel(session::SessionVault* vault, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The display name, or the handle when the name is blank.
    static QString nameOf(const session::SavedAccount& account);
    // The first character of the name in upper case, "?" for none.
    static QString badgeOf(const session::SavedAccount& account);

signals:
    void countChanged();

private:
    void reload();

    session::SessionVault* _vault;
    std::vector<session::SavedAccount> _accounts;
};

// What a signed-out user sees: the product, the saved accounts and the way
// to sign in. A sign-in's repository goes to the root, which then shows the
// shell.
class WelcomePageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root view")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(corvena::ui::WelcomeAccountsModel* accounts READ accounts CONSTANT)
    Q_PROPERTY(int accountCount READ accountCount NOTIFY changed)

public:
    static constexpr const char* kEnterFailed = "暂时无法进入账户，请稍后重试。";

    // Without a scope the page lists nothing and cannot sign in.
    WelcomePageState(const session::ConnectionScope* connection, EntryRoutes* routes,
                     QObject* parent = nullptr);
    ~WelcomePageState() override;

    bool busy() const { return _busy; }
    QString error() const { return _error; }
    WelcomeAccountsModel* accounts() const { return _accounts; }
    int accountCount() const { return _accounts->rowCount(); }

    // The sign-in button.
    Q_INVOKABLE void signIn() { _authenticate(false); }
    // A saved account's row: the saved-accounts page.
    Q_INVOKABLE void openAccounts();

    void _authenticate(bool registration);

signals:
    void changed();

private:
    OwnedTask<void> enter(std::unique_ptr<repository::SocialRepository> repository);
    void finish(const QString& error);

    const session::ConnectionScope* _connection;
    EntryRoutes* _routes;
    WelcomeAccountsModel* _accounts;
    bool _busy = false;
    QString _error;
};

}  // namespace corvena::ui

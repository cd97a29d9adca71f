/*
 * Backs the page a signed-out user sees: a list model mirroring the vault's accounts, and a state
 * object that runs one sign-in at a time. A sign-in sets busy, opens the connection page through
 * the routes and gets back a repository or null; a repository is passed on to the connection
 * scope, and both outcomes end in finish, which clears busy. Vault changes reload the model, whose
 * count signal the state forwards as its own change.
 */
#include "ui/entry/welcome_page_state.h"

#include <QPointer>

#include "core/base/text_length.h"
#include "core/repository/social_repository.h"
#include "core/session/connection_scope.h"
#include "core/session/session_vault.h"
#include "ui/entry/entry_routes.h"

namespace corvena::ui {

WelcomeAccountsModel::WelcomeAccountsModel(session::SessionVault* vault, QObject* parent)
    : QAbstractListModel(parent), _vault(vault) {
    // Without a vault there is nothing to listen to, and reload leaves the list empty.
    if (_vault != nullptr) {
        connect(_vault, &session::SessionVault::changed, this, &WelcomeAccountsModel::reload);
    }
    reload();
}

int WelcomeAccountsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(_accounts.size());
}

QVariant WelcomeAccountsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const session::SavedAccount& account = _accounts[static_cast<std::size_t>(index.row())];
    switch (role) {
        case KeyRole:
            return account.key();
        case NameRole:
            return nameOf(account);
        case HandleRole:
            return account.user().handle();
        case BadgeRole:
            return badgeOf(account);
        default:
            return {};
    }
}

// These are the names QML delegates use, so renaming one breaks the views bound to it.
QHash<int, QByteArray> WelcomeAccountsModel::roleNames() const {
    return {{KeyRole, "accountKey"}, {NameRole, "name"}, {HandleRole, "handle"}, {BadgeRole, "badge"}};
}

QString WelcomeAccountsModel::nameOf(const session::SavedAccount& account) {
    // Trimming only decides whether the name is blank: "   " gives the handle, while " Ann" is
    // returned with its space.
    const QString name = text::trimmed(account.user().displayName());
    return name.isEmpty() ? account.user().handle() : account.user().displayName();
}

QString WelcomeAccountsModel::badgeOf(const session::SavedAccount& account) {
    // Taking a whole grapheme keeps an emoji or accented letter in one piece: "ann" gives "A". The
    // "?" needs both a blank name and an empty handle.
    const QString first = text::leadingGraphemes(nameOf(account), 1);
    return first.isEmpty() ? QStringLiteral("?") : first.toUpper();
}

void WelcomeAccountsModel::reload() {
    // At most five rows: a reset is cheap and keeps the order exact.
    beginResetModel();
    _accounts = _vault != nullptr ? _vault->accounts() : std::vector<session::SavedAccount>{};
    endResetModel();
    // Emitted after the reset, so listeners read the new row count; it also fires when the number
    // of rows stayed the same.
    emit countChanged();
}

WelcomePageState::WelcomePageState(const session::ConnectionScope* connection, EntryRoutes* routes,
                                   QObject* parent)
    : QObject(parent),
      _connection(connection),
      _routes(routes),
      _accounts(new WelcomeAccountsModel(connection != nullptr ? &connection->vault() : nullptr, this)) {
    connect(_accounts, &WelcomeAccountsModel::countChanged, this, &WelcomePageState::changed);
}

WelcomePageState::~WelcomePageState() = default;

void WelcomePageState::openAccounts() {
    if (_routes != nullptr) {
        _routes->openAccounts();
    }
}

void WelcomePageState::_authenticate(bool registration) {
    // The busy check keeps a second press from opening another connection page while the first is
    // unanswered.
    if (_busy || _connection == nullptr || _routes == nullptr) {
        return;
    }
    _busy = true;
    _error.clear();
    emit changed();
    const QPointer<WelcomePageState> self(this);
    _routes->openConnection(registration, [self](std::unique_ptr<repository::SocialRepository> repository) {
        // The page can be destroyed while the sign-in is open; the repository then has no owner
        // left and is discarded.
        if (!self) {
            session::ConnectionScope::discard(std::move(repository));
            return;
        }
        // Null means the user left the connection page, which is no error, so the text stays
        // empty.
        if (!repository) {
            self->finish({});
            return;
        }
        QCoro::connect(self->enter(std::move(repository)), self.data(), [] {});
    });
}

OwnedTask<void> WelcomePageState::enter(std::unique_ptr<repository::SocialRepository> repository) {
    // Replacing the repository may take this page down, so members are touched after the wait only
    // through the guarded pointer.
    const QPointer<WelcomePageState> self(this);
    QString error;
    try {
        // A notice here is about the signed-out data left behind; the new account is in.
        co_await _connection->replaceRepository(std::move(repository));
    } catch (const std::exception&) {
        // The failure is kept in a local, so success and failure share the single finish call
        // below and busy is cleared either way.
        error = QString::fromUtf8(kEnterFailed);
    }
    if (self) {
        self->finish(error);
    }
}

void WelcomePageState::finish(const QString& error) {
    _busy = false;
    _error = error;
    emit changed();
}

}  // namespace corvena::ui

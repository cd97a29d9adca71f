/*
 * Lists the saved accounts and carries out switching, signing out and adding. The vault is the
 * source of the rows: its changed signal rebuilds the model, which compares new rows with old ones
 * and tells the view what differs. Switching and signing out are coroutines that set _busy before
 * their first await, which bars other actions until they end. Adding spans several calls: add asks
 * for the connection page and stays busy until addingLeft or finishAdding is called.
 */
#include "ui/me/accounts_page_state.h"

#include <QGuiApplication>

#include "core/api/api_client.h"
#include "core/api/api_origins.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/connection_scope.h"
#include "core/session/session_vault.h"

namespace corvena::ui {

using session::SavedAccount;
using session::SessionVault;

SavedAccountsModel::SavedAccountsModel(const session::ConnectionScope& connection,
                                       std::shared_ptr<const Clock> clock, QObject* parent)
    : QAbstractListModel(parent), _connection(connection), _clock(std::move(clock)) {
    rebuild();
}

int SavedAccountsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant SavedAccountsModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, for which account answers null, so the access to _rows below
    // stays in range.
    const SavedAccount* saved = account(index.row());
    if (!saved || !index.isValid()) {
        return {};
    }
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case UserIdRole:
            return saved->user().id();
        case Qt::DisplayRole:
        case DisplayNameRole:
            return saved->user().displayName();
        case CaptionRole:
            return u'@' + saved->user().handle() +
                   (row.expired ? QStringLiteral(" · 登录已过期") : QString());
        case ActiveRole:
            return row.active;
        case ExpiredRole:
            return row.expired;
        case AvatarRole:
            return QVariant::fromValue(static_cast<QObject*>(row.avatar));
        default:
            return {};
    }
}

QHash<int, QByteArray> SavedAccountsModel::roleNames() const {
    return {{UserIdRole, "userId"}, {DisplayNameRole, "displayName"}, {CaptionRole, "caption"},
            {ActiveRole, "active"}, {ExpiredRole, "expired"},         {AvatarRole, "avatar"}};
}

const SavedAccount* SavedAccountsModel::account(int row) const {
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    // Points into _rows, so it holds only until the next rebuild. Work that awaits must take a
    // copy, as switchTo and remove do through their parameter.
    return &_rows[static_cast<std::size_t>(row)].account;
}

void SavedAccountsModel::rebuild() {
    const SessionVault& vault = _connection.vault();
    const auto active = vault.active();
    // Read once, so every row is judged expired or not at the same moment.
    const QDateTime now = _clock->now();
    std::vector<Row> next;
    for (SavedAccount& saved : vault.accounts()) {
        Row row{saved, active && active->key() == saved.key(), saved.expired(now), nullptr};
        // An avatar lives on while nothing it was loaded from changed.
        for (Row& old : _rows) {
            if (old.avatar && old.account.key() == saved.key() && old.account.token() == saved.token() &&
                old.account.user().avatarUrl() == saved.user().avatarUrl() && old.expired == row.expired) {
                // Leaves null in the old row as the mark that its avatar moved on. applyRows
                // deletes whatever avatars the old rows still hold, so without the exchange it
                // would delete one in use.
                row.avatar = std::exchange(old.avatar, nullptr);
                break;
            }
        }
        if (!row.avatar) {
            row.avatar = new SavedAccountAvatarState(_connection, saved, now, kAvatarSize,
                                                     qGuiApp ? qGuiApp->devicePixelRatio() : 1.0, this);
        }
        next.push_back(std::move(row));
    }
    applyRows(std::move(next));
}

void SavedAccountsModel::applyRows(std::vector<Row> next) {
    const auto keyAt = [](const std::vector<Row>& rows, std::size_t i) { return rows[i].account.key(); };
    const auto holds = [](const std::vector<Row>& rows, const QString& key) {
        return std::any_of(rows.begin(), rows.end(), [&key](const Row& r) { return r.account.key() == key; });
    };
    // Rows that left the vault go one by one, so the view keeps the others.
    for (int i = rowCount() - 1; i >= 0; --i) {
        if (!holds(next, keyAt(_rows, static_cast<std::size_t>(i)))) {
            beginRemoveRows({}, i, i);
            if (SavedAccountAvatarState* gone = _rows[static_cast<std::size_t>(i)].avatar) {
                gone->deleteLater();
            }
            _rows.erase(_rows.begin() + i);
            endRemoveRows();
        }
    }
    // The surviving keys in their new order. If they stand as in _rows, inserts alone lead to the
    // new list: A, B to A, X, B passes. A, B, C to A, C, B does not, and the model is reset.
    std::vector<QString> keptOrder;
    for (const Row& row : next) {
        if (holds(_rows, row.account.key())) {
            keptOrder.push_back(row.account.key());
        }
    }
    bool sameOrder = keptOrder.size() == _rows.size();
    for (std::size_t i = 0; sameOrder && i < keptOrder.size(); ++i) {
        sameOrder = keptOrder[i] == keyAt(_rows, i);
    }
    if (!sameOrder) {
        beginResetModel();
        for (Row& old : _rows) {
            if (old.avatar) {
                old.avatar->deleteLater();
            }
        }
        _rows = std::move(next);
        endResetModel();
        return;
    }
    // With the order equal, a key that differs at i can only be a new row. For A, B to A, X, B: A
    // matches at 0, X is inserted at 1, and B, pushed to 2, matches there.
    for (std::size_t i = 0; i < next.size(); ++i) {
        const int at = static_cast<int>(i);
        if (i >= _rows.size() || keyAt(_rows, i) != keyAt(next, i)) {
            beginInsertRows({}, at, at);
            _rows.insert(_rows.begin() + at, std::move(next[i]));
            endInsertRows();
            continue;
        }
        Row& kept = _rows[i];
        // An avatar still here was not taken over: the row has a new one.
        const bool same = kept.avatar == nullptr && kept.account == next[i].account &&
                          kept.active == next[i].active && kept.expired == next[i].expired;
        if (kept.avatar) {
            // Deleted later, not at once, since the view may hold the pointer until dataChanged
            // below reaches it.
            kept.avatar->deleteLater();
        }
        // Needed even when nothing changed: the avatar was moved into next[i], and the kept row
        // holds null until it is replaced.
        kept = std::move(next[i]);
        if (!same) {
            emit dataChanged(index(at), index(at));
        }
    }
}

AccountsPageState::AccountsPageState(const session::ConnectionScope& connection,
                                     repository::SocialScope* social, std::shared_ptr<const Clock> clock,
                                     QObject* parent)
    : QObject(parent),
      _connection(connection),
      _social(social),
      _model(new SavedAccountsModel(connection, std::move(clock), this)) {
    connect(&_connection.vault(), &SessionVault::changed, this, [this] {
        // Rebuilt before changed is emitted, so listeners find the new rows.
        _model->rebuild();
        emit changed();
    });
}

bool AccountsPageState::canAdd() const {
    return !_busy && count() < SessionVault::kMaxAccounts;
}

QString AccountsPageState::addLabel() const {
    return QStringLiteral("添加账号（%1/%2）").arg(count()).arg(SessionVault::kMaxAccounts);
}

// An action passes clearError as false when it ends, so that an error it has just set survives and
// is announced together with the end of the busy state.
void AccountsPageState::setBusy(bool busy, bool clearError) {
    _busy = busy;
    if (clearError) {
        _error.clear();
    }
    emit changed();
}

void AccountsPageState::select(int row) {
    const SavedAccount* saved = _model->account(row);
    // The active account is skipped, as there is nothing to switch to.
    if (!saved || _busy || _model->data(_model->index(row), SavedAccountsModel::ActiveRole).toBool()) {
        return;
    }
    // The account is copied into the coroutine here; a rebuild during the switch may free the row
    // it came from.
    QCoro::connect(switchTo(*saved), this, [] {});
}

QString AccountsPageState::removalTitle(int row) const {
    const SavedAccount* saved = _model->account(row);
    return saved ? QStringLiteral("退出 @") + saved->user().handle() + QStringLiteral("？") : QString();
}

void AccountsPageState::signOut(int row) {
    const SavedAccount* saved = _model->account(row);
    if (!saved || _busy) {
        return;
    }
    QCoro::connect(remove(*saved), this, [] {});
}

void AccountsPageState::add() {
    if (_busy) {
        return;
    }
    setBusy(true, true);
    emit connectionPageRequested();
}

void AccountsPageState::addingLeft() {
    setBusy(false, false);
}

OwnedTask<void> AccountsPageState::switchTo(SavedAccount account) {
    if (_busy) {
        co_return;
    }
    const QPointer<AccountsPageState> self(this);
    setBusy(true, true);
    bool switched = false;
    try {
        co_await _connection.switchAccount(account);
        switched = true;
    } catch (const std::exception&) {
        if (self) {
            _error = QString::fromUtf8(kSwitchFailed);
        }
    }
    // The page may be gone after the await; from here on its members are used again.
    if (!self) {
        co_return;
    }
    setBusy(false, false);
    if (switched) {
        // Emitted last, after which nothing of this object is used, so a listener may drop the
        // page at once.
        emit closeRequested();
    }
}

bool AccountsPageState::inUse(const SavedAccount& account) const {
    // The cast gives null for no repository as well as for one of another kind, and then no saved
    // account counts as in use.
    const auto* current = dynamic_cast<const repository::server::ApiSocialRepository*>(
        repository::SocialScope::maybeRead(_social));
    if (!current || current->user().id() != account.user().id()) {
        return false;
    }
    // The user id alone is not enough, since two servers may use the same one. The saved origin is
    // first brought into the storage form that the repository reports.
    return current->storageOrigin() ==
           api::apiStorageOrigin(QUrl(account.origin()), current->client()->config());
}

// A sign-out runs on after its owner: the vault forgets the account even if the page closed.
QCoro::Task<void> AccountsPageState::remove(SavedAccount account) {
    if (_busy) {
        co_return;
    }
    const QPointer<AccountsPageState> self(this);
    // Taken before the first await, so the later steps reach the connection without going through
    // this object.
    const session::ConnectionScope& connection = _connection;  // outlives the page
    setBusy(true, false);
    bool close = false;
    try {
        if (inUse(account)) {
            // The root forgets the account, ends its server session and signs out.
            co_await connection.replaceRepository(nullptr);
            close = true;
        } else {
            std::shared_ptr<api::RuvexApiClient> client;
            // A try of its own: if the client cannot be made or the logout fails, the account is
            // still removed from the vault below.
            try {
                client = connection.createApiClient(account.origin(), account.token());
                co_await client->logout();
            } catch (const std::exception&) {
                // Best effort: the token expires on the server by itself.
            }
            // Null when createApiClient itself threw.
            if (client) {
                client->close();
            }
            co_await connection.vault().remove(account.key());
        }
    } catch (const std::exception&) {
        if (self) {
            _error = QString::fromUtf8(kSignOutFailed);
        }
    }
    if (!self) {
        co_return;
    }
    setBusy(false, false);
    if (close) {
        emit closeRequested();
    }
}

// Has no check of _busy, because add has set it already and this call is what ends it. A null
// repository means that nothing was added: the page becomes usable again and stays open.
OwnedTask<void> AccountsPageState::finishAdding(std::unique_ptr<repository::SocialRepository> next) {
    const QPointer<AccountsPageState> self(this);
    if (!next) {
        setBusy(false, false);
        co_return;
    }
    bool installed = false;
    try {
        // A refused swap disposes the answered repository itself.
        co_await _connection.replaceRepository(std::move(next));
        installed = true;
    } catch (const std::exception&) {
        if (self) {
            _error = QString::fromUtf8(kAddFailed);
        }
    }
    if (!self) {
        co_return;
    }
    setBusy(false, false);
    if (installed) {
        emit closeRequested();
    }
}

void AccountsPageState::leave() {
    // While an action runs the page stays; a successful switch or add asks for closing by itself.
    if (!_busy) {
        emit closeRequested();
    }
}

}  // namespace corvena::ui

/*
 * Builds the rows of the settings hub and routes what the user opens, the appearance choice and
 * the logout. rebuild() is the centre: theme, repository and security status changes lead to it,
 * and it derives the whole list again through the static rowsFor(). It also keeps the security
 * status object matched to the current repository's client. Opening goes through callbacks in the
 * services, where `offers` decides whether a key can be opened and `open` does it. The services
 * for theme, scope, connection and notices may be null, and the methods test for that.
 */
#include "ui/me/settings/settings_hub_state.h"

#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/connection_scope.h"
#include "ui/kit/app_notice.h"
#include "ui/me/security/account_security_state.h"

namespace corvena::ui {

using session::AppearanceMode;

QVariant SettingsRowsModel::data(const QModelIndex& index, int role) const {
    const SettingsRow* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
        case KeyRole:
            return row->key;
        case GroupRole:
            return row->group;
        case TitleRole:
            return row->title;
        case SubtitleRole:
            return row->subtitle;
        case IconRole:
            return row->icon;
        case AvailableRole:
            return row->available;
        // Derived from the following row, so the rows of a group must be adjacent. With the full
        // server-backed list, row 6 is the last account row because row 7 has another group, and
        // row 11 ends its group because 12 is the list's size.
        case LastInGroupRole: {
            const auto next = static_cast<std::size_t>(index.row()) + 1;
            return next >= rows().size() || rows()[next].group != row->group;
        }
        default:
            return {};
    }
}

QHash<int, QByteArray> SettingsRowsModel::roleNames() const {
    return {{KeyRole, "key"},
            {GroupRole, "group"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {IconRole, "icon"},
            {LastInGroupRole, "lastInGroup"},
            {AvailableRole, "available"}};
}

// Returns copies under the same names as the roles, without lastInGroup. The list does not follow
// later changes, so it has to be asked for again after a rebuild; an unknown group gives an empty
// list.
QVariantList SettingsRowsModel::group(const QString& title) const {
    QVariantList rows;
    for (const SettingsRow& row : this->rows()) {
        if (row.group == title) {
            rows.append(QVariantMap{{QStringLiteral("key"), row.key},
                                    {QStringLiteral("title"), row.title},
                                    {QStringLiteral("subtitle"), row.subtitle},
                                    {QStringLiteral("icon"), row.icon},
                                    {QStringLiteral("available"), row.available}});
        }
    }
    return rows;
}

SettingsHubState::SettingsHubState(SettingsHubServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
    if (_services.theme != nullptr) {
        connect(_services.theme, &session::ThemeController::changed, this, [this] {
            // The rows are rebuilt before the signal goes out, so its listeners already find the
            // new label in the model.
            rebuild();
            emit appearanceChanged();
        });
    }
    if (_services.scope != nullptr) {
        connect(_services.scope, &repository::SocialScope::repositoryChanged, this, [this] {
            rebuild();
            emit repositoryChanged();
        });
    }
    // Supplies the first rows; the connections above act only on later changes.
    rebuild();
}

QString SettingsHubState::modeLabel(AppearanceMode mode) {
    switch (mode) {
        case AppearanceMode::light:
            return QStringLiteral("白天");
        case AppearanceMode::dark:
            return QStringLiteral("夜间");
        case AppearanceMode::system:
            // Leaves the switch for the shared return below, which also catches a value outside
            // the enum.
            break;
    }
    return QStringLiteral("系统");
}

// The order of the add() calls is the order on screen and keeps each group together, which
// LastInGroupRole needs. A new row belongs among those of its group. Without a server-backed
// repository five rows remain: change-password, notifications, appearance, storage and about.
std::vector<SettingsRow> SettingsHubState::rowsFor(bool serverBacked, AppearanceMode mode,
                                                   const std::function<bool(const QString&)>& offers,
                                                   const AccountSecurityRowsState* security) {
    const QString account = QString::fromUtf8(kAccountGroup);
    const QString preference = QString::fromUtf8(kPreferenceGroup);
    const QString help = QString::fromUtf8(kHelpGroup);
    std::vector<SettingsRow> rows;
    const auto add = [&rows, &offers](bool shown, SettingsRow row) {
        if (shown) {
            // A row that is not offered stays in the list marked unavailable, while one with
            // `shown` false is left out entirely. Without an `offers` callback every row counts as
            // available.
            row.available = !offers || offers(row.key);
            rows.push_back(std::move(row));
        }
    };
    // Stands in as the subtitle of both security rows when no status object is passed.
    const QString reading = QStringLiteral("正在读取状态…");
    add(serverBacked, {QStringLiteral("security-phone"), account, QStringLiteral("绑定手机号"),
                       security ? security->phoneSubtitle() : reading, QStringLiteral("smartphone")});
    add(serverBacked, {QStringLiteral("security-real-name"), account, QStringLiteral("实名认证"),
                       security ? security->realNameSubtitle() : reading, QStringLiteral("badge")});
    add(serverBacked, {QStringLiteral("e2ee-devices"), account, QStringLiteral("端到端加密设备"),
                       QStringLiteral("查看并撤销 Olm 密钥设备"), QStringLiteral("enhanced_encryption")});
    add(serverBacked, {QStringLiteral("login-devices"),
                       account,
                       QStringLiteral("登录设备"),
                       {},
                       QStringLiteral("devices")});
    add(true, {QStringLiteral("change-password"),
               account,
               QStringLiteral("修改密码"),
               {},
               QStringLiteral("lock_outline")});
    add(serverBacked, {QStringLiteral("relationship-privacy"),
                       account,
                       QStringLiteral("关系隐私"),
                       {},
                       QStringLiteral("visibility_off")});
    add(serverBacked, {QStringLiteral("account-deletion"), account, QStringLiteral("注销账号"),
                       QStringLiteral("3 天冷静期内可取消"), QStringLiteral("person_remove")});
    add(true, {QStringLiteral("notifications"),
               preference,
               QStringLiteral("通知与声音"),
               {},
               QStringLiteral("notifications")});
    add(true, {QStringLiteral("appearance"), preference, QStringLiteral("外观"), modeLabel(mode),
               QStringLiteral("palette")});
    add(true,
        {QStringLiteral("storage"), preference, QStringLiteral("存储空间"), {}, QStringLiteral("storage")});
    add(serverBacked, {QStringLiteral("content-feedback"), help, QStringLiteral("内容与反馈"),
                       QStringLiteral("媒体处理、申诉进度与举报记录"), QStringLiteral("checklist")});
    add(true,
        {QStringLiteral("about"), help, QStringLiteral("关于与更新"), {}, QStringLiteral("system_update")});
    return rows;
}

bool SettingsHubState::serverBacked() const {
    // qobject_cast gives null for a null repository as well as for one of another kind, so both
    // count as not server-backed.
    return _services.scope != nullptr &&
           qobject_cast<repository::server::ApiSocialRepository*>(_services.scope->repository()) != nullptr;
}

int SettingsHubState::appearanceMode() const {
    return _services.theme == nullptr ? 0 : static_cast<int>(_services.theme->mode());
}

void SettingsHubState::rebuild() {
    // Without a theme controller the appearance row shows the system label.
    const AppearanceMode mode = _services.theme == nullptr ? AppearanceMode::system : _services.theme->mode();
    auto* server =
        _services.scope == nullptr
            ? nullptr
            : qobject_cast<repository::server::ApiSocialRepository*>(_services.scope->repository());
    // The security rows follow the account's client.
    if (server == nullptr && _security) {
        // Deferred, because rebuild() can be running inside this object's own changed signal,
        // where deleting it at once would destroy the sender. The pointer is cleared right away so
        // that rowsFor() no longer reads it.
        _security->deleteLater();
        _security = nullptr;
    } else if (server != nullptr && (!_security || _security->client() != server->client())) {
        if (_security) {
            _security->deleteLater();
        }
        // Replaced only when the client differs. Since changed leads back into rebuild(), making a
        // new object each time would throw away the status that had just been read.
        _security = new AccountSecurityRowsState(server->client(), this);
        connect(_security, &AccountSecurityRowsState::changed, this, &SettingsHubState::rebuild);
    }
    _rows.update(rowsFor(server != nullptr, mode, _services.offers, _security));
}

void SettingsHubState::open(const QString& key) {
    // A status that could not be read is read again first.
    if (_security && key.startsWith(QLatin1String("security-")) && _security->readFailedWithoutStatus()) {
        // Such a tap only retries the reading; the page itself opens on a later tap, once the
        // status object no longer reports the failure.
        _security->reload();
        return;
    }
    // Availability is asked again here because a key need not come from a row: switchAccount()
    // passes "accounts", which is not in the list.
    if (_services.open && (!_services.offers || _services.offers(key))) {
        _services.open(key);
    }
}

void SettingsHubState::securityPageClosed() {
    if (_security) {
        // The status may have changed on the page that was just closed, so it is read again for
        // the subtitles.
        _security->reload();
    }
}

void SettingsHubState::setAppearanceMode(int mode) {
    // Checked before the cast, so that only 0 to 2 reach the controller; -1 or 3 changes nothing.
    if (_services.theme == nullptr || mode < 0 || mode > 2) {
        return;
    }
    // No rebuild here: the controller's changed signal, connected in the constructor, updates the
    // row.
    _services.theme->setMode(static_cast<AppearanceMode>(mode));
}

void SettingsHubState::switchAccount() {
    if (canSwitchAccount()) {
        open(QStringLiteral("accounts"));
    }
}

void SettingsHubState::confirmLogout() {
    QCoro::connect(logout(), this, [] {});
}

OwnedTask<void> SettingsHubState::logout() {
    // A second confirmation during a running logout ends here, as does one without a server-backed
    // repository.
    if (_services.connection == nullptr || _logoutBusy || !serverBacked()) {
        co_return;
    }
    // The hub can be destroyed while the repository is being replaced, so the page and the notices
    // are held by guarded pointers.
    const QPointer<SettingsHubState> self(this);
    const session::ConnectionScope* connection = _services.connection;
    const QPointer<AppNotice> notices(_services.notices);
    _logoutBusy = true;
    emit logoutBusyChanged();
    bool failed = false;
    try {
        // Logging out means replacing the repository with none, hence the empty pointer.
        std::unique_ptr<repository::SocialRepository> none;
        auto replacing = connection->replaceRepository(std::move(none));
        co_await std::move(replacing);
    } catch (const std::exception&) {
        failed = true;
    }
    // Has to come before any member is touched; when the hub is gone, a failure is not announced
    // either.
    if (!self) {
        co_return;
    }
    // Only a failure is announced; success gives no notice.
    if (failed && notices) {
        notices->show(QString::fromUtf8(kLogoutFailed));
    }
    // Cleared after a failure too, so that the user can try again.
    _logoutBusy = false;
    emit logoutBusyChanged();
}

}  // namespace corvena::ui

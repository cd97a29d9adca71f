#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "core/session/theme_controller.h"
#include "ui/kit/keyed_rows.h"
#include "ui/kit/owned_task.h"

namespace corvena::repository {
class SocialScope;
}
namespace corvena::session {
class ConnectionScope;
}

namespace corvena::ui {

class AccountSecurityRowsState;
class AppNotice;

// One entry of the settings hub.
struct SettingsRow {
    QString key;  // what the row opens ("e2ee-devices", "storage", …)
    QString group;
    QString title;
    QString subtitle;
    QString icon;
    // This build has the page the row opens; a row without one stays in its
    // place but takes no tap.
    bool available = true;
    bool operator==(const SettingsRow&) const = default;
};

class SettingsRowsModel : public KeyedRowsModel<SettingsRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the hub")
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        GroupRole,
        TitleRole,
        SubtitleRole,
        IconRole,
        LastInGroupRole,
        AvailableRole
    };
    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The rows of one group, for the views that draw each group as a card.
    Q_INVOKABLE QVariantList group(const QString& title) const;
};

// What the hub uses of the app; everything outlives it.
struct SettingsHubServices {
    repository::SocialScope* scope = nullptr;
    session::ThemeController* theme = nullptr;
    // None: no account can be switched or signed out here.
    const session::ConnectionScope* connection = nullptr;
    AppNotice* notices = nullptr;
    // Opens the page behind a row key, a legal document ("terms", "privacy") or
    // "accounts"; false when this build has no such page.
    std::function<bool(const QString& key)> open;
    // Whether this build has the page behind a key; every page when empty.
    std::function<bool(const QString& key)> offers;
};

// The settings hub "设置": its three groups of rows, which follow the
// repository kind and the appearance mode, switching accounts and signing
// out. Also the appearance page's controller.
class SettingsHubState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings routes")
    Q_PROPERTY(corvena::ui::SettingsRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool serverBacked READ serverBacked NOTIFY repositoryChanged)
    Q_PROPERTY(bool canSwitchAccount READ canSwitchAccount CONSTANT)
    Q_PROPERTY(bool logoutBusy READ logoutBusy NOTIFY logoutBusyChanged)
    // 0 system, 1 light, 2 dark.
    Q_PROPERTY(int appearanceMode READ appearanceMode NOTIFY appearanceChanged)

public:
    static constexpr const char* kAccountGroup = "账号与隐私";
    static constexpr const char* kPreferenceGroup = "使用偏好";
    static constexpr const char* kHelpGroup = "帮助与关于";
    static constexpr const char* kLogoutFailed = "退出失败，请稍后重试。";

    explicit SettingsHubState(SettingsHubServices services, QObject* parent = nullptr);

    // The hub's rows for a repository kind and an appearance mode, in order,
    // each marked with whether `offers` has its page (every page when empty).
    // A server-backed account's security rows carry the status of `security`.
    static std::vector<SettingsRow> rowsFor(bool serverBacked, session::AppearanceMode mode,
                                            const std::function<bool(const QString&)>& offers = {},
                                            const AccountSecurityRowsState* security = nullptr);
    static QString modeLabel(session::AppearanceMode mode);

    SettingsRowsModel* rows() { return &_rows; }
    bool serverBacked() const;
    bool canSwitchAccount() const { return _services.connection != nullptr; }
    bool logoutBusy() const { return _logoutBusy; }
    int appearanceMode() const;

    // Opens a row's page; a row whose page this build lacks does nothing.
    Q_INVOKABLE void open(const QString& key);
    // A security page closed: the security rows read their status again.
    void securityPageClosed();
    Q_INVOKABLE void setAppearanceMode(int mode);
    Q_INVOKABLE void switchAccount();
    // After the sign-out dialog answered yes.
    Q_INVOKABLE void confirmLogout();
    OwnedTask<void> logout();

signals:
    void repositoryChanged();
    void appearanceChanged();
    void logoutBusyChanged();

private:
    void rebuild();

    SettingsHubServices _services;
    SettingsRowsModel _rows;
    QPointer<AccountSecurityRowsState> _security;
    bool _logoutBusy = false;
};

}  // namespace corvena::ui

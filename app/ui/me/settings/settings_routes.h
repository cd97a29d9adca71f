#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "ui/me/settings/windows_update_page_state.h"

namespace corvena::embedding {
class BinaryMessenger;
}
namespace corvena::desktop {
class SystemNotifications;
}
namespace corvena::repository {
class SocialScope;
}
namespace corvena::session {
class ConnectionScope;
class ThemeController;
}  // namespace corvena::session

namespace corvena::ui {

class AppNotice;
class AppShellState;
class Navigator;
class SettingsHubState;

// What the settings pages reach of the app; everything outlives the routes.
struct SettingsRoutesServices {
    Navigator* navigator = nullptr;
    repository::SocialScope* scope = nullptr;
    session::ThemeController* theme = nullptr;
    const session::ConnectionScope* connection = nullptr;
    AppNotice* notices = nullptr;
    embedding::BinaryMessenger* messenger = nullptr;
    desktop::SystemNotifications* notifications = nullptr;
    // The saved-accounts page.
    std::function<void()> openAccounts;
    // The signed-in account's shell, whose chats the chat notifications page
    // lists; none while no account is shown.
    std::function<AppShellState*()> shell;
    // The update page's own services but its repository (taken from the scope).
    WindowsUpdateServices update;
};

// Opens the settings hub and every page behind it on the navigator. The
// pages receive the routes as "routes", to go back and to open further pages.
class SettingsRoutes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")

public:
    explicit SettingsRoutes(SettingsRoutesServices services, QObject* parent = nullptr);

    // The defaults of the running app: this system's version text, this
    // program's folder and process, the temporary folder, the update folder, a
    // detached start and the exit.
    static WindowsUpdateServices appUpdateServices(const QString& signerSha256);

    Q_INVOKABLE void openHub();
    // The update page as the required-update prompt opens it.
    Q_INVOKABLE void openUpdate();
    // A row key of the hub, "accounts", "terms", "privacy", "update",
    // "chat-notifications", "storage-all" or "storage-<category>"; false for a
    // page this build does not have.
    Q_INVOKABLE bool open(const QString& key);
    // Whether `open` has a page for the key now: the pages that need the
    // server only for a server-backed repository, and none of the pages this
    // build does not have yet.
    Q_INVOKABLE bool offers(const QString& key) const;
    // Closes the route of the page that shows `controller`.
    Q_INVOKABLE void close(QObject* controller);
    // Closes the top route (pages without a controller of their own).
    Q_INVOKABLE void back();

private:
    int push(const QString& name, const QString& view, QObject* controller);
    bool openUpdatePage(bool fromSettings);

    SettingsRoutesServices _services;
    // The open settings hub; a security page that closes tells it to read the status again.
    QPointer<SettingsHubState> _hub;
};

}  // namespace corvena::ui

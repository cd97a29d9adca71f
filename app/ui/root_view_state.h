#pragma once

#include <QtQml/qqml.h>

#include <QObject>
#include <QPointer>
#include <memory>

#include "core/repository/social_scope.h"
#include "core/session/connection_scope.h"
#include "core/session/root_state.h"
#include "ui/entry/captcha_dialog_host.h"
#include "ui/entry/entry_routes.h"
#include "ui/entry/welcome_page_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/floating_action_anchor.h"
#include "ui/kit/floating_action_panel_host.h"
#include "ui/kit/navigator.h"
#include "ui/kit/rate_limit_boundary.h"
#include "ui/me/account_deletion_pending_state.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

// The root state as the views see it.
struct RootStateForeign {
    Q_GADGET
    QML_FOREIGN(corvena::session::RootState)
    QML_NAMED_ELEMENT(RootState)
    QML_UNCREATABLE("made by the app")
};

// What the root view binds to: the app's root state, and the pending-deletion
// view's controller while the root holds an account behind it.
class RootViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(corvena::session::RootState* root READ root CONSTANT)
    Q_PROPERTY(corvena::ui::AccountDeletionPendingState* pendingDeletion READ pendingDeletion NOTIFY
                   pendingDeletionChanged)
    // "progress", "error", "shell" or "welcome".
    Q_PROPERTY(QString home READ home NOTIFY homeChanged)
    Q_PROPERTY(corvena::ui::Navigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(corvena::ui::WelcomePageState* welcome READ welcome CONSTANT)
    // The window's one CAPTCHA dialog.
    Q_PROPERTY(corvena::ui::CaptchaDialogHost* captcha READ captcha CONSTANT)
    // The signed-in account's shell; a new one for every account.
    Q_PROPERTY(corvena::ui::AppShellState* shell READ shell NOTIFY shellChanged)
    // The window's toast, its rate-limit dialog and its floating action panel.
    Q_PROPERTY(corvena::ui::AppNotice* notices READ notices CONSTANT)
    Q_PROPERTY(corvena::ui::RateLimitBoundary* rateLimits READ rateLimits CONSTANT)
    Q_PROPERTY(corvena::ui::FloatingActionPanelHost* panels READ panels CONSTANT)

public:
    explicit RootViewState(session::RootState& root, QObject* parent = nullptr);
    ~RootViewState() override;

    session::RootState* root() const { return &_root; }
    // What the views below the root use to switch and add accounts.
    session::ConnectionScope& connection() { return _connection; }
    AccountDeletionPendingState* pendingDeletion() const { return _pending.get(); }
    Navigator* navigator() const { return _navigator; }
    WelcomePageState* welcome() const { return _welcome; }
    CaptchaDialogHost* captcha() const { return _captcha; }
    // The root state's `notice` shows here too.
    AppNotice* notices() const { return _notices; }
    // Follows no rate-limit notices until given the app's (`subscribe`).
    RateLimitBoundary* rateLimits() const { return _rateLimits; }
    // Watches no window until told which (`watch`).
    FloatingActionAnchor& panelAnchor() const { return *_panelAnchor; }
    FloatingActionPanelHost* panels() const { return _panels; }
    EntryRoutes& routes() const { return *_routes; }
    // The saved-accounts page.
    Q_INVOKABLE void openAccounts() { _routes->openAccounts(); }
    QString home() const;
    AppShellState* shell() const { return _shell.get(); }
    repository::SocialScope& social() { return _social; }
    // What every shell gets; the scope and the navigator are the root view's own.
    void setShellServices(AppShellServices services);

signals:
    void pendingDeletionChanged();
    void homeChanged();
    void shellChanged();

private:
    void follow();
    void followShell();

    session::RootState& _root;
    session::ConnectionScope _connection;
    repository::SocialScope _social;
    AppShellServices _shellServices;
    std::unique_ptr<AppShellState, void (*)(QObject*)> _shell{nullptr, nullptr};
    int _shellGeneration = -1;
    CaptchaDialogHost* _captcha;
    Navigator* _navigator;
    EntryRoutes* _routes;
    WelcomePageState* _welcome;
    AppNotice* _notices;
    RateLimitBoundary* _rateLimits;
    FloatingActionAnchor* _panelAnchor;
    FloatingActionPanelHost* _panels;
    std::unique_ptr<AccountDeletionPendingState, void (*)(QObject*)> _pending{nullptr, nullptr};
};

}  // namespace corvena::ui

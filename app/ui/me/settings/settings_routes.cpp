/*
 * Maps string keys to settings pages: for a key, a controller is built from the shared services
 * and pushed on the navigator with its QML view. offers() decides whether a key has a page right
 * now, and open() asks it first, so the branches of open() lean on what it checked: a navigator
 * and, for the server keys, an ApiSocialRepository. Callbacks that can fire later hold QPointers,
 * because pages, repositories and these routes may end at different times. The hub is remembered
 * in _hub so that a closing security page can make it read its status again.
 */
#include "ui/me/settings/settings_routes.h"

#include <qcoro/qcoroprocess.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "platform/windows_version.h"
#include "ui/app_root.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/route_end.h"
#include "ui/me/account_deletion_state.h"
#include "ui/me/security/account_security_state.h"
#include "ui/me/security/change_password_state.h"
#include "ui/me/settings/e2ee_devices_page_state.h"
#include "ui/me/settings/login_devices_page_state.h"
#include "ui/me/settings/settings_hub_state.h"
#include "ui/me/settings/settings_tiles_state.h"
#include "ui/me/settings/storage_pages_state.h"
#include "ui/profile/relationship_privacy_state.h"
#include "ui/reports/content_feedback_state.h"
#include "ui/shell/app_shell_state.h"

namespace corvena::ui {

SettingsRoutes::SettingsRoutes(SettingsRoutesServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {}

// Fills in what depends on the running process. openUpdatePage() later adds the repository and
// fromSettings and, where they are still empty, the version reader and the flush.
WindowsUpdateServices SettingsRoutes::appUpdateServices(const QString& signerSha256) {
    WindowsUpdateServices update;
    update.osVersion = [] { return windowsVersionText(); };
    update.updateFolder =
        release::UpdateFileDownload::updateFolder(qEnvironmentVariable("LOCALAPPDATA"), QDir::tempPath());
    update.handoff.programFolder = QCoreApplication::applicationDirPath();
    update.handoff.tempFolder = QDir::tempPath();
    update.handoff.processId = QCoreApplication::applicationPid();
    update.handoff.signerSha256 = signerSha256;
    // A detached program keeps running after this process ends, whereas a QProcess object kills
    // its child when it is destroyed.
    update.handoff.startDetached = [](const release::DetachedStart& start) {
        return QProcess::startDetached(start.program, start.arguments);
    };
    // Runs a program to its end and gives its exit code, or -1 when it did not start or crashed: a
    // normal exit with 3 gives 3. The parameters are taken by value so that the coroutine keeps
    // its own copies while it is suspended.
    update.handoff.run = [](QString program, QStringList arguments) -> QCoro::Task<int> {
        QProcess process;
        process.start(program, arguments);
        auto wrapped = qCoro(process);
        auto starting = wrapped.waitForStarted();
        const bool started = co_await std::move(starting);
        if (!started) {
            co_return -1;
        }
        // -1 switches the time limit off. With the default limit the wait would give up on a slow
        // program, and the exit code would be read while it still runs.
        auto finishing = wrapped.waitForFinished(-1);
        co_await std::move(finishing);
        co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    // exit() only tells the event loop to end with this code; statements after the call still run.
    update.handoff.exit = [](int code) { QCoreApplication::exit(code); };
    return update;
}

// Does not check the navigator, so callers must have done so, as openHub(), openUpdatePage() and
// offers() do. The controllers come in without a parent and nothing in this class deletes them.
// The returned number identifies the route for whenRouteEnds().
int SettingsRoutes::push(const QString& name, const QString& view, QObject* controller) {
    return _services.navigator->push(
        name, AppRoot::viewUrl(view), controller,
        QVariantMap{{QStringLiteral("routes"), QVariant::fromValue<QObject*>(this)}});
}

// Closes by controller and not by position, so a page that is no longer on top still closes its
// own route.
void SettingsRoutes::close(QObject* controller) {
    if (_services.navigator != nullptr && controller != nullptr) {
        _services.navigator->close(controller);
    }
}

void SettingsRoutes::back() {
    if (_services.navigator != nullptr) {
        _services.navigator->pop();
    }
}

void SettingsRoutes::openHub() {
    // One hub at a time: a second request leaves the hub that is already on the stack, and _hub,
    // as they are.
    if (_services.navigator == nullptr || _services.navigator->contains(QStringLiteral("settings"))) {
        return;
    }
    // The hub keeps these callbacks, so they go through a QPointer; once the routes are gone both
    // answer false.
    const QPointer<SettingsRoutes> self(this);
    SettingsHubServices hub{_services.scope,
                            _services.theme,
                            _services.connection,
                            _services.notices,
                            [self](const QString& key) { return self && self->open(key); },
                            [self](const QString& key) { return self && self->offers(key); }};
    auto* state = new SettingsHubState(hub);
    _hub = state;
    push(QStringLiteral("settings"), QStringLiteral("me/settings/SettingsPage.qml"), state);
}

void SettingsRoutes::openUpdate() {
    openUpdatePage(false);
}

// Gives false only without a navigator. A page that is already on the stack counts as opened and
// keeps the fromSettings value it was made with.
bool SettingsRoutes::openUpdatePage(bool fromSettings) {
    if (_services.navigator == nullptr) {
        return false;
    }
    if (_services.navigator->contains(QStringLiteral("windows-update"))) {
        return true;
    }
    repository::SocialRepository* current = _services.scope ? _services.scope->repository() : nullptr;
    // Null for a missing repository as well as for one of another kind, since qobject_cast passes
    // null through.
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(current);
    const QPointer<SettingsRoutes> self(this);
    // Works on a copy, so that the repository and the origin of this visit do not stay in
    // _services for the next one.
    WindowsUpdateServices update = _services.update;
    update.fromSettings = fromSettings;
    update.repository = current;
    embedding::BinaryMessenger* messenger = _services.messenger;
    // Only an empty slot is filled: a reader that came with the services wins over the
    // messenger's.
    if (messenger != nullptr && !update.installedVersion) {
        update.installedVersion = [messenger] { return release::InstalledVersion::load(*messenger); };
    }
    // Only a server-backed repository gets a default flush. It is held weakly because it may be
    // gone by the time the update hands over, and then there is nothing left to flush. The capture
    // is read only before the co_await, so the suspended coroutine does not depend on the closure.
    if (server != nullptr && !update.handoff.flush) {
        const QPointer<repository::SocialRepository> flushed(server);
        update.handoff.flush = [flushed]() -> QCoro::Task<void> {
            if (flushed) {
                auto flushing = flushed->flush();
                co_await std::move(flushing);
            }
        };
    }
    auto* page = new WindowsUpdatePageState(std::move(update));
    push(QStringLiteral("windows-update"), QStringLiteral("me/settings/WindowsUpdatePage.qml"), page);
    connect(page, &WindowsUpdatePageState::closeRequested, this, [self, page] {
        if (self) {
            self->close(page);
        }
    });
    return true;
}

// Answers for the current moment, since the repository and the shell are looked up on each call. A
// key accepted here needs a branch in open(), and the conditions here are the preconditions of
// that branch.
bool SettingsRoutes::offers(const QString& key) const {
    if (_services.navigator == nullptr) {
        return false;
    }
    // These pages need neither an account nor a server. "storage-all" has to be matched here,
    // because the number check below would refuse it.
    static const QStringList local = {QStringLiteral("appearance"), QStringLiteral("notifications"),
                                      QStringLiteral("about"),      QStringLiteral("update"),
                                      QStringLiteral("storage"),    QStringLiteral("storage-all"),
                                      QStringLiteral("terms"),      QStringLiteral("privacy")};
    if (local.contains(key)) {
        return true;
    }
    // The prefix "storage-" is 8 characters long, so "storage-2" leaves "2" and is accepted, while
    // "storage-7" and "storage-x" are refused. The range 0 to 3 also covers the cast to
    // StorageCategory in open(), which does not check the number again.
    if (key.startsWith(QLatin1String("storage-"))) {
        bool number = false;
        const int category = key.mid(8).toInt(&number);
        return number && category >= 0 && category <= 3;
    }
    if (key == QLatin1String("accounts")) {
        return static_cast<bool>(_services.openAccounts);
    }
    if (key == QLatin1String("chat-notifications")) {
        return _services.shell && _services.shell() != nullptr;
    }
    // Any repository will do here, not just the server-backed one: the page is given the plain
    // SocialRepository.
    if (key == QLatin1String("change-password")) {
        return _services.scope != nullptr && _services.scope->repository() != nullptr;
    }
    static const QStringList server = {
        QStringLiteral("e2ee-devices"),       QStringLiteral("login-devices"),
        QStringLiteral("account-deletion"),   QStringLiteral("security-phone"),
        QStringLiteral("security-real-name"), QStringLiteral("content-feedback")};
    // For the keys in this list open() uses the server pointer without a null check, so a key
    // whose page needs the server belongs here.
    repository::SocialRepository* current = _services.scope ? _services.scope->repository() : nullptr;
    return server.contains(key) && qobject_cast<repository::server::ApiSocialRepository*>(current) != nullptr;
}

bool SettingsRoutes::open(const QString& key) {
    if (!offers(key)) {
        return false;
    }
    repository::SocialRepository* current = _services.scope ? _services.scope->repository() : nullptr;
    auto* server = qobject_cast<repository::server::ApiSocialRepository*>(current);
    const QPointer<SettingsRoutes> self(this);
    if (key == QLatin1String("accounts")) {
        if (_services.openAccounts) {
            _services.openAccounts();
        }
        return static_cast<bool>(_services.openAccounts);
    }
    // The appearance page uses a second SettingsHubState as its controller, without callbacks for
    // opening pages. _hub is left alone, so it still points at the real hub.
    if (key == QLatin1String("appearance")) {
        SettingsHubServices hub{
            _services.scope, _services.theme, _services.connection, _services.notices, {}};
        push(QStringLiteral("settings-appearance"), QStringLiteral("me/settings/AppearanceSettingsPage.qml"),
             new SettingsHubState(hub));
        return true;
    }
    if (key == QLatin1String("notifications")) {
        push(QStringLiteral("settings-notifications"),
             QStringLiteral("me/settings/NotificationSettingsPage.qml"),
             new NotificationTileState(_services.notifications));
        return true;
    }
    if (key == QLatin1String("about")) {
        embedding::BinaryMessenger* messenger = _services.messenger;
        // Without a messenger the loader stays empty, and the tile then settles on "failed"
        // instead of running on.
        InstalledVersionTileState::Loader loader;
        if (messenger != nullptr) {
            loader = [messenger] { return release::InstalledVersion::load(*messenger); };
        }
        push(QStringLiteral("settings-about"), QStringLiteral("me/settings/AboutSettingsPage.qml"),
             new InstalledVersionTileState(
                 loader, [](const QString& text) { QGuiApplication::clipboard()->setText(text); },
                 _services.notices));
        return true;
    }
    if (key == QLatin1String("update")) {
        return openUpdatePage(true);
    }
    if (key == QLatin1String("storage")) {
        auto* page = new StorageOverviewState(_services.scope, _services.notices);
        push(QStringLiteral("storage"), QStringLiteral("me/settings/StorageOverviewPage.qml"), page);
        return true;
    }
    if (key == QLatin1String("chat-notifications")) {
        // Pushed directly because the view needs the shell as a further property. With no
        // controller to close by, such a page leaves through back().
        _services.navigator->push(
            QStringLiteral("chat-notifications"),
            AppRoot::viewUrl(QStringLiteral("me/settings/ChatNotificationsSettingsPage.qml")), nullptr,
            QVariantMap{{QStringLiteral("routes"), QVariant::fromValue<QObject*>(this)},
                        {QStringLiteral("shell"), QVariant::fromValue<QObject*>(_services.shell())}});
        return true;
    }
    if (key.startsWith(QLatin1String("storage-"))) {
        const QString which = key.mid(8);
        // No category means all of them: "storage-all" leaves this empty, "storage-2" sets the
        // category with the value 2.
        std::optional<repository::StorageCategory> category;
        if (which != QLatin1String("all")) {
            category = static_cast<repository::StorageCategory>(which.toInt());
        }
        auto* page = new StorageCategoryState(_services.scope, _services.notices, category);
        // Has to be read before the push, after which the new category page would be the top one.
        // It need not be an overview: the cast below then gives null and nothing is reloaded.
        QPointer<QObject> overview = _services.navigator->topController();
        const int route = push(QStringLiteral("storage-category"),
                               QStringLiteral("me/settings/StorageCategoryPage.qml"), page);
        // The overview reads again once the category page has closed.
        whenRouteEnds(_services.navigator, route, this, [overview] {
            if (auto* state = qobject_cast<StorageOverviewState*>(overview.data())) {
                state->reload();
            }
        });
        return true;
    }
    // Both documents share one route name and view; the key itself tells the view which one to
    // show.
    if (key == QLatin1String("terms") || key == QLatin1String("privacy")) {
        _services.navigator->push(QStringLiteral("legal-document"),
                                  AppRoot::viewUrl(QStringLiteral("me/settings/SettingsLegalPage.qml")),
                                  nullptr,
                                  QVariantMap{{QStringLiteral("routes"), QVariant::fromValue<QObject*>(this)},
                                              {QStringLiteral("document"), key}});
        return true;
    }
    if (key == QLatin1String("e2ee-devices")) {
        push(QStringLiteral("e2ee-devices"), QStringLiteral("me/settings/E2eeDevicesPage.qml"),
             new E2eeDevicesPageState(server, _services.notices));
        return true;
    }
    if (key == QLatin1String("login-devices")) {
        push(QStringLiteral("login-devices"), QStringLiteral("me/settings/LoginDevicesPage.qml"),
             new LoginDevicesPageState(server->client(), _services.notices));
        return true;
    }
    if (key == QLatin1String("relationship-privacy")) {
        auto* page = new RelationshipPrivacyState(server->client(), server);
        const QPointer<Navigator> stack(_services.navigator);
        connect(page, &RelationshipPrivacyState::closeRequested, page, [page, stack] {
            if (stack) {
                stack->close(page);
            }
        });
        push(QStringLiteral("relationship-privacy"), QStringLiteral("profile/RelationshipPrivacyPage.qml"),
             page);
        return true;
    }
    if (key == QLatin1String("content-feedback")) {
        // Copied now, so the draft keys stay tied to the account that opened the page and can be
        // made without touching the server object later.
        const QString origin = server->storageOrigin();
        const QString userId = server->accountId().value_or(QString());
        auto* page = new ContentFeedbackState(
            server->client(), &server->preferencesStore(), [origin, userId](const QString& reviewId) {
                return AppealDialogState::draftKeyFor(origin, userId, reviewId);
            });
        const QPointer<AppNotice> notices(_services.notices);
        // With the page as context the connection ends with it, and the QPointer covers a notice
        // object that goes first.
        connect(page, &ContentFeedbackState::notice, page, [notices](const QString& text) {
            if (notices) {
                notices->show(text);
            }
        });
        // The page is told to close before its route is closed; after self->close(page) nothing
        // here touches the page again.
        connect(page, &ContentFeedbackState::closeRequested, page, [self, page] {
            page->close();
            if (self) {
                self->close(page);
            }
        });
        push(key, QStringLiteral("reports/ContentFeedbackPage.qml"), page);
        return true;
    }
    // One state class serves both keys; the flag is true for the real-name page and false for the
    // phone page.
    if (key == QLatin1String("security-phone") || key == QLatin1String("security-real-name")) {
        auto* page = new AccountSecurityPageState(
            server->client(), key == QLatin1String("security-real-name"), Clock::system());
        const QPointer<AppNotice> notices(_services.notices);
        connect(page, &AccountSecurityPageState::notice, page, [notices](const QString& text) {
            if (notices) {
                notices->show(text);
            }
        });
        connect(page, &AccountSecurityPageState::closeRequested, page, [self, page] {
            page->close();
            if (self) {
                self->close(page);
            }
        });
        const int route = push(key, QStringLiteral("me/security/AccountSecurityPage.qml"), page);
        // The page may have bound a phone or verified a name: the hub's row reads the status again.
        const QPointer<SettingsHubState> hub(_hub);
        whenRouteEnds(_services.navigator, route, this, [hub] {
            if (hub) {
                hub->securityPageClosed();
            }
        });
        // Asked for after the push, once the page is on the stack and its notice and close signals
        // are connected.
        page->reload();
        return true;
    }
    if (key == QLatin1String("change-password")) {
        // Takes the repository as it is, matching the weaker condition that offers() sets for this
        // key.
        auto* page = new ChangePasswordState(current, Clock::system());
        const QPointer<AppNotice> notices(_services.notices);
        connect(page, &ChangePasswordState::notice, page, [notices](const QString& text) {
            if (notices) {
                notices->show(text);
            }
        });
        connect(page, &ChangePasswordState::closeRequested, page, [self, page] {
            page->close();
            if (self) {
                self->close(page);
            }
        });
        push(QStringLiteral("change-password"), QStringLiteral("me/security/ChangePasswordPage.qml"), page);
        page->reloadConfig();
        return true;
    }
    if (key == QLatin1String("account-deletion")) {
        push(QStringLiteral("account-deletion"), QStringLiteral("me/AccountDeletionPage.qml"),
             new AccountDeletionState(server->client()));
        return true;
    }
    // The keys that offers() accepts are all handled above. One added only there would end here:
    // its row would look available and open nothing.
    return false;
}

}  // namespace corvena::ui

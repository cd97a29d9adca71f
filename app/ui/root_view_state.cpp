/*
 * Keeps the objects behind the window's root view in step with the session root. Each change of
 * the root state runs follow, which makes or drops the pending-deletion controller, and
 * followShell, which replaces the account shell when the account generation moves. The shell
 * borrows the social scope, navigator, notices and panels owned here, so it has to be disposed of
 * before them.
 */
#include "ui/root_view_state.h"

namespace corvena::ui {

namespace {

// The view may still be finishing a click on it; it goes on the next turn.
void deleteSoon(QObject* object) {
    object->deleteLater();
}

// A coroutine of its own, so no lambda capture has to outlive its closure.
QCoro::Task<void> continueWithAccount(QPointer<session::RootState> root) {
    if (root) {
        root->decideGuard(true);
    }
    co_return;
}

// The old account's shell lets go of everything at once; its view may still
// be drawing it until the next turn.
void disposeShell(QObject* object) {
    // The deleter type takes a QObject so that one signature fits both owners; the downcast relies
    // on followShell storing nothing but an AppShellState with it.
    static_cast<AppShellState*>(object)->dispose();
    object->deleteLater();
}

}  // namespace

RootViewState::RootViewState(session::RootState& root, QObject* parent)
    : QObject(parent),
      _root(root),
      _connection(root),
      _captcha(new CaptchaDialogHost(api::TimerSource::qt(), this)),
      _navigator(new Navigator(this)),
      _routes(new EntryRoutes(*_navigator, _connection, Clock::system(), this)),
      _welcome(new WelcomePageState(&_connection, _routes, this)),
      _notices(new AppNotice(api::TimerSource::qt(), this)),
      _rateLimits(new RateLimitBoundary(Clock::system(), this)),
      _panelAnchor(new FloatingActionAnchor(Clock::system(), this)),
      _panels(new FloatingActionPanelHost(_panelAnchor, this)) {
    connect(&root, &session::RootState::notice, _notices, qOverload<const QString&>(&AppNotice::show));
    // Direct connections run in the order they were made, so the deletion view and home are
    // updated before followShell swaps the shell.
    connect(&root, &session::RootState::changed, this, &RootViewState::follow);
    connect(&root, &session::RootState::changed, this, &RootViewState::homeChanged);
    connect(&root, &session::RootState::changed, this, &RootViewState::followShell);
    _routes->setCaptcha(_captcha);
    _routes->setSocialScope(&_social);
    // The root may already hold an account here, and the connections above report later changes
    // alone, so both are run once by hand.
    follow();
    followShell();
}

void RootViewState::setShellServices(AppShellServices services) {
    _shellServices = std::move(services);
    // A shell made before the services arrived starts over with them.
    _shellGeneration = -1;
    followShell();
}

void RootViewState::followShell() {
    _social.setRepository(_root.repositoryPointer());
    const bool signedIn = _root.home() == session::RootState::Home::shell;
    const int generation = signedIn ? _root.accountGeneration() : -1;
    // Most root changes leave the account alone and stop here. With generation 3 stored and a
    // shell present, another change at 3 returns, while a switch to 4 builds a new shell. Signed
    // out, the generation counts as -1 and the shell must be null to match.
    if (generation == _shellGeneration && static_cast<bool>(_shell) == signedIn) {
        return;
    }
    _shellGeneration = generation;
    _shell.reset();
    if (signedIn) {
        AppShellServices services = _shellServices;
        services.scope = &_social;
        services.navigator = _navigator;
        services.notices = _notices;
        services.panels = _panels;
        _shell = {new AppShellState(std::move(services)), &disposeShell};
        connect(_shell.get(), &AppShellState::notice, &_root, &session::RootState::notice);
        connect(
            _shell.get(), &AppShellState::actionNotice, _notices,
            [notices = _notices](const QString& text, const QString& label, std::function<void()> action) {
                notices->show(text, label, std::move(action));
            });
    }
    emit shellChanged();
}

RootViewState::~RootViewState() {
    // The pages go before the connection scope they use.
    if (_shell) {
        _shell->dispose();
        // release() bypasses disposeShell, whose deleteLater would let the shell outlive the
        // objects it borrows.
        delete _shell.release();
    }
    // Left to the QObject destructor, these children would go after members such as _connection
    // and _social. Each goes before what it was given: _welcome before _routes, _routes before
    // _navigator.
    delete _welcome;
    delete _routes;
    delete _navigator;
    delete _captcha;
}

QString RootViewState::home() const {
    switch (_root.home()) {
        case session::RootState::Home::progress:
            return QStringLiteral("progress");
        case session::RootState::Home::error:
            return QStringLiteral("error");
        case session::RootState::Home::shell:
            return QStringLiteral("shell");
        case session::RootState::Home::welcome:
            break;
    }
    return QStringLiteral("welcome");
}

void RootViewState::follow() {
    const bool pending = _root.deletionPending();
    // Acts on a change between pending and not pending; while deletion stays pending the same
    // controller is kept.
    if (pending == static_cast<bool>(_pending)) {
        return;
    }
    if (pending) {
        const QPointer<session::RootState> root(&_root);
        _pending = {
            new AccountDeletionPendingState(
                _root.guardClient(), *_root.guardStatus(), [root] { return continueWithAccount(root); },
                [root] {
                    if (root) {
                        root->decideGuard(false);
                    }
                }),
            &deleteSoon};
    } else {
        _pending.reset();
    }
    emit pendingDeletionChanged();
}

}  // namespace corvena::ui

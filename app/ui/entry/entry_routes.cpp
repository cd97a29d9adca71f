/*
 * Puts the sign-in, saved-accounts and pending-deletion pages on the navigator and turns what
 * happens on them into an answer for the opener. A finished sign-in's repository travels from the
 * connection page to the opener's callback, which belongs to the welcome page or, when an account
 * is being added, to the accounts page. A sign-in can also ask for the deletion view, whose
 * presenter is a coroutine that waits for the user's choice. Callbacks that may run late check
 * guarded pointers first.
 */
#include "ui/entry/entry_routes.h"

#include "core/repository/social_repository.h"
#include "core/repository/social_scope.h"
#include "core/session/connection_scope.h"
#include "core/session/guard_decision.h"
#include "ui/app_root.h"
#include "ui/entry/api_connection_page_state.h"
#include "ui/kit/navigator.h"
#include "ui/kit/route_end.h"
#include "ui/me/account_deletion_pending_state.h"
#include "ui/me/accounts_page_state.h"

namespace corvena::ui {

namespace {

// Holds a one-shot callback until it runs.
template <typename Callback>
std::shared_ptr<Callback> once(Callback callback) {
    // The shared slot lets copies of a lambda see the same callback, so emptying it through one
    // copy empties it for the others.
    return std::make_shared<Callback>(std::move(callback));
}

}  // namespace

// The navigator and the connection are held by reference, so both must still exist whenever a page
// is opened.
EntryRoutes::EntryRoutes(Navigator& navigator, const session::ConnectionScope& connection,
                         std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), _navigator(navigator), _connection(connection), _clock(std::move(clock)) {}

void EntryRoutes::openConnection(bool registration, ConnectionDone done) {
    const QPointer<EntryRoutes> self(this);
    auto* page = new ApiConnectionPageState(
        _connection,
        [self](std::shared_ptr<api::RuvexApiClient> client) -> PendingDeletionPresenter {
            // With the routes gone no view can be pushed, so the presenter answers nullopt,
            // meaning no choice was made.
            if (!self) {
                return [](json::Json) -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; };
            }
            return self->deletionPresenter(std::move(client));
        },
        registration, _captcha.data(), _clock);
    const int route = _navigator.push(QStringLiteral("connection"),
                                      AppRoot::viewUrl(QStringLiteral("entry/ApiConnectionPage.qml")), page);
    auto pending = once(std::move(done));
    const auto finish = [pending](std::unique_ptr<repository::SocialRepository> result) {
        if (*pending) {
            // The slot is emptied before the call, so a callback that closes the page and
            // re-enters finish cannot be run a second time.
            const ConnectionDone callback = std::exchange(*pending, nullptr);
            callback(std::move(result));
        } else {
            // A result that comes after the opener was answered has no taker and is handed to
            // discard; on the route-end path it is null.
            session::ConnectionScope::discard(std::move(result));
        }
    };
    const QPointer<Navigator> navigator(&_navigator);
    connect(page, &ApiConnectionPageState::completed, this, [page, finish, navigator] {
        std::unique_ptr<repository::SocialRepository> result = page->takeResult();
        page->dispose();
        // The opener gets the repository before the route's closing tells it the page was left.
        finish(std::move(result));
        if (navigator) {
            navigator->close(page);
        }
    });
    // Leaving only closes the route. The empty answer comes from the route-end handler below,
    // which serves other ways of closing the page too.
    connect(page, &ApiConnectionPageState::left, this, [page, navigator] {
        if (navigator) {
            navigator->close(page);
        }
    });
    // After a completed sign-in the slot is already empty here, so this null does not reach the
    // opener.
    whenRouteEnds(&_navigator, route, page, [page, finish] {
        page->dispose();
        finish(nullptr);
    });
}

void EntryRoutes::openAccounts() {
    // One accounts page at a time: a second request while it is on the navigator does nothing.
    if (_navigator.contains(QStringLiteral("accounts"))) {
        return;
    }
    auto* page = new AccountsPageState(_connection, _social.data(), _clock);
    _navigator.push(QStringLiteral("accounts"), AppRoot::viewUrl(QStringLiteral("me/AccountsPage.qml")),
                    page);
    const QPointer<Navigator> navigator(&_navigator);
    connect(page, &AccountsPageState::closeRequested, this, [page, navigator] {
        if (navigator) {
            navigator->close(page);
        }
    });
    // The accounts page may be gone by the time the sign-in it asked for ends, hence the guarded
    // pointer.
    const QPointer<AccountsPageState> accounts(page);
    connect(page, &AccountsPageState::connectionPageRequested, this, [this, accounts] {
        openConnection(false, [accounts](std::unique_ptr<repository::SocialRepository> result) {
            if (!accounts) {
                session::ConnectionScope::discard(std::move(result));
            } else if (result) {
                QCoro::connect(accounts->finishAdding(std::move(result)), accounts.data(), [] {});
            } else {
                accounts->addingLeft();
            }
        });
    });
}

PendingDeletionPresenter EntryRoutes::deletionPresenter(std::shared_ptr<api::RuvexApiClient> client) {
    const QPointer<EntryRoutes> self(this);
    return [self, client](json::Json status) -> QCoro::Task<std::optional<bool>> {
        if (!self) {
            co_return std::nullopt;
        }
        // Shared by both buttons, the route-end handler and the waiting coroutine, so it lives
        // until the last of them lets go.
        auto decision = std::make_shared<session::GuardDecision>();
        auto* page = new AccountDeletionPendingState(
            client, status,
            [decision]() -> QCoro::Task<void> {
                decision->complete(true);
                co_return;
            },
            [decision] { decision->complete(false); });
        const int route = self->_navigator.push(
            QStringLiteral("account-deletion-pending"),
            AppRoot::viewUrl(QStringLiteral("me/AccountDeletionPendingView.qml")), page);
        // Closing the view without choosing counts as declining; otherwise the coroutine would
        // wait forever.
        whenRouteEnds(&self->_navigator, route, decision.get(), [decision] { decision->complete(false); });
        const bool useAccount = co_await session::GuardDecision::wait(decision);
        // The routes may have been destroyed during the wait. The answer is already in a local, so
        // the complete(false) that closing the route can cause does not change it.
        if (self) {
            self->_navigator.closeRoute(route);
        }
        co_return useAccount;
    };
}

}  // namespace corvena::ui

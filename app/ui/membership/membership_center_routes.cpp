/*
 * Opens the membership pages on the application's navigator and connects their requests to it.
 * Opening the centre first tries to go back to one already on the stack, and otherwise builds its
 * controller and pushes it. Opening the orders goes through the centre, because the orders page
 * needs a membership page beneath it for its details sheet. The controllers ask by signal and the
 * handlers here act, holding the navigator and the repository by QPointer since either may be gone
 * when a signal arrives.
 */
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>

#include "core/repository/server/api_social_repository.h"
#include "ui/app_root.h"
#include "ui/kit/navigator.h"
#include "ui/membership/membership_orders_state.h"
#include "ui/membership/membership_page_state.h"
#include "ui/membership/membership_routes.h"
#include "ui/membership/membership_showcase_state.h"
#include "ui/shell/routes.h"

namespace corvena::ui {
namespace {

// A coroutine of its own (not a capturing lambda), so its state lives in its frame.
QCoro::Task<void> showDetails(QPointer<MembershipPageState> owner, payments::Json order) {
    // With the membership page gone the task simply ends, and the orders page goes on to read its
    // row again.
    if (owner) {
        auto details = owner->orderDetails(std::move(order));
        co_await std::move(details);
    }
}

// The orders page over the membership page; its rows open in the page's details sheet,
// and the membership page reads its state again once the orders page closes.
QObject* pushOrders(Navigator& navigator, MembershipPageState* page, const PaymentRoutesServices& services) {
    QPointer<MembershipPageState> owner(page);
    auto* orders = new MembershipOrdersState(
        page->client(), [owner](payments::Json order) { return showDetails(owner, std::move(order)); },
        services.notices);
    if (services.lifecycle != nullptr) {
        orders->followLifecycle(*services.lifecycle);
    }
    QPointer<Navigator> stack(&navigator);
    const int route =
        navigator.push(QStringLiteral("membership-orders"),
                       AppRoot::viewUrl(QStringLiteral("membership/MembershipOrdersPage.qml")), orders);
    // The route number is kept rather than closing whatever is on top, so the request closes this
    // page even if another one lies above it.
    QObject::connect(orders, &MembershipOrdersState::closeRequested, &navigator, [stack, route] {
        if (stack) {
            stack->closeRoute(route);
        }
    });
    QObject::connect(orders, &QObject::destroyed, page, [owner] {
        if (owner) {
            owner->refresh();
        }
    });
    return orders;
}

}  // namespace

QObject* openMembershipCenter(const PaymentRoutesServices& services, repository::SocialRepository* repository,
                              const QString& tierId) {
    // Only the server-backed repository can supply what the page needs, so another kind, a null
    // one or a missing navigator ends here before anything is pushed.
    auto* account = qobject_cast<repository::server::ApiSocialRepository*>(repository);
    if (account == nullptr || services.navigator == nullptr) {
        return nullptr;
    }
    QPointer<Navigator> navigator(services.navigator);
    // One membership centre: asked for again (a badge, a showcase's purchase) the
    // navigator goes back to the open one, which shows the tier asked for.
    if (navigator->returnTo(QStringLiteral("membership"))) {
        // If the controller on top is of another type, the code falls through and pushes a new
        // centre. An empty tier id, or a centre whose showcase is not built yet, leaves the
        // selection as it is.
        if (auto* open = qobject_cast<MembershipPageState*>(navigator->topController())) {
            auto* showcase = qobject_cast<MembershipShowcaseState*>(open->showcase());
            if (showcase != nullptr && !tierId.isEmpty()) {
                showcase->selectTier(tierId);
            }
            return open;
        }
    }
    MembershipPageState::Services pageServices;
    pageServices.openUrl =
        services.openUrl ? services.openUrl : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    pageServices.gatewayHost = services.gatewayHost;
    pageServices.notice = services.notices;
    pageServices.copyText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    auto* page = new MembershipPageState(*account, std::move(pageServices), tierId);
    // The page consults this before it announces a paid order, so with the orders page on top the
    // announcement waits for a later check.
    page->setOnTop([navigator, page] { return navigator && navigator->topController() == page; });
    if (services.lifecycle != nullptr) {
        page->followLifecycle(*services.lifecycle);
    }
    const int route =
        navigator->push(QStringLiteral("membership"),
                        AppRoot::viewUrl(QStringLiteral("membership/MembershipPage.qml")), page);
    QObject::connect(page, &MembershipPageState::closeRequested, navigator, [navigator, route] {
        if (navigator) {
            navigator->closeRoute(route);
        }
    });
    QObject::connect(page, &MembershipPageState::comparisonRequested, navigator, [navigator, page] {
        if (navigator) {
            openMembershipComparison(*navigator, page->tiers());
        }
    });
    const QPointer<repository::SocialRepository> owner(account);
    QObject::connect(page, &MembershipPageState::enterpriseRequested, navigator, [services, owner] {
        if (owner) {
            openEnterprisePlans(services, owner.data());
        }
    });
    // The page is captured as a bare pointer because it is the sender: once it is destroyed this
    // handler can no longer run.
    QObject::connect(page, &MembershipPageState::ordersRequested, navigator, [navigator, page, services] {
        if (navigator) {
            pushOrders(*navigator, page, services);
        }
    });
    return page;
}

QObject* openMembershipOrders(const PaymentRoutesServices& services,
                              repository::SocialRepository* repository) {
    // A non-null page proves that the navigator was present, which is why it can be dereferenced
    // in the next statement without a test of its own.
    auto* page = qobject_cast<MembershipPageState*>(openMembershipCenter(services, repository));
    return page == nullptr ? nullptr : pushOrders(*services.navigator, page, services);
}

}  // namespace corvena::ui

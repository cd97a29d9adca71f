/*
 * Opens the coin recharge page on the navigator and returns its controller. It does so for an
 * ApiSocialRepository, from which the page takes its client, preferences and cache namespace. The
 * opener, gateway host and notices come from the route services, with the desktop's URL opener as
 * fallback.
 */
#include <QDesktopServices>
#include <QPointer>

#include "core/repository/server/api_social_repository.h"
#include "ui/app_root.h"
#include "ui/coins/coin_recharge_state.h"
#include "ui/kit/navigator.h"
#include "ui/shell/routes.h"

namespace corvena::ui {

QObject* openCoinRecharge(const PaymentRoutesServices& services, repository::SocialRepository* repository) {
    auto* account = qobject_cast<repository::server::ApiSocialRepository*>(repository);
    // Any other repository, or no navigator, gives nullptr and pushes nothing.
    if (account == nullptr || services.navigator == nullptr) {
        return nullptr;
    }
    QPointer<Navigator> navigator(services.navigator);
    CoinRechargeState::Services pageServices;
    pageServices.openUrl =
        services.openUrl ? services.openUrl : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    pageServices.gatewayHost = services.gatewayHost;
    pageServices.notice = services.notices;
    auto* page = new CoinRechargeState(account->client(), account->preferencesStore(),
                                       account->cacheNamespace(), std::move(pageServices));
    if (services.lifecycle != nullptr) {
        page->followLifecycle(*services.lifecycle);
    }
    const int route = navigator->push(QStringLiteral("coin-recharge"),
                                      AppRoot::viewUrl(QStringLiteral("coins/CoinRechargePage.qml")), page);
    // Connected after push() because the handler needs the route number it returned.
    QObject::connect(page, &CoinRechargeState::closeRequested, navigator, [navigator, route] {
        if (navigator) {
            navigator->closeRoute(route);
        }
    });
    return page;
}

}  // namespace corvena::ui

// The advertiser's pages on the navigator: the wallet, and from it the coin
// recharge, the ledger, the campaign form, all campaigns and a campaign.
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>

#include "core/api/api_client.h"
#include "core/repository/server/api_social_repository.h"
#include "ui/app_root.h"
#include "ui/coins/advertiser_wallet_state.h"
#include "ui/coins/advertising_campaign_form_state.h"
#include "ui/coins/advertising_campaign_pages_state.h"
#include "ui/coins/advertising_ledger_state.h"
#include "ui/kit/navigator.h"
#include "ui/kit/route_end.h"
#include "ui/shell/routes.h"

namespace corvena::ui {

namespace {

// Closes the route when its page asks; `page` signals closeRequested().
template <typename Page>
void closeOnRequest(Navigator* navigator, Page* page, int route) {
    // Queued, so closeRoute() runs after the page's emitting call has returned and not in the
    // middle of the page's own method. The route number is fixed here, so the page closes its own
    // route even if another one lies on top by then.
    QPointer<Navigator> stack(navigator);
    QObject::connect(
        page, &Page::closeRequested, navigator,
        [stack, route] {
            if (stack) {
                stack->closeRoute(route);
            }
        },
        Qt::QueuedConnection);
}

// Shared by the wallet and the campaign list. An empty `closed` means that nothing happens when
// the detail ends.
void openCampaignDetail(Navigator* navigator, std::shared_ptr<api::RuvexApiClient> client,
                        const payments::Json& campaign, std::function<void()> closed) {
    // The page takes its own copy of the campaign, so the reference from the signal need not
    // outlive this call.
    auto* page = new AdvertisingCampaignDetailState(std::move(client), campaign);
    const int route =
        navigator->push(QStringLiteral("advertising-campaign"),
                        AppRoot::viewUrl(QStringLiteral("coins/AdvertisingCampaignDetail.qml")), page);
    closeOnRequest(navigator, page, route);
    if (closed) {
        whenRouteEnds(navigator, route, navigator, std::move(closed));
    }
}

}  // namespace

QObject* openAdvertisingCenter(const PaymentRoutesServices& services,
                               repository::SocialRepository* repository) {
    auto* account = qobject_cast<repository::server::ApiSocialRepository*>(repository);
    // Without a server account or a navigator no page is made, and the caller gets null. The cast
    // also gives null for a null repository.
    if (account == nullptr || services.navigator == nullptr) {
        return nullptr;
    }
    Navigator* navigator = services.navigator;
    const std::shared_ptr<api::RuvexApiClient> client = account->client();
    AdvertiserWalletState::Services pageServices;
    pageServices.client = client;
    // A bare pointer into the account: the store has to stay alive for as long as the page uses
    // it.
    pageServices.preferences = &account->preferencesStore();
    pageServices.userId = account->user().id();
    pageServices.officialOrigin = client->config().officialApiOrigin();
    pageServices.openUrl =
        services.openUrl ? services.openUrl : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    pageServices.copyText = [](const QString& text) {
        // The clipboard belongs to the GUI application, so without one the copy does nothing.
        if (QClipboard* clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr) {
            clipboard->setText(text);
        }
    };
    pageServices.notices = services.notices;
    auto* page = new AdvertiserWalletState(std::move(pageServices));
    if (services.lifecycle != nullptr) {
        page->followLifecycle(*services.lifecycle);
    }
    const int route = navigator->push(QStringLiteral("advertising-center"),
                                      AppRoot::viewUrl(QStringLiteral("coins/AdvertiserPage.qml")), page);
    closeOnRequest(navigator, page, route);
    QPointer<Navigator> stack(navigator);
    QPointer<AdvertiserWalletState> wallet(page);
    // The top-up watch acknowledges only while the wallet is the page on top.
    QObject::connect(navigator, &Navigator::depthChanged, page,
                     [stack, wallet] { wallet->setPageCurrent(stack && stack->topController() == wallet); });
    // Run by signals of other pages and by route ends, which can come after the wallet is gone;
    // hence the check.
    const auto refresh = [wallet] {
        if (wallet) {
            wallet->reload();
        }
    };
    // The handlers below run long after this function has returned, so they hold a guarded pointer
    // to the repository and a copy of the services instead of the references passed in.
    const QPointer<repository::SocialRepository> repo(repository);
    const PaymentRoutesServices routes = services;
    QObject::connect(page, &AdvertiserWalletState::rechargeRequested, page, [routes, repo, stack, refresh] {
        QObject* recharge = openCoinRecharge(routes, repo);
        if (recharge != nullptr && stack) {
            // Bound to the destruction of the recharge controller, so the balance is reloaded
            // however that page was closed, whether or not a recharge took place.
            QObject::connect(recharge, &QObject::destroyed, stack, refresh);
        }
    });
    // Nothing is reloaded when the ledger ends, unlike after the other pages opened from here.
    QObject::connect(page, &AdvertiserWalletState::ledgerRequested, page, [stack, client] {
        if (!stack) {
            return;
        }
        auto* ledger = new AdvertisingLedgerState(client);
        const int id =
            stack->push(QStringLiteral("advertising-ledger"),
                        AppRoot::viewUrl(QStringLiteral("coins/AdvertisingLedgerPage.qml")), ledger);
        closeOnRequest(stack.data(), ledger, id);
    });
    QObject::connect(page, &AdvertiserWalletState::createRequested, page, [stack, client, routes, refresh] {
        if (!stack) {
            return;
        }
        AdvertisingCampaignFormState::Services formServices;
        formServices.client = client;
        formServices.notices = routes.notices;
        auto* form = new AdvertisingCampaignFormState(std::move(formServices));
        const int id =
            stack->push(QStringLiteral("advertising-campaign-form"),
                        AppRoot::viewUrl(QStringLiteral("coins/AdvertisingCampaignForm.qml")), form);
        // closeOnRequest() does not fit here: the form signals closed() with a result. The route
        // closes in both cases, but the wallet is reloaded only after a submission. Queued for the
        // same reason as there.
        QObject::connect(
            form, &AdvertisingCampaignFormState::closed, stack,
            [stack, id, refresh](bool submitted) {
                if (stack) {
                    stack->closeRoute(id);
                }
                if (submitted) {
                    refresh();
                }
            },
            Qt::QueuedConnection);
    });
    QObject::connect(page, &AdvertiserWalletState::allCampaignsRequested, page,
                     [stack, client, refresh](const payments::Json& campaigns) {
                         if (!stack) {
                             return;
                         }
                         // The list works on a copy of what the wallet held at this moment and
                         // does not follow later reloads.
                         auto* all = new AdvertisingCampaignsState(campaigns);
                         const int id = stack->push(
                             QStringLiteral("advertising-campaigns"),
                             AppRoot::viewUrl(QStringLiteral("coins/AdvertisingCampaignsPage.qml")), all);
                         closeOnRequest(stack.data(), all, id);
                         QObject::connect(all, &AdvertisingCampaignsState::campaignRequested, all,
                                          [stack, client](const payments::Json& campaign) {
                                              if (stack) {
                                                  // No callback here, because the end of the list's
                                                  // own route reloads the wallet. Going from the
                                                  // wallet to the list, to a detail and back again
                                                  // thus reloads once, at the last step.
                                                  openCampaignDetail(stack, client, campaign, {});
                                              }
                                          });
                         // Tied to the end of the route and not to closeRequested(), so it does
                         // not depend on the page asking to be closed.
                         whenRouteEnds(stack, id, stack, refresh);
                     });
    QObject::connect(page, &AdvertiserWalletState::campaignRequested, page,
                     [stack, client, refresh](const payments::Json& campaign) {
                         if (stack) {
                             // Opened straight from the wallet, with no list in between, so the
                             // detail itself has to bring the reload.
                             openCampaignDetail(stack, client, campaign, refresh);
                         }
                     });
    // The wallet's controller, already pushed and connected.
    return page;
}

}  // namespace corvena::ui

/*
 * Opens pages on the navigator. Each open function builds a controller, pushes it with its QML
 * view and returns it; the ledger, shop and hub pages are also tied to their route number, so that
 * a close request from the controller closes that route. openCoinLedgerPost is a coroutine
 * instead: it reads a post and hands it to the post pages' own opening step.
 */
#include "ui/coins/coin_hub_pages.h"

#include "core/base/errors.h"
#include "core/repository/server/api_social_repository.h"
#include "core/repository/social_scope.h"
#include "ui/app_root.h"
#include "ui/coins/coin_hub_state.h"
#include "ui/coins/coin_ledger_state.h"
#include "ui/coins/reward_shop_state.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/media/video_viewer_state.h"
#include "ui/plaza/post_services.h"

namespace corvena::ui {

namespace {

// Call it after push, which gives the route number. The navigator is the connection's context, so
// the connection ends with it.
template <typename Page>
void closeOnRequest(Navigator* navigator, Page* page, int route) {
    const QPointer<Navigator> stack(navigator);
    QObject::connect(page, &Page::closeRequested, navigator, [stack, route] {
        if (stack) {
            stack->closeRoute(route);
        }
    });
}

}  // namespace

// The guarded pointers are taken by value because the coroutine outlasts the call. Missing post
// pages throw before anything is fetched; a failed read passes on to the awaiting caller.
QCoro::Task<void> openCoinLedgerPost(QPointer<Navigator> navigator, QPointer<PostActionServices> actions,
                                     QString postId) {
    repository::SocialRepository* repository = actions ? actions->repository() : nullptr;
    if (repository == nullptr || !actions->steps().openPostDetail) {
        throw StateException("no post pages");
    }
    const QPointer<repository::SocialRepository> repo(repository);
    auto fetching = repository->fetchPost(std::move(postId));
    const model::FeedPost post = co_await std::move(fetching);
    // Account, services or navigator may have gone during the read; then there is nowhere to show
    // the post, and the task ends without an error.
    if (!repo || !actions || !navigator) {
        co_return;
    }
    auto opening = actions->steps().openPostDetail(*repo, post, {});
    co_await std::move(opening);
}

QObject* openCoinLedger(const PaymentRoutesServices& services, repository::SocialRepository* repository,
                        std::vector<json::Json> rows,
                        std::function<QCoro::Task<void>(QString postId)> openPost) {
    if (services.navigator == nullptr) {
        return nullptr;
    }
    auto* account = qobject_cast<repository::server::ApiSocialRepository*>(repository);
    const QPointer<AppNotice> notices(services.notices);
    CoinLedgerState::Services pageServices;
    // Other kinds of account leave client and openPost empty, and the page gets just the rows
    // passed in.
    if (account != nullptr) {
        pageServices.client = account->client();
        pageServices.openPost = std::move(openPost);
    }
    // The callback is kept by the page, so it holds the notices by a guarded pointer and drops the
    // message once they are gone.
    pageServices.notify = [notices](QString message) {
        if (notices) {
            notices->show(message);
        }
    };
    auto* page = new CoinLedgerState(std::move(rows), std::move(pageServices));
    const int route = services.navigator->push(
        QStringLiteral("coin-ledger"), AppRoot::viewUrl(QStringLiteral("coins/CoinLedgerPage.qml")), page);
    closeOnRequest(services.navigator, page, route);
    // Started last, so that a close request made during start already finds its connection.
    page->start();
    return page;
}

QObject* openRewardShop(const PaymentRoutesServices& services, repository::SocialRepository* repository) {
    auto* account = qobject_cast<repository::server::ApiSocialRepository*>(repository);
    // Tested before the page is made, so a refusal leaves nothing to delete.
    if (account == nullptr || services.navigator == nullptr) {
        return nullptr;
    }
    auto* page = new RewardShopState(account->client(), &RedemptionIntents::of(*account), services.notices);
    page->setRepository(account);
    const int route = services.navigator->push(
        QStringLiteral("reward-shop"), AppRoot::viewUrl(QStringLiteral("coins/RewardShopPage.qml")), page);
    closeOnRequest(services.navigator, page, route);
    page->start();
    return page;
}

QObject* openCampaignVideoPage(const PaymentRoutesServices& services,
                               repository::SocialRepository* repository, const QString& title,
                               const QString& source) {
    if (services.navigator == nullptr) {
        return nullptr;
    }
    auto* viewer = new VideoViewerState();
    viewer->setTitle(title);
    viewer->setSource(source);
    viewer->setAutoplay(true);
    viewer->setRepository(repository);
    // No close request is connected here; the view gets the navigator itself as a property
    // instead.
    services.navigator->push(QStringLiteral("campaign-video"),
                             AppRoot::viewUrl(QStringLiteral("coins/CampaignVideoPage.qml")), viewer,
                             {{QStringLiteral("navigator"), QVariant::fromValue(services.navigator)}});
    return viewer;
}

QObject* openCoinHub(const PaymentRoutesServices& services, repository::SocialRepository* repository,
                     std::function<QCoro::Task<void>(QString postId)> openPost) {
    if (services.navigator == nullptr) {
        return nullptr;
    }
    CoinHubServices hubServices;
    hubServices.routes = services;
    hubServices.openPost = std::move(openPost);
    // The scope must exist before the page, whose constructor binds to it, so it is created
    // without a parent and given to the page afterwards. From then on it is deleted with the page.
    auto* scope = new repository::SocialScope(repository);
    hubServices.scope = scope;
    // True marks the hub as standalone, which keeps it from presenting reward celebrations.
    auto* page = new CoinHubState(std::move(hubServices), true);
    scope->setParent(page);
    const int route = services.navigator->push(
        QStringLiteral("coin-hub"), AppRoot::viewUrl(QStringLiteral("coins/CoinHubPage.qml")), page);
    closeOnRequest(services.navigator, page, route);
    return page;
}

}  // namespace corvena::ui

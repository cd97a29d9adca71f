/*
 * Opens the comparison and showcase pages by creating a controller, pushing it with its QML view
 * on the navigator and wiring its close request to that route. Both openers go through
 * pushClosable; the showcase one also leads a purchase request on to the membership centre.
 */
#include "ui/membership/membership_routes.h"

#include <QPointer>

#include "core/repository/social_repository.h"
#include "ui/app_root.h"
#include "ui/kit/navigator.h"
#include "ui/membership/membership_comparison_state.h"
#include "ui/membership/payment_pages.h"

namespace corvena::ui {
namespace {

// Page must have a closeRequested signal. The push comes first because the connection needs the
// route number it returns, which names this page's route rather than whichever is on top.
template <typename Page>
Page* pushClosable(Navigator& navigator, const QString& name, const QString& view, Page* page) {
    const int route = navigator.push(name, AppRoot::viewUrl(view), page);
    QPointer<Navigator> stack(&navigator);
    QObject::connect(page, &Page::closeRequested, &navigator, [stack, route] {
        if (stack) {
            stack->closeRoute(route);
        }
    });
    return page;
}

}  // namespace

MembershipComparisonState* openMembershipComparison(Navigator& navigator, const payments::Json& tiers) {
    return pushClosable(navigator, QStringLiteral("membership-comparison"),
                        QStringLiteral("membership/MembershipComparisonPage.qml"),
                        new MembershipComparisonState(tiers));
}

MembershipShowcaseState* openMembershipShowcase(Navigator& navigator, const payments::Json& tiers,
                                                MembershipShowcaseState::Account account,
                                                const QString& selectedTierId,
                                                repository::SocialRepository* repository) {
    auto* page = pushClosable(navigator, QStringLiteral("membership-showcase"),
                              QStringLiteral("membership/MembershipShowcasePage.qml"),
                              new MembershipShowcaseState(tiers, std::move(account), selectedTierId));
    // Buying happens in the membership centre, which shows the tier the showcase showed.
    const QPointer<repository::SocialRepository> owner(repository);
    // The guarded pointer turns null if the repository is destroyed while the page is open. The
    // period code is dropped here: just the tier id travels on, and nothing opens when of answers
    // null.
    QObject::connect(page, &MembershipShowcaseState::purchaseRequested, page,
                     [owner](const QString& tierId, const QString&) {
                         if (PaymentPages* pages = PaymentPages::of(owner)) {
                             pages->openMembershipCenter(tierId);
                         }
                     });
    return page;
}

}  // namespace corvena::ui

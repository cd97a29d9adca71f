/*
 * Opens two membership pages on the navigator. Each function checks what its page needs, creates
 * the state object, pushes it with its QML view and ties its closeRequested signal to the route
 * number it got. The caller receives the state object, or null when nothing was opened.
 */
#include <QPointer>

#include "core/repository/server/api_social_repository.h"
#include "ui/app_root.h"
#include "ui/groups/group_directory_opener.h"
#include "ui/kit/navigator.h"
#include "ui/membership/enterprise_custom_state.h"
#include "ui/membership/group_benefits_state.h"
#include "ui/shell/routes.h"

namespace corvena::ui {

QObject* openEnterprisePlans(const PaymentRoutesServices& services,
                             repository::SocialRepository* repository) {
    // The cast gives null for a null repository as well as for one of another type, so one test
    // covers both. The page needs this type because its client comes from the repository.
    auto* account = qobject_cast<repository::server::ApiSocialRepository*>(repository);
    if (account == nullptr || services.navigator == nullptr) {
        return nullptr;
    }
    QPointer<Navigator> navigator(services.navigator);
    // The catalogue's support object arrives with the page's first reload.
    auto* page = new EnterpriseCustomState({.client = account->client(),
                                            .repository = account,
                                            .notices = services.notices,
                                            .showChat = services.showChat},
                                           payments::Json::object());
    const int route =
        navigator->push(QStringLiteral("enterprise-plans"),
                        AppRoot::viewUrl(QStringLiteral("membership/EnterpriseCustomPage.qml")), page);
    // Connected after the push because the route number is known only then. With the navigator as
    // context, the connection ends when the navigator is destroyed.
    QObject::connect(page, &EnterpriseCustomState::closeRequested, navigator, [navigator, route] {
        if (navigator) {
            navigator->closeRoute(route);
        }
    });
    return page;
}

QObject* openGroupBenefits(const PaymentRoutesServices& services, repository::SocialRepository* repository,
                           const QString& groupId, const QString& groupName, bool canManage, bool owner) {
    if (repository == nullptr || services.navigator == nullptr) {
        return nullptr;
    }
    QPointer<Navigator> navigator(services.navigator);
    // The listing callback may run long after this function has returned. It therefore holds
    // guarded pointers and does nothing once the repository or the navigator is gone.
    const QPointer<repository::SocialRepository> account(repository);
    auto* page =
        new GroupBenefitsState({.repository = account,
                                .notices = services.notices,
                                .openListing =
                                    [account, navigator, groupId] {
                                        if (account && navigator) {
                                            openGroupListing(account.data(), navigator.data(), groupId);
                                        }
                                    }},
                               groupId, groupName, canManage, owner);
    const int route =
        navigator->push(QStringLiteral("group-benefits"),
                        AppRoot::viewUrl(QStringLiteral("membership/GroupBenefitsPage.qml")), page);
    QObject::connect(page, &GroupBenefitsState::closeRequested, navigator, [navigator, route] {
        if (navigator) {
            navigator->closeRoute(route);
        }
    });
    return page;
}

}  // namespace corvena::ui

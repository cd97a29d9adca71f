/*
 * Keeps one set of payment page openers as a direct child of a repository, so that code holding
 * the repository can find them by type. Installing stores the services, and each opener rebuilds
 * the bundle from those members and hands it, with the parent repository, to the free function of
 * its own name.
 */
#include "ui/membership/payment_pages.h"

#include "core/repository/social_repository.h"
#include "platform/app_lifecycle.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"

namespace corvena::ui {

PaymentPages::PaymentPages(repository::SocialRepository& repository, const PaymentRoutesServices& services)
    : QObject(&repository),
      _navigator(services.navigator),
      _notices(services.notices),
      _lifecycle(services.lifecycle),
      _gatewayHost(services.gatewayHost),
      _openUrl(services.openUrl),
      _showChat(services.showChat) {
    setObjectName(QStringLiteral("payment-pages"));
}

PaymentPages* PaymentPages::install(repository::SocialRepository& repository,
                                    const PaymentRoutesServices& services) {
    // The old pages go first, since of() returns a single match and must not find two. On a first
    // install this deletes nullptr, which does nothing.
    delete of(&repository);
    return new PaymentPages(repository, services);
}

PaymentPages* PaymentPages::of(const repository::SocialRepository* repository) {
    return repository == nullptr
               ? nullptr
               : repository->findChild<PaymentPages*>(QString(), Qt::FindDirectChildrenOnly);
}

repository::SocialRepository* PaymentPages::repository() const {
    // Valid because the constructor accepts only a repository as parent.
    return static_cast<repository::SocialRepository*>(parent());
}

PaymentRoutesServices PaymentPages::services() const {
    return {.navigator = _navigator,
            .notices = _notices,
            .lifecycle = _lifecycle,
            .gatewayHost = _gatewayHost,
            .openUrl = _openUrl,
            .showChat = _showChat};
}

QObject* PaymentPages::openMembershipCenter(const QString& tierId) {
    // The ui:: prefix is needed: unqualified, the name would find this member instead of the free
    // function.
    return ui::openMembershipCenter(services(), repository(), tierId);
}

QObject* PaymentPages::openCoinRecharge() {
    return ui::openCoinRecharge(services(), repository());
}

QObject* PaymentPages::openEnterprisePlans() {
    return ui::openEnterprisePlans(services(), repository());
}

}  // namespace corvena::ui

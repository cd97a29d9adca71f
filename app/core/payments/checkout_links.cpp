#include "core/payments/checkout_links.h"

namespace corvena::payments {

std::optional<QUrl> acceptedCheckoutLink(const QString& link, const QString& gatewayHost, CheckoutKind kind) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || gatewayHost.isEmpty() ||
        url.host().compare(gatewayHost, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty() ||
        url.path(QUrl::FullyEncoded) != QLatin1String("/submit.php")) {
        return std::nullopt;
    }
    // QUrl keeps a written-out port; the default one names no other service.
    if (kind == CheckoutKind::membership && url.port() != -1 && url.port() != 443) {
        return std::nullopt;
    }
    return url;
}

}  // namespace corvena::payments

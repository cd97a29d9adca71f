#include "core/payments/checkout_links.h"

#include <QHostAddress>

namespace corvena::payments {

namespace {

// A gateway on this machine (a local test setup) listens on a port of its own.
bool loopbackHost(const QString& host) {
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}

}  // namespace

std::optional<QUrl> acceptedCheckoutLink(const QString& link, const QString& gatewayHost, CheckoutKind kind) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || gatewayHost.isEmpty() ||
        url.host().compare(gatewayHost, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty() ||
        url.path(QUrl::FullyEncoded) != QLatin1String("/submit.php")) {
        return std::nullopt;
    }
    // QUrl keeps a written-out port; the default one names no other service.
    if (kind == CheckoutKind::membership && url.port() != -1 && url.port() != 443 &&
        !loopbackHost(gatewayHost)) {
        return std::nullopt;
    }
    return url;
}

}  // namespace corvena::payments

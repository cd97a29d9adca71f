#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace corvena::payments {

// Which checkout links from the server the app opens in the browser: https on the
// payment gateway's host, the path exactly "/submit.php", no user information; any
// query and fragment. Membership orders also refuse an explicit port (443 written out
// counts as none) unless the gateway is on this machine; coin orders do not look at the
// port.
enum class CheckoutKind { membership, coins };
std::optional<QUrl> acceptedCheckoutLink(const QString& link, const QString& gatewayHost, CheckoutKind kind);

}  // namespace corvena::payments

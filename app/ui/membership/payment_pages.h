#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/app_lifecycle.h"
#include "ui/kit/app_notice.h"
#include "ui/kit/navigator.h"
#include "ui/shell/routes.h"

namespace corvena::ui {

// The money pages of one signed-in account, kept on its repository: a badge in a chat
// row, the showcase and the boost page reach the membership centre and the coin recharge
// through it, without every screen between them passing the window's services along.
class PaymentPages : public QObject {
    Q_OBJECT

public:
    // Puts the account's pages on the repository, replacing earlier ones; they go with it.
    static PaymentPages* install(repository::SocialRepository& repository,
                                 const PaymentRoutesServices& services);
    // nullptr when the shell has not installed any (a test, the signed-out repository).
    static PaymentPages* of(const repository::SocialRepository* repository);

    repository::SocialRepository* repository() const;
    PaymentRoutesServices services() const;
    AppNotice* notices() const { return _notices; }

    // Each answers the opened page's controller, or nullptr.
    QObject* openMembershipCenter(const QString& tierId = {});
    QObject* openCoinRecharge();
    QObject* openEnterprisePlans();

private:
    PaymentPages(repository::SocialRepository& repository, const PaymentRoutesServices& services);

    // The window's services may end before the account does.
    QPointer<Navigator> _navigator;
    QPointer<AppNotice> _notices;
    QPointer<AppLifecycle> _lifecycle;
    QString _gatewayHost;
    std::function<bool(const QUrl&)> _openUrl;
    std::function<void(const model::ChatPreview&)> _showChat;
};

}  // namespace corvena::ui

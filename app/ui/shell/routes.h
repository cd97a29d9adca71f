#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QUrl>
#include <functional>

namespace corvena {
class AppLifecycle;
}
namespace corvena::model {
class ChatPreview;
}
namespace corvena::repository {
class SocialRepository;
}

namespace corvena::ui {

class AppNotice;
class Navigator;

// What the money pages use of the shell; everything outlives the pages.
struct PaymentRoutesServices {
    Navigator* navigator = nullptr;
    AppNotice* notices = nullptr;
    // Entering the foreground checks unpaid orders again; may be absent.
    AppLifecycle* lifecycle = nullptr;
    // AppConfig::paymentGatewayHost(): the only host a checkout link may name.
    QString gatewayHost;
    // Opens a link in the system browser; empty: the desktop's URL opener.
    std::function<bool(const QUrl&)> openUrl;
    // Shows a chat of the account in the shell (the official support chat); may be empty.
    std::function<void(const model::ChatPreview&)> showChat;
};

// The membership centre of a server-backed account, showing `tierId` first when the
// catalogue has it. Answers the page's controller (owned by its route), or nullptr when
// the repository is not server-backed or there is no navigator.
QObject* openMembershipCenter(const PaymentRoutesServices& services, repository::SocialRepository* repository,
                              const QString& tierId = {});

// The orders page of the membership centre, opened over a new centre (its rows open in
// the centre's details sheet). Answers the orders page's controller, or nullptr.
QObject* openMembershipOrders(const PaymentRoutesServices& services,
                              repository::SocialRepository* repository);

// The coin recharge page of a server-backed account; its draft is kept under the
// repository's cache namespace, so one account has one draft whoever opens the page.
// Answers the page's controller (owned by its route), or nullptr.
QObject* openCoinRecharge(const PaymentRoutesServices& services, repository::SocialRepository* repository);

// The advertiser's home ("广告中心") of a server-backed account, with its ledger and campaign
// pages. Answers the page's controller (owned by its route), or nullptr.
QObject* openAdvertisingCenter(const PaymentRoutesServices& services,
                               repository::SocialRepository* repository);

// The enterprise plans page ("企业定制化方案") of a server-backed account: its custom plans,
// its inquiries and the inquiry form. Answers the page's controller, or nullptr.
QObject* openEnterprisePlans(const PaymentRoutesServices& services, repository::SocialRepository* repository);

// The benefits page of one group ("群组权益"): capacity expansion bought with coins and the
// directory listing. Answers the page's controller (owned by its route), or nullptr
// without a navigator.
QObject* openGroupBenefits(const PaymentRoutesServices& services, repository::SocialRepository* repository,
                           const QString& groupId, const QString& groupName, bool canManage, bool owner);

// The coin hub as the me tab's page "奖励与金币" (its wallet), for any account: signed out it
// shows what it can. `openPost` shows a post (the ledger's boost orders lead there); may be
// empty. Answers the page's controller (owned by its route), or nullptr without a navigator.
QObject* openCoinHub(const PaymentRoutesServices& services, repository::SocialRepository* repository,
                     std::function<QCoro::Task<void>(QString postId)> openPost = {});

}  // namespace corvena::ui

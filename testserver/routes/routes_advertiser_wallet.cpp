// The advertiser's wallet: the account with its placements, the campaigns and
// their states, the ledger in pages, top-ups and a campaign's payment order.
#include <stdexcept>

#include "advertiser_wallet.h"
#include "router.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

using WalletHandler = std::function<ServerResponse(AdvertiserWallet&, const ServerRequest&,
                                                   const QStringList&, const ServerSession&)>;

// Registers one route behind a sign-in check. The wrapper resolves the session before it calls the
// handler, so the handlers below can use session.userId without testing it.
void addWalletRoute(TestServer& server, const QByteArray& method, const QString& path,
                    WalletHandler handler) {
    // The lambda keeps the server by reference and the handler by value. The server therefore has
    // to outlive the routes in its router, while the handler passed in may be a temporary.
    server.router().add(method, path,
                        [&server, handler](const ServerRequest& request, const QStringList& captures) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            // The wallet is looked up on each request, not at registration, so the
                            // route itself holds no reference to it.
                            return handler(AdvertiserWallet::of(server), request, captures, *session);
                        });
}

// Shared by the state and order routes, which both look up a campaign together with the caller's
// user id and answer this when they get null.
ServerResponse notFound() {
    return ServerResponse::error(404, QStringLiteral("投放计划不存在"));
}

}  // namespace

void addAdvertiserWalletRoutes(TestServer& server) {
    const QString wallet = QStringLiteral("/v1/advertising/wallet");
    addWalletRoute(
        server, "GET", wallet,
        [](AdvertiserWallet& desk, const ServerRequest&, const QStringList&, const ServerSession& session) {
            return ServerResponse::json(200, desk.walletJson(session.userId));
        });
    addWalletRoute(server, "GET", wallet + QStringLiteral("/ledger"),
                   [](AdvertiserWallet& desk, const ServerRequest& request, const QStringList&,
                      const ServerSession& session) {
                       // A first page is asked for without a cursor. A missing parameter becomes
                       // an empty string, so ledgerPage sees no difference between a missing
                       // cursor and an empty one.
                       const QString cursor =
                           request.queryValue(QStringLiteral("cursor")).value_or(QString());
                       return ServerResponse::json(200, desk.ledgerPage(session.userId, cursor));
                   });
    addWalletRoute(
        server, "GET", wallet + QStringLiteral("/topups"),
        [](AdvertiserWallet& desk, const ServerRequest&, const QStringList&, const ServerSession& session) {
            // Starting from an explicit array makes a caller without top-ups get "items": []. A
            // default-constructed Json would be sent as null.
            Json items = Json::array();
            for (const auto& [id, topup] : desk.topups) {
                // The map holds the top-ups of different users side by side, so this test is what
                // keeps other people's entries out of the list.
                if (topup.userId == session.userId) {
                    // The units travel as text, so a client that reads JSON numbers as doubles
                    // does not round large values.
                    items.push_back(Json{{"id", id.toStdString()},
                                         {"status", topup.status.toStdString()},
                                         {"units", std::to_string(topup.units)}});
                }
            }
            return ServerResponse::json(200, Json{{"items", items}});
        });
    addWalletRoute(server, "GET", wallet + QStringLiteral("/topups/") + kIdCapture,
                   [](AdvertiserWallet& desk, const ServerRequest&, const QStringList& ids,
                      const ServerSession& session) {
                       // The id is lower-cased before the lookup, so an address with "AB12" finds
                       // the entry stored under "ab12".
                       const auto found = desk.topups.find(ids[0].toLower());
                       // The end test has to come first, because found->second must not be read
                       // without a match. A top-up of another user gets the same 404 as an unknown
                       // id, so the answer does not reveal that it exists.
                       if (found == desk.topups.end() || found->second.userId != session.userId) {
                           return ServerResponse::error(404, QStringLiteral("充值记录不存在"));
                       }
                       // The id comes from the map key, not from the address, so the answer has
                       // the stored spelling.
                       return ServerResponse::json(200, Json{{"id", found->first.toStdString()},
                                                             {"status", found->second.status.toStdString()}});
                   });
    addWalletRoute(
        server, "GET", wallet + QStringLiteral("/campaigns"),
        [](AdvertiserWallet& desk, const ServerRequest&, const QStringList&, const ServerSession& session) {
            return ServerResponse::json(200, desk.campaignsJson(session.userId));
        });
    addWalletRoute(server, "POST", wallet + QStringLiteral("/campaigns"),
                   [](AdvertiserWallet& desk, const ServerRequest& request, const QStringList&,
                      const ServerSession& session) {
                       try {
                           // create reports a refusal by throwing. The exception type picks the
                           // status: length_error becomes 402 with a code the client can test, and
                           // invalid_argument becomes 400 with the message alone.
                           return ServerResponse::json(200, desk.create(session.userId, bodyOf(request)));
                       } catch (const std::length_error& refused) {
                           // Both caught types derive from std::logic_error but not from each
                           // other, so their order is free. A handler for logic_error placed above
                           // them would swallow both and lose the 402.
                           return ServerResponse::error(402, QString::fromUtf8(refused.what()),
                                                        QStringLiteral("INSUFFICIENT_COINS"));
                       } catch (const std::invalid_argument& refused) {
                           return ServerResponse::error(400, QString::fromUtf8(refused.what()));
                       }
                   });
    addWalletRoute(
        server, "POST", wallet + QStringLiteral("/campaigns/") + kIdCapture + QStringLiteral("/state"),
        [](AdvertiserWallet& desk, const ServerRequest& request, const QStringList& ids,
           const ServerSession& session) {
            // The pointer leads to the campaign itself, which changeState takes by reference, so
            // it has to be tested for null before the call.
            AdvertiserWallet::Campaign* campaign = desk.campaign(session.userId, ids[0]);
            if (campaign == nullptr) {
                return notFound();
            }
            try {
                return ServerResponse::json(
                    200, desk.changeState(*campaign, QString::fromStdString(bodyText(request, "state"))));
            } catch (const std::logic_error& refused) {
                // logic_error also covers its subclasses, such as invalid_argument, so those
                // refusals of a state change end in a 409 too. Other exceptions leave the handler.
                return ServerResponse::error(409, QString::fromUtf8(refused.what()));
            }
        });
    // This address lies outside the wallet prefix, so it is written out in full.
    addWalletRoute(
        server, "GET", QStringLiteral("/v1/advertising/campaigns/") + kIdCapture + QStringLiteral("/order"),
        [](AdvertiserWallet& desk, const ServerRequest&, const QStringList& ids,
           const ServerSession& session) {
            const AdvertiserWallet::Campaign* campaign = desk.campaign(session.userId, ids[0]);
            if (campaign == nullptr) {
                return notFound();
            }
            // The status and the method are constants here. Just the id and the creation time come
            // from the campaign, so the answer is the same whatever state the campaign is in.
            return ServerResponse::json(200, Json{{"campaignId", campaign->id.toStdString()},
                                                  {"status", "paid"},
                                                  {"method", "金币"},
                                                  {"createdAt", campaign->createdAt.toStdString()}});
        });
}

}  // namespace corvena::testserver

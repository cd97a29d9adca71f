/*
 * Plays the shop and the payment gateway for membership and coin orders. A signed-in client
 * creates an order through the JSON routes, the checkout page then posts that order's id back, and
 * the state marks it paid; a paid coin order also credits the buyer. Orders live in the server
 * state as JSON objects, and lookups return pointers into it, so a cancel edits the stored order
 * in place. Copies shown for single orders leave out the owner's id.
 */
#include <QDateTime>
#include <algorithm>
#include <functional>

#include "advertiser_wallet.h"
#include "boost_desk.h"
#include "enterprise_desk.h"
#include "reward_desk.h"
#include "router.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

// Membership badges, the tier catalogue, membership and coin orders and the checkout
// page from the server's state. Added before the membership and coin routes, so these
// answer their paths.
namespace {

// Shared by the membership and coin routes for a lookup that returned null.
ServerResponse orderNotFound() {
    return ServerResponse::error(404, QStringLiteral("订单不存在"), QStringLiteral("NOT_FOUND"));
}

// A page of `orders` from the cursor (an offset as text), newest first.
Json orderPage(const std::vector<Json>& orders, const ServerRequest& request, const char* listKey) {
    // A missing limit means 20; text that is not a number becomes 0 and is raised to 1, and larger
    // values stop at 100.
    const int limit = std::clamp(
        request.queryValue(QStringLiteral("limit")).value_or(QStringLiteral("20")).toInt(), 1, 100);
    // A missing or unreadable cursor converts to 0, which is the first page.
    const std::size_t from = request.queryValue(QStringLiteral("cursor")).value_or(QString()).toULongLong();
    Json rows = Json::array();
    // With 45 orders and limit 20 the pages start at 0, 20 and 40, and the last has 5 rows. A
    // cursor past the end gives no rows and no next page.
    for (std::size_t index = from; index < orders.size() && rows.size() < std::size_t(limit); ++index) {
        rows.push_back(orders[index]);
    }
    const std::size_t next = from + rows.size();
    // The key is present on the last page too, as null. Since the cursor is an offset, an order
    // added at the front between two requests shifts the rows, and the last row of one page
    // appears again on the next.
    return Json{{listKey, rows},
                {"nextCursor", next < orders.size() ? Json(std::to_string(next)) : Json(nullptr)}};
}

// Takes the order by value, so erasing the owner changes the copy and the stored order keeps the
// field that the checkout needs to credit the buyer.
Json shownOrder(Json order) {
    order.erase("userId");
    return order;
}

// The id comes from the query string and lands inside an attribute, so it is escaped first. Both
// values go into one arg call, which fills the places in a single pass: a "%1" within the heading
// or id is not replaced again. The id fills both the text and the form's target.
QByteArray checkoutPage(const QString& orderId, const QString& heading) {
    const QString id = orderId.toHtmlEscaped();
    return QStringLiteral(
               "<!doctype html><html lang=\"zh\"><head><meta charset=\"utf-8\"><title>收银台</title></head>"
               "<body><h1>%1</h1><p>订单 %2</p><form method=\"post\" action=\"/submit.php?order=%2\">"
               "<button id=\"pay\" type=\"submit\">确认支付</button></form></body></html>")
        .arg(heading.toHtmlEscaped(), id)
        .toUtf8();
}

// Recharged coins go to the user's one coin wallet, with a line in the ad
// account's ledger too, as the ad centre spends from that wallet.
void creditRecharge(TestServer& server, const QString& userId, qint64 coins) {
    AdvertiserWallet& wallet = AdvertiserWallet::of(server);
    AdvertiserWallet::LedgerEntry entry;
    entry.kind = QStringLiteral("coin_recharge");
    // The ledger counts in units and holds the amount as text, while the credit below takes whole
    // coins, so only this line multiplies.
    entry.deltaUnits = std::to_string(coins * AdvertiserWallet::kUnitsPerCoin);
    entry.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    wallet.addLedgerEntry(userId, entry);
    // This call is what raises the balance; the ledger entry above only records the recharge.
    RewardDesk::of(server).credit(userId, coins, QStringLiteral("coin_recharge"), QStringLiteral("金币充值"));
}

// The payment gateway's checkout page: pressing its button pays the order.
void addCheckoutPage(TestServer& server) {
    // Added to the router directly, without a session check, as a browser opening the page has no
    // session to show. The GET only draws the form and leaves the order as it was.
    server.router().add("GET", QStringLiteral("/submit.php"),
                        [](const ServerRequest& request, const QStringList&) {
                            return ServerResponse::raw(
                                200,
                                checkoutPage(request.queryValue(QStringLiteral("order")).value_or(QString()),
                                             QStringLiteral("收银台")),
                                "text/html; charset=utf-8");
                        });
    server.router().add(
        "POST", QStringLiteral("/submit.php"), [&server](const ServerRequest& request, const QStringList&) {
            const QString id = request.queryValue(QStringLiteral("order")).value_or(QString());
            // Fetched before paying and read again afterwards, so payOrder must not move or remove
            // stored orders, or this pointer would dangle.
            const Json* recharge = server.state().coinOrder({}, id);
            const bool paid = server.state().payOrder(id);
            // Coins are credited only if payOrder reports success and the id belongs to a coin
            // order. When it reports failure, the page answers 409 and the balance stays as it is.
            if (paid && recharge != nullptr) {
                creditRecharge(server, QString::fromStdString(recharge->value("userId", std::string())),
                               QString::fromStdString(recharge->value("coins", std::string())).toLongLong());
            }
            return ServerResponse::raw(paid ? 200 : 409,
                                       checkoutPage(id, paid ? QStringLiteral("支付完成，请返回应用")
                                                             : QStringLiteral("订单无法支付")),
                                       "text/html; charset=utf-8");
        });
}

using UserHandler =
    std::function<ServerResponse(const ServerRequest&, const QStringList&, const QString& userId)>;

// Answers 401 without a live session; the handler chooses its own status.
void addUserRoute(TestServer& server, const QByteArray& method, const QString& path, UserHandler handler) {
    // The handler is copied into the closure. It receives just the user id, so code behind this
    // route cannot reach the session token.
    server.router().add(method, path,
                        [&server, handler](const ServerRequest& request, const QStringList& captures) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            return handler(request, captures, session->userId);
                        });
}

void addOrderRoutes(TestServer& server) {
    const QString base = QStringLiteral("/v1/membership");
    // Shortens the calls below. It is used only while this function runs, so the handlers capture
    // the server themselves and do not depend on it.
    auto signedIn = [&server](const QByteArray& method, const QString& path, UserHandler handler) {
        addUserRoute(server, method, path, std::move(handler));
    };
    // Membership lists come under "orders", while coin lists use "items"; the paging is the same.
    signedIn("GET", base + QStringLiteral("/orders"),
             [&server](const ServerRequest& request, const QStringList&, const QString& userId) {
                 return ServerResponse::json(
                     200, orderPage(server.state().membershipOrders(userId), request, "orders"));
             });
    signedIn("GET", base + QStringLiteral("/orders/") + kIdCapture,
             [&server](const ServerRequest&, const QStringList& ids, const QString& userId) {
                 // value(0) gives an empty string when there is no capture, where indexing would
                 // be out of range.
                 const Json* order = server.state().membershipOrder(userId, ids.value(0));
                 return order == nullptr ? orderNotFound() : ServerResponse::json(200, shownOrder(*order));
             });
    signedIn("POST", base + QStringLiteral("/orders"),
             [&server](const ServerRequest& request, const QStringList&, const QString& userId) {
                 const Json body = bodyOf(request);
                 const QString period = QString::fromStdString(bodyText(request, "periodCode"));
                 try {
                     return ServerResponse::json(
                         200, server.state().createMembershipOrder(
                                  userId, QString::fromStdString(bodyText(request, "tierId")),
                                  body.contains("periodCode") ? std::optional(period) : std::nullopt,
                                  QString::fromStdString(bodyText(request, "method")),
                                  QString::fromStdString(bodyText(request, "idempotencyKey"))));
                 } catch (const std::invalid_argument&) {
                     // The state reports a refused order by throwing invalid_argument. Other
                     // exception types are not caught here.
                     return ServerResponse::error(400, QStringLiteral("会员套餐不存在"),
                                                  QStringLiteral("BAD_REQUEST"));
                 }
             });
    signedIn("POST", base + QStringLiteral("/orders/") + kIdCapture + QStringLiteral("/cancel"),
             [&server](const ServerRequest&, const QStringList& ids, const QString& userId) {
                 Json* order = server.state().membershipOrder(userId, ids.value(0));
                 if (order == nullptr) {
                     return orderNotFound();
                 }
                 // Only a pending order changes. Cancelling a paid or already cancelled one still
                 // answers 200, with the status it has, so the client must read the status to
                 // learn the outcome.
                 if (order->value("status", std::string()) == "pending") {
                     (*order)["status"] = "cancelled";
                 }
                 return ServerResponse::json(200, shownOrder(*order));
             });
}

}  // namespace

// Registers the coin routes, which addPaymentRoutes does not do, so a server that offers
// recharging has to call both functions. The checkout page that pays these orders comes from the
// other one.
void addRechargeRoutes(TestServer& server) {
    auto signedIn = [&server](const QByteArray& method, const QString& path, UserHandler handler) {
        addUserRoute(server, method, path, std::move(handler));
    };
    signedIn("GET", QStringLiteral("/v1/coins/config"),
             [&server](const ServerRequest&, const QStringList&, const QString&) {
                 return ServerResponse::json(200, server.state().coinConfig());
             });
    signedIn("GET", QStringLiteral("/v1/coins/orders"),
             [&server](const ServerRequest& request, const QStringList&, const QString& userId) {
                 return ServerResponse::json(200,
                                             orderPage(server.state().coinOrders(userId), request, "items"));
             });
    signedIn("GET", QStringLiteral("/v1/coins/orders/") + kIdCapture,
             [&server](const ServerRequest&, const QStringList& ids, const QString& userId) {
                 const Json* order = server.state().coinOrder(userId, ids.value(0));
                 return order == nullptr ? orderNotFound() : ServerResponse::json(200, shownOrder(*order));
             });
    signedIn("POST", QStringLiteral("/v1/coins/orders"),
             [&server](const ServerRequest& request, const QStringList&, const QString& userId) {
                 // One copy serves both checks below, so they judge the request by the same
                 // configuration.
                 const Json config = server.state().coinConfig();
                 // A configuration without the key counts as closed.
                 if (config.value("enabled", false) != true) {
                     return ServerResponse::error(503, QStringLiteral("金币充值暂未开放"));
                 }
                 const Json body = bodyOf(request);
                 // The client sends back the revision it showed the user, so an order made under
                 // older rules is refused before it is created. A body without a revision matches
                 // only a configuration that has none either, as both then read as null.
                 if (body.value("revision", Json()) != config.value("revision", Json())) {
                     return ServerResponse::error(409, QStringLiteral("充值规则已更新，请刷新后重新确认"));
                 }
                 try {
                     return ServerResponse::json(200, server.state().createCoinOrder(userId, body));
                 } catch (const std::invalid_argument&) {
                     return ServerResponse::error(400, QStringLiteral("充值金额无效"));
                 }
             });
    signedIn("POST", QStringLiteral("/v1/coins/orders/") + kIdCapture + QStringLiteral("/cancel"),
             [&server](const ServerRequest&, const QStringList& ids, const QString& userId) {
                 // A mutable pointer into the state, so setting the status below changes the order
                 // that later reads return. Orders that are no longer pending come back unchanged.
                 Json* order = server.state().coinOrder(userId, ids.value(0));
                 if (order == nullptr) {
                     return orderNotFound();
                 }
                 if (order->value("status", std::string()) == "pending") {
                     (*order)["status"] = "cancelled";
                 }
                 return ServerResponse::json(200, shownOrder(*order));
             });
}

// Adds the checkout page, the membership orders, and a catalogue and badges read from the state at
// each request, so changes made while the server runs show at once.
void addPaymentRoutes(TestServer& server) {
    addCheckoutPage(server);
    addOrderRoutes(server);
    const QString base = QStringLiteral("/v1/membership");
    addSignedInRoute(server, "GET", base + QStringLiteral("/catalog"),
                     [&server](const ServerRequest&, const QStringList&, const ServerSession&) {
                         return Json{{"tiers", server.state().membershipCatalog()},
                                     {"paymentMethods", server.state().paymentMethods()},
                                     {"policies", server.state().membershipPolicies()},
                                     {"enterpriseSupport", EnterpriseDesk::of(server).support}};
                     });
    addSignedInRoute(server, "GET", base + QStringLiteral("/users/") + kIdCapture,
                     [&server](const ServerRequest&, const QStringList& captures, const ServerSession&) {
                         // The badge is that of the user in the path, not of the one signed in.
                         return server.state().membershipBadge(captures.value(0));
                     });
}

}  // namespace corvena::testserver

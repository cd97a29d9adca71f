// Post boosts: the boost state of an own public post, quotes of a tier and
// duration, and purchases under an idempotency key that spend the user's
// coins and decorate the post in the feed.
#include "boost_desk.h"
#include "reward_desk.h"
#include "routes/routes.h"
#include "routes/signed_in_routes.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

using BoostHandler = std::function<ServerResponse(BoostDesk&, const ServerRequest&, const QString& postId,
                                                  const ServerSession&)>;

// Answers 401 without a session and 403 for a post that is not the caller's
// own public original, else the handler's answer. Posts the state does not
// hold go on to the coin routes' plain answers.
void addBoostRoute(TestServer& server, const QByteArray& method, const QString& suffix,
                   BoostHandler handler) {
    // The suffix is appended to the post's address, so an empty one gives the boost state itself
    // and "/quote" or "/purchase" an operation on it.
    server.router().add(method, QStringLiteral("/v1/post-boost/") + kIdCapture + suffix,
                        [&server, handler](const ServerRequest& request, const QStringList& ids) {
                            const auto session = server.authenticate(request);
                            if (!session) {
                                return ServerResponse::error(401, QStringLiteral("登录已过期"),
                                                             QStringLiteral("UNAUTHORIZED"));
                            }
                            // The handler receives this lower-case id and not the raw capture, so
                            // the desk sees one spelling per post.
                            const QString postId = ids[0].toLower();
                            const ServerPost* post = server.state().post(postId);
                            if (post == nullptr) {
                                return Router::passOn();
                            }
                            // Three conditions must hold together: the caller wrote the post, it
                            // is public, and it has no source post. They are checked here once, so
                            // the handlers can rely on them.
                            if (post->authorId != session->userId || post->visibility != u"public" ||
                                !post->sourcePostId.isEmpty()) {
                                return ServerResponse::error(403, QStringLiteral("只能加热自己的公开动态"));
                            }
                            return handler(BoostDesk::of(server), request, postId, *session);
                        });
}

}  // namespace

void addBoostRoutes(TestServer& server) {
    addBoostRoute(
        server, "GET", QString(),
        [](BoostDesk& desk, const ServerRequest&, const QString& postId, const ServerSession& session) {
            // The current time is passed in, so the desk judges the boost as of this request.
            return ServerResponse::json(
                200, desk.stateJson(session.userId, postId, QDateTime::currentDateTimeUtc()));
        });
    addBoostRoute(
        server, "POST", QStringLiteral("/quote"),
        [](BoostDesk& desk, const ServerRequest& request, const QString& postId,
           const ServerSession& session) {
            // The quote and the purchase both get their price and balance from figures, so they
            // apply the same rules to the same body.
            const auto figures =
                desk.figures(session.userId, postId, bodyOf(request), QDateTime::currentDateTimeUtc());
            // A non-empty error marks a refusal and comes with its own status. The other figures
            // are used only past this test.
            if (!figures.error.isEmpty()) {
                return ServerResponse::error(figures.errorStatus, figures.error);
            }
            // The balance is in units and the price in coins, so the price is converted before
            // subtracting. The result is negative when the user cannot pay: a balance worth 50
            // coins against a price of 80 leaves minus 30 coins in units.
            const qint64 left = figures.balanceUnits - figures.coins * RewardDesk::kUnitsPerCoin;
            // A shortfall is not an error in a quote. The remaining balance is shown as zero and
            // canPay is false, while a remainder of exactly zero still counts as payable.
            return ServerResponse::json(
                200, Json{{"coins", std::to_string(figures.coins)},
                          {"remainingBalance", RewardDesk::coinsText(left < 0 ? 0 : left)},
                          {"expiresAt", figures.expiresAt.toString(Qt::ISODateWithMs).toStdString()},
                          {"canPay", left >= 0},
                          {"upgrade", figures.upgrade}});
        });
    addBoostRoute(server, "POST", QStringLiteral("/purchase"),
                  [&server](BoostDesk& desk, const ServerRequest& request, const QString& postId,
                            const ServerSession& session) {
                      const QString key =
                          QString::fromUtf8(request.header("idempotency-key").value_or(QByteArray()));
                      // A missing header and an empty one are refused alike, since without a key a
                      // repeated purchase could not be recognised.
                      if (key.isEmpty()) {
                          return ServerResponse::error(400, QStringLiteral("缺少幂等键"));
                      }
                      // The user id is part of the slot, so two users who happen to send the same
                      // key do not receive each other's answers.
                      const QString slot = session.userId + u':' + key;
                      // This lookup has to come before the figures and the balance test. A repeat
                      // after a lost answer gets the stored result and spends nothing, even if the
                      // first purchase used up the coins.
                      if (const auto done = desk.purchases.find(slot); done != desk.purchases.end()) {
                          return ServerResponse::json(200, done->second);
                      }
                      // One moment is used for both the figures and the purchase, so the two
                      // cannot disagree about what is still running.
                      const QDateTime now = QDateTime::currentDateTimeUtc();
                      const auto figures = desk.figures(session.userId, postId, bodyOf(request), now);
                      if (!figures.error.isEmpty()) {
                          return ServerResponse::error(figures.errorStatus, figures.error);
                      }
                      // The same comparison as canPay in the quote, made again because the balance
                      // may have changed since. A balance equal to the price passes.
                      if (figures.balanceUnits < figures.coins * RewardDesk::kUnitsPerCoin) {
                          return ServerResponse::error(409, QStringLiteral("金币余额不足"));
                      }
                      const Json answer = desk.purchase(server.state(), session.userId, postId, figures, now);
                      // Only a completed purchase is stored. The refusals above return earlier and
                      // leave the key free, so the client can retry with it after topping up.
                      desk.purchases[slot] = answer;
                      return ServerResponse::json(200, answer);
                  });
}

}  // namespace corvena::testserver

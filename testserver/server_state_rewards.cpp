/*
 * Keeps a coin reward service in memory for the test server: reward sessions that pay coins, a
 * ledger of balance changes and a product catalogue to spend them on. One desk hangs on each
 * server, and an account comes into being the first time its user is looked up. A session is
 * opened, then claimed until it is credited, or cancelled before that. Credits and debits both end
 * in creditUnits, which changes the balance and writes the matching history entry together, newest
 * first.
 */
#include <QDateTime>
#include <algorithm>

#include "reward_desk.h"
#include "server_state.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

std::string text(const QString& value) {
    return value.toStdString();
}

std::string now() {
    return text(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
}

// Gives an empty string when the key is absent, the value is not a string or the JSON is not an
// object, so callers need only one test for bad input.
std::string member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Looks for a desk among the server's direct children and creates one only if there is none. The
// products are filled in at creation, so stock taken by redeem stays taken on later calls.
RewardDesk& RewardDesk::of(TestServer& server) {
    if (auto* existing = server.findChild<RewardDesk*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    auto* desk = new RewardDesk(&server);
    // Prices are text and stock is an integer because redeem reads them that way: a numeric
    // coinPrice would count as 0, and a textual stock as sold out. The last product starts at
    // stock 0 and so is refused with 409.
    desk->products = {
        Json{{"id", "7d1c2a5e-0b7f-4c61-9d43-2f0a8e5b6c11"},
             {"name", "专属头像框 · 30 天"},
             {"description", "个人主页与聊天中展示的限定头像框"},
             {"kind", "perk"},
             {"coinPrice", "200"},
             {"stock", 50}},
        Json{{"id", "2b9e4f10-6a3c-4d8e-9f21-7c5a0e3b1d42"},
             {"name", "Corvena 帆布托特包"},
             {"description", "加厚帆布，可装下 14 寸笔记本"},
             {"kind", "physical"},
             {"coinPrice", "800"},
             {"stock", 12}},
        Json{{"id", "5c0d8a71-3e2f-4b69-8a14-9d7e6f2c0b53"},
             {"name", "表情包 · 晴天系列"},
             {"description", "24 枚动态表情"},
             {"kind", "perk"},
             {"coinPrice", "120"},
             {"stock", 0}},
    };
    return *desk;
}

RewardDesk::Account& RewardDesk::account(const QString& userId) {
    // The welcome credit comes back here through creditUnits. By then the entry exists and fresh
    // is false, so the recursion stops after one level; crediting before the insertion would not
    // end.
    const auto [entry, fresh] = _accounts.try_emplace(userId);
    if (fresh) {
        credit(userId, kWelcomeCoins, QStringLiteral("admin_coin_grant"), QString());
    }
    return entry->second;
}

Json RewardDesk::config(const QString& userId) {
    const Account& user = account(userId);
    return Json{{"rewardedVideoEnabled", user.rewardedVideoEnabled},
                {"rewardCoins", std::to_string(user.rewardCoins)},
                {"usedToday", user.usedToday},
                {"remainingToday", std::max(0, user.dailyLimit - user.usedToday)},
                {"dailyLimit", user.dailyLimit},
                {"meetingVideoHourPriceCoins", "600"}};
}

Json RewardDesk::overview(const QString& userId) {
    const Account& user = account(userId);
    Json history = Json::array();
    // History is newest first, so the first five entries are the latest five.
    for (std::size_t index = 0; index < user.history.size() && index < 5; ++index) {
        history.push_back(user.history[index]);
    }
    // Stays null unless the account names a pending session that the desk still holds.
    Json pending = nullptr;
    if (user.pendingSessionId) {
        const auto found = sessions.find(*user.pendingSessionId);
        if (found != sessions.end()) {
            pending = found->second.record;
        }
    }
    return Json{{"balance", coinsText(user.balanceUnits)},
                {"coinBalance", coinsText(user.balanceUnits)},
                {"meetingVideoMinutes", 0},
                {"todayCoins", std::to_string(user.todayCoins)},
                {"history", history},
                {"recentCredits", user.recentCredits},
                {"pendingSession", pending}};
}

Json RewardDesk::openSession(const QString& userId) {
    const QString id = ServerState::newId();
    const Account& user = account(userId);
    Session session;
    session.userId = userId;
    // The threshold is copied into the session, so changing it on the desk affects only sessions
    // opened later.
    session.claimsBeforeCredit = claimsBeforeCredit;
    session.record =
        Json{{"id", text(id)},
             {"status", "started"},
             {"rewardCoins", std::to_string(user.rewardCoins)},
             {"expectedSeconds", 30},
             {"createdAt", now()},
             {"expiresAt", text(QDateTime::currentDateTimeUtc().addSecs(900).toString(Qt::ISODate))},
             {"appId", "zerra-test-app"},
             {"appKey", "zerra-test-key"},
             {"placementId", "reward-placement"},
             {"userId", text(userId)},
             {"userData", text(id)}};
    // The id is also the map key. Since claim and cancel look it up in lower case, it has to be
    // stored in lower case to be found.
    sessions[id] = session;
    return session.record;
}

std::optional<Json> RewardDesk::claim(const QString& userId, const QString& sessionId) {
    const auto found = sessions.find(sessionId.toLower());
    // An unknown session and one of another user give the same empty result, and neither counts as
    // a claim.
    if (found == sessions.end() || found->second.userId != userId) {
        return std::nullopt;
    }
    Session& session = found->second;
    ++session.claims;
    const std::string status = member(session.record, "status");
    // A finished session is returned as it is, so claiming again after the credit pays nothing
    // more.
    if (status == "credited" || status == "cancelled" || status == "expired") {
        return session.record;
    }
    // With a threshold of 2, claims 1 and 2 answer "verifying" and claim 3 credits. With 0 the
    // first claim credits, and a negative threshold never does.
    if (session.claimsBeforeCredit < 0 || session.claims <= session.claimsBeforeCredit) {
        session.record["status"] = "verifying";
        return session.record;
    }
    // The status changes before the record is copied into recentCredits, so the copy there also
    // says "credited".
    session.record["status"] = "credited";
    Account& user = account(userId);
    ++user.usedToday;
    user.todayCoins += user.rewardCoins;
    credit(userId, user.rewardCoins, QStringLiteral("reward"), QString());
    user.recentCredits.insert(user.recentCredits.begin(), session.record);
    if (user.pendingSessionId == sessionId.toLower()) {
        user.pendingSessionId.reset();
    }
    return session.record;
}

std::optional<Json> RewardDesk::cancel(const QString& userId, const QString& sessionId) {
    const auto found = sessions.find(sessionId.toLower());
    if (found == sessions.end() || found->second.userId != userId) {
        // An unknown or foreign session still gets an answer here, with cancelled false, where
        // claim returns nothing.
        return Json{{"id", text(sessionId)}, {"cancelled", false}, {"status", "unknown"}};
    }
    Json& record = found->second.record;
    // Only a credited session refuses to be cancelled. One that is still "verifying" can be, and
    // cancelling twice reports true both times.
    const bool open = member(record, "status") != "credited";
    if (open) {
        record["status"] = "cancelled";
        Account& user = account(userId);
        if (user.pendingSessionId == sessionId.toLower()) {
            user.pendingSessionId.reset();
        }
    }
    return Json{{"id", record["id"]}, {"cancelled", open}, {"status", record["status"]}};
}

Json RewardDesk::ledgerPage(const QString& userId, const QString& cursor) {
    const Account& user = account(userId);
    bool numeric = false;
    // The cursor is the index of the next entry in decimal. An empty or non-numeric one starts at
    // 0, and one past the end is clamped, giving an empty page and a null nextCursor. If a page
    // held 20, 45 entries would give the cursors 20, 40 and then null.
    const std::size_t from = cursor.isEmpty() ? 0 : cursor.toULongLong(&numeric);
    const std::size_t start = numeric ? std::min(from, user.history.size()) : 0;
    Json items = Json::array();
    for (std::size_t index = start; index < user.history.size() && items.size() < kLedgerPage; ++index) {
        items.push_back(user.history[index]);
    }
    const std::size_t next = start + items.size();
    return Json{{"items", items},
                {"nextCursor", next < user.history.size() ? Json(std::to_string(next)) : Json(nullptr)}};
}

Json RewardDesk::catalog() const {
    return Json{{"products", products}};
}

RewardDesk::Redemption RewardDesk::redeem(const QString& userId, const Json& body) {
    // Recorded before any check, so refused and repeated requests are kept too.
    redemptionRequests.push_back(body);
    Redemption result;
    const std::string key = member(body, "idempotencyKey");
    if (key.empty()) {
        result.errorStatus = 400;
        result.error = QStringLiteral("缺少幂等键");
        return result;
    }
    // A known key returns the stored order with created left false, and takes neither stock nor
    // coins again. Refused requests store no key, so the same key can be sent again once the cause
    // is gone.
    if (const auto known = redemptionsByKey.find(key); known != redemptionsByKey.end()) {
        result.order = known->second;
        return result;
    }
    const std::string productId = member(body, "productId");
    const auto product = std::find_if(products.begin(), products.end(),
                                      [&](const Json& entry) { return member(entry, "id") == productId; });
    if (product == products.end()) {
        result.errorStatus = 404;
        result.error = QStringLiteral("商品不存在");
        return result;
    }
    // A missing price counts as 0. Other text must start with a number, as std::stoll throws
    // otherwise.
    const long long price =
        std::stoll(member(*product, "coinPrice").empty() ? "0" : member(*product, "coinPrice"));
    const long long stock =
        (*product)["stock"].is_number_integer() ? (*product)["stock"].get<long long>() : 0;
    const bool physical = member(*product, "kind") == "physical";
    Account& user = account(userId);
    const auto address = body.find("address");
    // The first failing test decides the answer: stock, then balance, then address. The balance is
    // held in units, so the price is scaled before comparing.
    if (stock <= 0) {
        result.errorStatus = 409;
        result.error = QStringLiteral("商品已兑完");
    } else if (user.balanceUnits < price * kUnitsPerCoin) {
        result.errorStatus = 409;
        result.error = QStringLiteral("金币余额不足");
    } else if (physical && (address == body.end() || !address->is_object() ||
                            member(*address, "recipient").empty() || member(*address, "address").empty())) {
        result.errorStatus = 400;
        result.error = QStringLiteral("请填写收件人和收货地址");
    }
    // Every refusal leaves before this point, so a failed redemption changes neither stock nor
    // balance and adds no order.
    if (result.errorStatus != 0) {
        return result;
    }
    (*product)["stock"] = stock - 1;
    Json order = {{"id", text(ServerState::newId())},
                  {"productId", productId},
                  {"productName", member(*product, "name")},
                  {"coins", std::to_string(price)},
                  {"status", "pending"},
                  {"fulfillment", physical ? "等待发货" : "权益将在 24 小时内发放"},
                  {"createdAt", now()}};
    if (physical) {
        order["address"] = *address;
    }
    user.orders.insert(user.orders.begin(), order);
    // The debit is a negative credit, so a price of 200 appears in the ledger as "-200".
    credit(userId, -price, QStringLiteral("debit"), QString());
    redemptionsByKey.emplace(key, order);
    result.order = order;
    result.created = true;
    return result;
}

void RewardDesk::credit(const QString& userId, long long coins, const QString& kind, const QString& reason) {
    creditUnits(userId, coins * kUnitsPerCoin, kind, reason);
}

void RewardDesk::creditUnits(const QString& userId, long long units, const QString& kind,
                             const QString& reason) {
    // For a new user this lookup books the welcome coins first, so that entry comes before this
    // one in time. Nothing here stops the balance from going below zero; redeem checks it
    // beforehand.
    Account& user = account(userId);
    user.balanceUnits += units;
    user.history.insert(user.history.begin(), Json{{"id", text(ServerState::newId())},
                                                   {"kind", text(kind)},
                                                   {"reason", text(reason)},
                                                   {"coins", coinsText(units)},
                                                   {"balanceBefore", coinsText(user.balanceUnits - units)},
                                                   {"balanceAfter", coinsText(user.balanceUnits)},
                                                   {"status", "credited"},
                                                   {"createdAt", now()}});
}

std::string RewardDesk::coinsText(long long units) {
    // The sign is removed in unsigned arithmetic because negating the smallest long long would
    // overflow.
    const unsigned long long magnitude =
        units < 0 ? 0ULL - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
    std::string text = std::to_string(magnitude / kUnitsPerCoin);
    std::string fraction = std::to_string(magnitude % kUnitsPerCoin);
    // Zeros in front restore the place value lost by to_string, and the width of 6 fits 1,000,000
    // units per coin. Then 1050000 units leave "50000", padded to "050000" and trimmed to "05",
    // giving "1.05". A remainder of 0 is trimmed to nothing, so whole coins have no point.
    fraction.insert(0, 6 - fraction.size(), '0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (!fraction.empty()) {
        text += '.' + fraction;
    }
    return units < 0 ? '-' + text : text;
}

}  // namespace corvena::testserver

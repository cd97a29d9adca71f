/*
 * Prices, sells and reports paid boosts for posts. A purchase takes two steps: figures() checks
 * the request against the catalogue and the running order and changes nothing, then purchase()
 * charges the wallet, records the order and marks the post. stateJson() gives the catalogue, the
 * balance and the user's orders on one post. Balances live in the reward desk, which this desk
 * shares, so coins spent here leave the same account.
 */
#include <QUuid>

#include "boost_desk.h"
#include "reward_desk.h"
#include "server_state.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

std::string utf8Of(const QString& text) {
    return text.toStdString();
}

std::string isoOf(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

std::vector<BoostDesk::Tier> standardCatalogue() {
    BoostDesk::Tier standard{QStringLiteral("standard"),
                             QStringLiteral("推荐加热"),
                             QStringLiteral("clear_blue"),
                             QStringLiteral("在广场推荐与最新页优先展示，适合日常曝光。"),
                             true,
                             {}};
    standard.plans = {{1, 100, std::nullopt, {}, false},
                      {3, 280, std::nullopt, {}, false},
                      {7, 560, std::nullopt, QStringLiteral("推荐"), true},
                      {30, 2100, std::nullopt, QStringLiteral("超值"), false}};
    BoostDesk::Tier super{QStringLiteral("super"),
                          QStringLiteral("超级推荐"),
                          QStringLiteral("champagne_f"),
                          QStringLiteral("最高曝光权重，鎏金细线卡片在信息流中格外醒目。"),
                          true,
                          {}};
    // The seven-day plan costs 1680; its 2100 is passed on as originalCoins and takes no part in
    // the price.
    super.plans = {{1, 300, std::nullopt, {}, false},
                   {7, 1680, qint64(2100), QStringLiteral("限时"), false},
                   {30, 6300, std::nullopt, {}, false}};
    return {standard, super};
}

bool isSuper(const QString& tierId) {
    return tierId == u"super";
}

}  // namespace

// The lookup sees direct children of the server, so reuse rests on the desk being parented to it.
// The catalogue and wallet are filled in on creation, and a later call returns the same desk with
// its orders kept.
BoostDesk& BoostDesk::of(TestServer& server) {
    if (auto* existing = server.findChild<BoostDesk*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    auto* desk = new BoostDesk(&server);
    desk->tiers = standardCatalogue();
    desk->_wallet = &RewardDesk::of(server);
    return *desk;
}

// Whole coins: a part of a coin is dropped, while stateJson() formats the units themselves.
qint64 BoostDesk::balance(const QString& userId) const {
    return _wallet->balanceUnits(userId) / RewardDesk::kUnitsPerCoin;
}

void BoostDesk::setBalance(const QString& userId, qint64 coins) {
    _wallet->account(userId).balanceUnits = coins * RewardDesk::kUnitsPerCoin;
}

// Keeps the last match rather than the first. After an upgrade the older order is still running
// beside the new one, and the later entry carries the tier now in force. An order that expires
// exactly at now no longer counts.
const BoostDesk::Order* BoostDesk::activeOrder(const QString& postId, const QDateTime& now) const {
    const Order* running = nullptr;
    for (const Order& order : orders) {
        if (order.postId == postId && order.expiresAt > now) {
            running = &order;
        }
    }
    return running;
}

// The checks run in a fixed order and the first failure decides the error. On success the result
// points into tiers, so it must be used before the catalogue changes.
BoostDesk::Figures BoostDesk::figures(const QString& userId, const QString& postId, const Json& body,
                                      const QDateTime& now) const {
    Figures figures;
    figures.balanceUnits = _wallet->balanceUnits(userId);
    // Returns a copy of what is known so far, so a refusal still carries the balance read above.
    const auto refuse = [&figures](int status, const char* text) {
        figures.errorStatus = status;
        figures.error = QString::fromUtf8(text);
        return figures;
    };
    if (!enabled) {
        return refuse(409, "动态加热暂未开放");
    }
    // A body that is not an object ends here too, because find() gives end() for it. The lookups
    // by key below therefore work on an object.
    const auto revisionField = body.find("revision");
    if (revisionField == body.end() || !revisionField->is_string() ||
        revisionField->get<std::string>() != revision.toStdString()) {
        return refuse(409, "加热方案已更新，请刷新后重试");
    }
    // The type test comes first because indexing a const Json by a missing key is undefined.
    const std::string tierId = body.value("tier", Json()).is_string() ? body["tier"].get<std::string>() : "";
    for (const Tier& tier : tiers) {
        if (tier.id.toStdString() == tierId && tier.enabled) {
            figures.tier = &tier;
        }
    }
    if (figures.tier == nullptr) {
        return refuse(422, "该档位暂不可用");
    }
    const Json days = body.value("days", Json());
    for (const Plan& plan : figures.tier->plans) {
        if (days.is_number_integer() && days.get<int>() == plan.days) {
            figures.plan = &plan;
        }
    }
    if (figures.plan == nullptr) {
        return refuse(422, "该时长暂不可用");
    }
    // Time left is kept: a new plan starts where the running order ends. With 2 days left, a 7-day
    // plan expires 9 days from now.
    QDateTime start = now;
    if (const Order* running = activeOrder(postId, now)) {
        // Whoever bought it, a running super order blocks a standard one until it expires; super
        // on super simply extends.
        if (isSuper(running->tierId) && !isSuper(figures.tier->id)) {
            return refuse(422, "有效期内不支持降级");
        }
        figures.upgrade = !isSuper(running->tierId) && isSuper(figures.tier->id);
        start = running->expiresAt;
    }
    figures.expiresAt = start.addDays(figures.plan->days);
    // Measures from now, so remaining time counts toward the limit. With maxDays at 30, a 30-day
    // plan on top of 5 remaining days is refused, while exactly 30 days passes.
    if (now.secsTo(figures.expiresAt) > qint64(maxDays) * 86400) {
        return refuse(422, "加热总时长超过上限");
    }
    figures.coins = figures.plan->coins;
    return figures;
}

Json BoostDesk::stateJson(const QString& userId, const QString& postId, const QDateTime& now) const {
    Json tierList = Json::array();
    for (const Tier& tier : tiers) {
        Json plans = Json::array();
        for (const Plan& plan : tier.plans) {
            Json row{{"days", plan.days}, {"coins", plan.coins}, {"highlight", plan.highlight}};
            if (plan.originalCoins) {
                row["originalCoins"] = *plan.originalCoins;
            }
            if (!plan.badge.isEmpty()) {
                row["badge"] = utf8Of(plan.badge);
            }
            plans.push_back(row);
        }
        tierList.push_back({{"id", utf8Of(tier.id)},
                            {"name", utf8Of(tier.name)},
                            {"style", utf8Of(tier.style)},
                            {"description", utf8Of(tier.description)},
                            {"enabled", tier.enabled},
                            {"plans", plans}});
    }
    Json orderList = Json::array();
    // Walks backwards so that the newest order comes first, and lists just this user's orders on
    // this post.
    for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
        if (it->postId != postId || it->userId != userId) {
            continue;
        }
        const bool running = it->expiresAt > now;
        // Past its expiry an order reads "expired" whatever status it stores, so nothing has to
        // update old orders.
        orderList.push_back({{"id", utf8Of(it->id)},
                             {"tierName", utf8Of(it->tierName)},
                             {"days", it->days},
                             {"coins", std::to_string(it->coins)},
                             {"effectiveStatus", running ? utf8Of(it->status) : "expired"},
                             {"createdAt", isoOf(it->createdAt)},
                             {"expiresAt", isoOf(it->expiresAt)}});
    }
    Json state{{"enabled", enabled},
               {"balance", RewardDesk::coinsText(_wallet->balanceUnits(userId))},
               {"revision", utf8Of(revision)},
               {"maxDays", maxDays},
               {"upgradePolicy", "remaining_time"},
               {"tiers", tierList},
               {"orders", orderList}};
    // Unlike the order list, this ignores the buyer: a post boosted by another user is shown as
    // active too.
    if (const Order* running = activeOrder(postId, now)) {
        state["active"] = {{"tier", utf8Of(running->tierId)}, {"expiresAt", isoOf(running->expiresAt)}};
    }
    return state;
}

// Takes figures that were not refused, since tier and plan are dereferenced without a test.
// Nothing is checked again here, so the balance must be compared with the price before the call.
Json BoostDesk::purchase(ServerState& state, const QString& userId, const QString& postId,
                         const Figures& figures, const QDateTime& now) {
    _wallet->credit(
        userId, -figures.coins, QStringLiteral("post_boost_purchase"),
        QStringLiteral("动态加热 · ") + QString::number(figures.plan->days) + QStringLiteral(" 天"));
    // Moves the running orders on this post to the new end. They then expire together with the new
    // order, and an old tier cannot outlast it or lapse earlier.
    for (Order& order : orders) {
        if (order.postId == postId && order.expiresAt > now) {
            order.expiresAt = figures.expiresAt;
            order.status = QStringLiteral("active");
        }
    }
    Order order;
    order.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    order.userId = userId;
    order.postId = postId;
    order.tierId = figures.tier->id;
    order.tierName = figures.tier->name;
    order.days = figures.plan->days;
    order.coins = figures.coins;
    order.createdAt = now;
    order.expiresAt = figures.expiresAt;
    orders.push_back(order);
    // The post carries its own copy of the tier's look for display; a post the state does not hold
    // gets none.
    if (ServerPost* post = state.post(postId)) {
        post->boost = Json{{"tier", utf8Of(figures.tier->id)},
                           {"name", utf8Of(figures.tier->name)},
                           {"style", utf8Of(figures.tier->style)},
                           {"expiresAt", isoOf(figures.expiresAt)},
                           {"animation", true}};
    }
    return Json{{"orderId", utf8Of(order.id)},
                {"postId", utf8Of(postId)},
                {"status", "paid"},
                {"coins", std::to_string(figures.coins)},
                {"balance", RewardDesk::coinsText(_wallet->balanceUnits(userId))},
                {"expiresAt", isoOf(figures.expiresAt)}};
}

}  // namespace corvena::testserver

/*
 * Keeps memberships, the membership catalogue and the orders for memberships and coins in memory.
 * An order is created as "pending" with its terms copied into it, and payOrder later marks it
 * "paid" and either adds the coins or writes the membership. Stored orders carry the owner's
 * userId, which the lookups filter by and the order lists leave out. Both kinds of order share one
 * map of idempotency keys, so a repeated request finds the order it made before.
 */
#include <QStringList>
#include <stdexcept>

#include "server_state.h"

namespace corvena::testserver {

// Replaces whatever the user held, without adding up remaining time. The end is kept in UTC, as
// the readers print it and compare it with the UTC clock.
void ServerState::setMembership(const QString& userId, const QString& tierId, const QDateTime& endsAt) {
    _memberships[userId] = {tierId, endsAt.toUTC()};
}

Json ServerState::membershipBadge(const QString& userId) const {
    const auto found = _memberships.find(userId);
    // An expired membership is not deleted, only read as "free", and it counts as expired at the
    // exact moment of its end.
    if (found == _memberships.end() || found->second.second <= QDateTime::currentDateTimeUtc()) {
        return Json{{"userId", userId.toStdString()}, {"tierId", "free"}};
    }
    const QString endsAt = found->second.second.toString(Qt::ISODateWithMs);
    Json answer = {{"userId", userId.toStdString()},
                   {"tierId", found->second.first.toStdString()},
                   {"endsAt", endsAt.toStdString()}};
    if (const auto known = user(userId); known && !known->avatarUrl.isEmpty()) {
        answer["avatarUrl"] = known->avatarUrl.toStdString();
    }
    return answer;
}

// Orders made earlier keep the price and duration they copied. Only new orders, and the display
// name in paidMembership, follow the new catalogue.
void ServerState::setMembershipCatalog(Json tiers) {
    _membershipCatalog = std::move(tiers);
}

Json ServerState::membershipCatalog() const {
    return _membershipCatalog;
}

}  // namespace corvena::testserver

namespace corvena::testserver {
namespace {

std::string iso(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// Null means the key is missing or the value is no object. The pointer leads into the object and
// lasts only as long as that member does.
const Json* findMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A missing key and a value of another type both read as empty text, so the number 5 under "id"
// matches no order id.
QString textOf(const Json& object, const char* key) {
    const Json* value = findMember(object, key);
    return value != nullptr && value->is_string() ? QString::fromStdString(value->get<std::string>())
                                                  : QString();
}

// An empty userId matches every owner, for callers that know only the order id. The pointer leads
// into the vector, so changes reach the stored order, but adding an order may move the elements
// and leave it dangling.
Json* orderIn(std::vector<Json>& orders, const QString& userId, const QString& orderId) {
    for (Json& order : orders) {
        if (textOf(order, "id") == orderId && (userId.isEmpty() || textOf(order, "userId") == userId)) {
            return &order;
        }
    }
    return nullptr;
}

// Orders are appended as they are made, so walking backwards lists the newest first. The owner is
// removed from a copy; the stored order needs it for later lookups.
std::vector<Json> ownOrders(const std::vector<Json>& orders, const QString& userId) {
    std::vector<Json> own;
    for (auto order = orders.rbegin(); order != orders.rend(); ++order) {
        if (textOf(*order, "userId") == userId) {
            Json shown = *order;
            shown.erase("userId");
            own.push_back(std::move(shown));
        }
    }
    return own;
}

}  // namespace

// Throws std::invalid_argument for a tier or period it cannot sell, before anything is stored, so
// a failed call leaves neither an order nor a used key.
Json ServerState::createMembershipOrder(const QString& userId, const QString& tierId,
                                        const std::optional<QString>& periodCode, const QString& method,
                                        const QString& idempotencyKey) {
    // The key counts per user, so two users may send the same one. One known only from a coin
    // order finds nothing in this list, and a new order is made.
    if (const auto known = _paymentKeys.find({userId, idempotencyKey}); known != _paymentKeys.end()) {
        if (Json* order = orderIn(_membershipOrders, userId, known->second)) {
            return *order;
        }
    }
    const Json* tier = nullptr;
    for (const Json& candidate : _membershipCatalog) {
        if (textOf(candidate, "id") == tierId) {
            tier = &candidate;
        }
    }
    // The free tier is refused even when the catalogue lists it.
    if (tier == nullptr || tierId == QLatin1String("free")) {
        throw std::invalid_argument("unknown tier");
    }
    // A copy, because the period's values are merged into it below and the catalogue must stay as
    // it is.
    Json offer = *tier;
    if (periodCode) {
        const Json* prices = findMember(*tier, "prices");
        const Json* period = nullptr;
        if (prices != nullptr && prices->is_array()) {
            for (const Json& candidate : *prices) {
                if (textOf(candidate, "periodCode") == *periodCode) {
                    period = &candidate;
                }
            }
        }
        // Also reached when the tier has no prices or they are not an array.
        if (period == nullptr) {
            throw std::invalid_argument("unknown period");
        }
        // The period's keys win and the tier's others stay. For example, a tier at 3000 for 30
        // days with a period at 8000 for 90 days gives an order of 8000 for 90 days, with the
        // tier's coinBonus unless the period names its own.
        offer.update(*period);
    }
    // Read once, so that expiresAt lies exactly 1800 seconds after createdAt.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString id = newId();
    Json order = {{"id", id.toStdString()},
                  {"userId", userId.toStdString()},
                  {"status", "pending"},
                  {"tierId", tierId.toStdString()},
                  {"displayName", textOf(offer, "displayName").toStdString()},
                  {"amountMinor", offer.value("priceMinor", Json(0))},
                  {"currency", offer.value("currency", Json("CNY"))},
                  {"method", method.toStdString()},
                  {"coinBonus", offer.value("coinBonus", Json(0))},
                  {"durationDays", offer.value("durationDays", Json(30))},
                  {"createdAt", iso(now)},
                  {"expiresAt", iso(now.addSecs(30 * 60))},
                  {"checkoutUrl",
                   QStringLiteral("https://%1/submit.php?order=%2").arg(_checkoutHost, id).toStdString()}};
    if (periodCode) {
        order["periodCode"] = periodCode->toStdString();
    }
    // Stored before userId is erased: the stored copy needs the owner for orderIn, ownOrders and
    // payOrder.
    _membershipOrders.push_back(order);
    _paymentKeys[{userId, idempotencyKey}] = id;
    order.erase("userId");
    return order;
}

// Gives the stored order itself, userId included, or null if it is unknown or belongs to another
// user. Do not hold the pointer across the creation of another order.
Json* ServerState::membershipOrder(const QString& userId, const QString& orderId) {
    return orderIn(_membershipOrders, userId, orderId);
}

std::vector<Json> ServerState::membershipOrders(const QString& userId) const {
    return ownOrders(_membershipOrders, userId);
}

// Changes the status text and nothing else: no membership is granted or withdrawn. With any status
// but "pending", payOrder refuses the order afterwards. An unknown id is ignored.
void ServerState::setMembershipOrderStatus(const QString& orderId, const QString& status) {
    if (Json* order = orderIn(_membershipOrders, {}, orderId)) {
        (*order)["status"] = status.toStdString();
    }
}

// Applies the same expiry rule as membershipBadge. A tier that has left the catalogue stays
// active, but without a displayName.
Json ServerState::paidMembership(const QString& userId) const {
    const auto found = _memberships.find(userId);
    if (found == _memberships.end() || found->second.second <= QDateTime::currentDateTimeUtc()) {
        return Json{{"active", false}, {"tierId", "free"}};
    }
    Json current = {{"active", true},
                    {"tierId", found->second.first.toStdString()},
                    {"endsAt", iso(found->second.second)}};
    for (const Json& tier : _membershipCatalog) {
        if (textOf(tier, "id") == found->second.first) {
            current["displayName"] = textOf(tier, "displayName").toStdString();
        }
    }
    return current;
}

Json ServerState::createCoinOrder(const QString& userId, const Json& body) {
    const QString key = textOf(body, "idempotencyKey");
    if (const auto known = _paymentKeys.find({userId, key}); known != _paymentKeys.end()) {
        if (Json* order = orderIn(_coinOrders, userId, known->second)) {
            return *order;
        }
    }
    // "6.00" → 600 fen; the client sends exactly two decimals.
    const QString major = textOf(body, "amountMajor");
    const QStringList parts = major.split(QLatin1Char('.'));
    bool wholeOk = false;
    bool centsOk = false;
    // value() gives empty text for a missing part, so "6" fails the conversion here instead of
    // reading past the list.
    const long long whole = parts.value(0).toLongLong(&wholeOk);
    const long long cents = parts.value(1).toLongLong(&centsOk);
    // The size is tested first, which makes parts[1] valid to read. "6.5" is refused because its
    // second part has one digit, and "6.00" passes.
    if (parts.size() != 2 || parts[1].size() != 2 || !wholeOk || !centsOk) {
        throw std::invalid_argument("bad amount");
    }
    const long long minor = whole * 100 + cents;
    // Coins per yuan, while minor counts hundredths, hence the division by 100 below. At the
    // default of 10, 600 gives 60 coins, and 605 also gives 60, as integer division drops the
    // half. The result is fixed in the order, so a later change of rate does not touch it.
    const long long rate = _coinConfig.value("coinsPerCny", Json(10)).get<long long>();
    const QString id = newId();
    Json order = {{"id", id.toStdString()},
                  {"userId", userId.toStdString()},
                  {"status", "pending"},
                  {"amountMinor", minor},
                  {"coins", std::to_string(minor * rate / 100)},
                  {"method", textOf(body, "method").toStdString()},
                  {"createdAt", iso(QDateTime::currentDateTimeUtc())},
                  {"checkoutUrl",
                   QStringLiteral("https://%1/submit.php?order=%2").arg(_checkoutHost, id).toStdString()}};
    _coinOrders.push_back(order);
    _paymentKeys[{userId, key}] = id;
    order.erase("userId");
    return order;
}

Json* ServerState::coinOrder(const QString& userId, const QString& orderId) {
    return orderIn(_coinOrders, userId, orderId);
}

std::vector<Json> ServerState::coinOrders(const QString& userId) const {
    return ownOrders(_coinOrders, userId);
}

// Counts coins from paid orders only; a pending order adds nothing. A user without any gets 0, and
// no entry is created.
long long ServerState::rechargedCoins(const QString& userId) const {
    const auto found = _rechargedCoins.find(userId);
    return found == _rechargedCoins.end() ? 0 : found->second;
}

// Returns true only for the call that turns the order from "pending" to "paid", so a repeated
// notice of payment cannot credit it twice. Coin orders are searched first, then membership
// orders.
bool ServerState::payOrder(const QString& orderId) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (Json* order = orderIn(_coinOrders, {}, orderId)) {
        if (textOf(*order, "status") != QLatin1String("pending")) {
            return false;
        }
        (*order)["status"] = "paid";
        (*order)["paidAt"] = iso(now);
        // The coins were stored as text and are parsed back here; a user's first payment starts
        // from 0.
        _rechargedCoins[textOf(*order, "userId")] += textOf(*order, "coins").toLongLong();
        return true;
    }
    Json* order = orderIn(_membershipOrders, {}, orderId);
    // An unknown id and an order already settled give the same answer.
    if (order == nullptr || textOf(*order, "status") != QLatin1String("pending")) {
        return false;
    }
    const QString userId = textOf(*order, "userId");
    const QString tierId = textOf(*order, "tierId");
    // A renewal of the tier in force runs on from its end; another tier starts now.
    QDateTime starts = now;
    // With 10 days left and 30 bought, the same tier ends 40 days from now. A different tier ends
    // 30 days from now, and the 10 days of the old one are lost, since a user holds one membership
    // at a time.
    if (const auto held = _memberships.find(userId);
        held != _memberships.end() && held->second.first == tierId && held->second.second > now) {
        starts = held->second.second;
    }
    const qint64 days = order->value("durationDays", Json(30)).get<qint64>();
    const QDateTime ends = starts.addDays(days);
    (*order)["status"] = "paid";
    (*order)["paidAt"] = iso(now);
    (*order)["entitlementStartsAt"] = iso(starts);
    (*order)["entitlementEndsAt"] = iso(ends);
    // Written last, because the end of the old membership was needed above to work out the start.
    _memberships[userId] = {tierId, ends};
    return true;
}

}  // namespace corvena::testserver

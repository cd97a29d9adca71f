/*
 * Runs prepaid advertising campaigns for the test server's users and builds the JSON that
 * describes them. The coin balance itself lives in RewardDesk; this class keeps accounts with
 * counters and a ledger, plus the list of campaigns. Creating a campaign takes its whole budget
 * out of the balance, impressions then use up that reserve, and stopping gives back what is left.
 * Approval or activation puts the ad on AdvertisingDesk, while pausing, stopping or exhausting the
 * budget takes it off. Both desks are reached through the parent TestServer, so without one the
 * balance reads as zero and no coins move.
 */
#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "advertiser_wallet.h"
#include "advertising_desk.h"
#include "reward_desk.h"
#include "test_server.h"

namespace corvena::testserver {

namespace {

std::string utf8Of(const QString& text) {
    return text.toStdString();
}

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString nowText() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Missing, non-string and blank values all come back as an empty string, so callers need a single
// isEmpty() check. A numeric budgetMajor such as 12 also counts as empty here; it has to arrive as
// text.
QString textOf(const Json& body, const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>()).trimmed()
               : QString();
}

// "12.5" coins in millionths; none for anything but a positive decimal of at most
// nine integer digits and six decimals.
std::optional<qint64> budgetUnitsOf(const QString& major) {
    static const QRegularExpression pattern(QStringLiteral("^(0|[1-9][0-9]{0,8})(?:\\.([0-9]{1,6}))?$"));
    const auto match = pattern.match(major);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The fraction is padded on the right to six digits: "12.5" gives 12 whole coins plus
    // "500000", which is 12,500,000 units. Without a fraction the padding yields "000000". Nine
    // integer digits keep the product far below the qint64 limit.
    const qint64 units = match.captured(1).toLongLong() * AdvertiserWallet::kUnitsPerCoin +
                         match.captured(2).leftJustified(6, QLatin1Char('0')).toLongLong();
    return units > 0 ? std::optional(units) : std::nullopt;
}

bool openPlacement(const Json& placements, const QString& name) {
    for (const Json& placement : placements) {
        if (placement.is_object() && placement.value("placement", std::string()) == utf8Of(name) &&
            placement.value("enabled", false)) {
            return true;
        }
    }
    return false;
}

// A price in coins, a number or its text ("8.5"), in millionths; none when unreadable.
std::optional<qint64> coinUnitsOf(const Json& price) {
    if (price.is_number_integer()) {
        return price.get<qint64>() > 0 ? std::optional(price.get<qint64>() * AdvertiserWallet::kUnitsPerCoin)
                                       : std::nullopt;
    }
    // Fixed notation with six decimals makes the text fit the budget pattern: 8.5 becomes
    // "8.500000" and then 8,500,000 units. A price that rounds to "0.000000" gives none, as does
    // one with more than nine integer digits.
    if (price.is_number()) {
        return budgetUnitsOf(QString::number(price.get<double>(), 'f', 6));
    }
    return price.is_string() ? budgetUnitsOf(QString::fromStdString(price.get<std::string>()).trimmed())
                             : std::nullopt;
}

}  // namespace

// Finds the wallet among the server's direct children and creates it on first use, so repeated
// calls for one server share the same state. The server is passed as parent, which is also how the
// other methods get back to it.
AdvertiserWallet& AdvertiserWallet::of(TestServer& server) {
    if (auto* existing = server.findChild<AdvertiserWallet*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new AdvertiserWallet(&server);
}

// Opens an account on first sight of a user, so even a read such as walletJson or ledgerPage can
// add one. The portalId is drawn once, at that moment, and stays the same for later calls.
AdvertiserWallet::Account& AdvertiserWallet::account(const QString& userId) {
    auto found = _accounts.find(userId);
    if (found == _accounts.end()) {
        Account opened;
        opened.portalId = newUuid();
        found = _accounts.emplace(userId, std::move(opened)).first;
    }
    return found->second;
}

qint64 AdvertiserWallet::balanceUnits(const QString& userId) {
    auto* server = qobject_cast<TestServer*>(parent());
    return server ? RewardDesk::of(*server).balanceUnits(userId) : 0;
}

// Positive units credit the user and negative units debit them. The wallet's own ledger is not
// touched here, so callers that want a row there must append it themselves.
void AdvertiserWallet::moveCoins(const QString& userId, qint64 units, const QString& kind,
                                 const QString& reason) {
    if (auto* server = qobject_cast<TestServer*>(parent())) {
        RewardDesk::of(*server).creditUnits(userId, units, kind, reason);
    }
}

Json AdvertiserWallet::walletJson(const QString& userId) {
    const Account& held = account(userId);
    qint64 spent = 0;
    // Spending is summed from the campaigns on each call, while impressions and clicks come from
    // running counters on the account.
    for (const Campaign& campaign : campaigns) {
        if (campaign.userId == userId) {
            spent += campaign.spentUnits;
        }
    }
    Json stats{
        {"impressions", held.impressions}, {"clicks", held.clicks}, {"spentUnits", std::to_string(spent)}};
    if (held.legacySpentUnits > 0) {
        stats["legacySpentUnits"] = std::to_string(held.legacySpentUnits);
    }
    return Json{{"merchant",
                 {{"status", utf8Of(held.status)}, {"balanceUnits", std::to_string(balanceUnits(userId))}}},
                {"stats", stats},
                {"portalPath", "/v1/advertising/portal/" + utf8Of(held.portalId)},
                {"placements", placements}};
}

Json AdvertiserWallet::campaignJson(const Campaign& campaign) const {
    Json json{{"id", utf8Of(campaign.id)},
              {"title", utf8Of(campaign.title)},
              {"body", utf8Of(campaign.body)},
              {"targetUrl", utf8Of(campaign.targetUrl)},
              {"coverUrl", utf8Of(campaign.coverUrl)},
              {"placement", utf8Of(campaign.placement)},
              {"state", utf8Of(campaign.state)},
              {"reviewStatus", utf8Of(campaign.reviewStatus)},
              {"coinBilling", true},
              {"budgetUnits", std::to_string(campaign.budgetUnits)},
              {"spentUnits", std::to_string(campaign.spentUnits)},
              {"impressions", campaign.impressions},
              {"clicks", campaign.clicks},
              {"createdAt", utf8Of(campaign.createdAt)}};
    if (!campaign.statusLabel.isEmpty()) {
        json["statusLabel"] = utf8Of(campaign.statusLabel);
    }
    return json;
}

Json AdvertiserWallet::campaignsJson(const QString& userId) const {
    Json items = Json::array();
    for (auto it = campaigns.rbegin(); it != campaigns.rend(); ++it) {
        if (it->userId == userId) {
            items.push_back(campaignJson(*it));
        }
    }
    return Json{{"items", items}};
}

// Returns a pointer into the stored list, so changes made through it persist. A campaign owned by
// someone else gives nullptr, just like an unknown id. Only the argument is lowered, so stored ids
// must already be lower case, as newUuid makes them.
AdvertiserWallet::Campaign* AdvertiserWallet::campaign(const QString& userId, const QString& id) {
    for (Campaign& held : campaigns) {
        if (held.userId == userId && held.id == id.toLower()) {
            return &held;
        }
    }
    return nullptr;
}

// Pages run from newest to oldest, and the cursor is "o" plus the number of entries to skip. With
// five entries and a page size of two, the first page holds indexes 4 and 3 and returns "o2", the
// next holds 2 and 1 and returns "o4", and the last holds 0 and has no nextCursor.
Json AdvertiserWallet::ledgerPage(const QString& userId, const QString& cursor) {
    const std::vector<LedgerEntry>& ledger = account(userId).ledger;
    std::size_t start = 0;
    if (!cursor.isEmpty()) {
        bool ok = false;
        start = cursor.startsWith(QLatin1Char('o')) ? cursor.mid(1).toULongLong(&ok) : 0;
        // An unreadable cursor starts at the end, which gives an empty last page rather than the
        // first page again.
        if (!ok) {
            start = ledger.size();
        }
    }
    Json items = Json::array();
    std::size_t index = start;
    for (; index < ledger.size() && items.size() < std::size_t(ledgerPageSize); ++index) {
        const LedgerEntry& entry = ledger[ledger.size() - 1 - index];
        Json row{{"id", utf8Of(entry.id)},
                 {"kind", utf8Of(entry.kind)},
                 {"deltaUnits", entry.deltaUnits},
                 {"currency", utf8Of(entry.currency)},
                 {"unitsPerMajor", entry.unitsPerMajor},
                 {"createdAt", utf8Of(entry.createdAt)}};
        if (!entry.campaignId.isEmpty()) {
            row["campaignId"] = utf8Of(entry.campaignId);
        }
        items.push_back(std::move(row));
    }
    Json page{{"items", items}};
    if (index < ledger.size()) {
        page["nextCursor"] = "o" + std::to_string(index);
    }
    return page;
}

// Validation throws before coins move or a campaign is stored. The exception type tells the cases
// apart: invalid_argument for bad input, length_error for too few coins. Both derive from
// logic_error, which changeState throws, so a handler for that type must come after the more
// specific ones.
Json AdvertiserWallet::create(const QString& userId, const Json& body) {
    const QString key = userId + QLatin1Char(':') + textOf(body, "idempotencyKey");
    if (!textOf(body, "idempotencyKey").isEmpty()) {
        // A repeated key returns the earlier campaign in its present state, without reading the
        // rest of the body or reserving coins again. Keys are prefixed with the user id, so two
        // users can send the same one. A key is stored only after success, so a failed attempt can
        // be retried with it.
        if (const auto seen = _keys.find(key); seen != _keys.end()) {
            if (Campaign* earlier = campaign(userId, seen->second)) {
                return campaignJson(*earlier);
            }
        }
    }
    Campaign created;
    created.userId = userId;
    created.title = textOf(body, "title");
    created.body = textOf(body, "body");
    created.targetUrl = textOf(body, "targetUrl");
    created.coverUrl = textOf(body, "coverUrl");
    created.placement = textOf(body, "placement");
    if (created.title.isEmpty()) {
        throw std::invalid_argument("请填写标题");
    }
    if (created.coverUrl.isEmpty()) {
        throw std::invalid_argument("请上传广告图片");
    }
    if (!openPlacement(placements, created.placement)) {
        throw std::invalid_argument("广告位未开放");
    }
    const auto budget = budgetUnitsOf(textOf(body, "budgetMajor"));
    if (!budget) {
        throw std::invalid_argument("预算格式不正确");
    }
    Account& held = account(userId);
    if (*budget > balanceUnits(userId)) {
        throw std::length_error("金币不足");
    }
    created.id = newUuid();
    created.budgetUnits = *budget;
    // The price is fixed at creation; later changes to the placement's price do not affect this
    // campaign.
    created.impressionUnits = impressionUnits(created.placement);
    created.createdAt = nowText();
    // The full budget leaves the balance now, which is why chargeImpression never debits it.
    moveCoins(userId, -*budget, QStringLiteral("advertising_reserve"), created.title);
    held.ledger.push_back({newUuid(), QStringLiteral("advertising_reserve"), std::to_string(-*budget),
                           QStringLiteral("COIN"), kUnitsPerCoin, created.createdAt, created.id});
    campaigns.push_back(created);
    if (!textOf(body, "idempotencyKey").isEmpty()) {
        _keys[key] = created.id;
    }
    if (approveAtOnce) {
        // Approval must act on the stored element, since created is only a copy by this point.
        approve(campaigns.back());
    }
    return campaignJson(campaigns.back());
}

// Does nothing for an approved campaign, so a paused one is not restarted by a second approval. A
// stopped campaign cannot be revived this way either.
void AdvertiserWallet::approve(Campaign& campaign) {
    if (campaign.reviewStatus == u"approved" || campaign.state == u"stopped") {
        return;
    }
    campaign.reviewStatus = QStringLiteral("approved");
    campaign.state = QStringLiteral("active");
    showOnDesk(campaign);
}

// Stopped is final, active needs approval first, and paused can only follow active. Stopping is
// allowed from any other state, even before approval. Asking for active on a running campaign
// moves its ad back to the front of the desk.
Json AdvertiserWallet::changeState(Campaign& campaign, const QString& state) {
    if (campaign.state == u"stopped") {
        throw std::logic_error("投放已结束");
    }
    if (state == u"active") {
        if (campaign.reviewStatus != u"approved") {
            throw std::logic_error("审核通过后才能投放");
        }
        campaign.state = state;
        showOnDesk(campaign);
    } else if (state == u"paused") {
        if (campaign.state != u"active") {
            throw std::logic_error("只有投放中的计划可以暂停");
        }
        campaign.state = state;
        takeOffDesk(campaign);
    } else if (state == u"stopped") {
        campaign.state = state;
        takeOffDesk(campaign);
        // Only the unspent part goes back: a budget of 12,500,000 units with 500,000 spent
        // releases 12,000,000. Because a stopped campaign is refused at the top, this refund
        // cannot be paid twice.
        const qint64 left = std::max<qint64>(0, campaign.budgetUnits - campaign.spentUnits);
        if (left > 0) {
            Account& held = account(campaign.userId);
            moveCoins(campaign.userId, left, QStringLiteral("advertising_release"), campaign.title);
            held.ledger.push_back({newUuid(), QStringLiteral("advertising_release"), std::to_string(left),
                                   QStringLiteral("COIN"), kUnitsPerCoin, nowText(), campaign.id});
        }
    } else {
        throw std::logic_error("未知的投放状态");
    }
    return campaignJson(campaign);
}

AdvertiserWallet::Campaign* AdvertiserWallet::campaignById(const QString& id) {
    for (Campaign& held : campaigns) {
        if (held.id == id.toLower()) {
            return &held;
        }
    }
    return nullptr;
}

qint64 AdvertiserWallet::impressionUnits(const QString& placement) const {
    for (const Json& offered : placements) {
        if (offered.is_object() && offered.value("placement", std::string()) == utf8Of(placement) &&
            offered.value("enabled", false)) {
            const auto perThousand = coinUnitsOf(offered.value("cpmCoins", Json()));
            // The price is quoted per thousand impressions, so 8.5 coins become 8,500,000 / 1000 =
            // 8,500 units each. Very small prices are raised to one unit, while a missing or
            // unreadable price gives 0, which chargeImpression treats as not billable.
            return perThousand ? std::max<qint64>(1, *perThousand / 1000) : 0;
        }
    }
    return 0;
}

// Returns false, counting nothing, when the campaign is unknown, has no price or has used up its
// budget.
bool AdvertiserWallet::chargeImpression(const QString& campaignId) {
    Campaign* campaign = campaignById(campaignId);
    if (campaign == nullptr || campaign->impressionUnits <= 0 ||
        campaign->spentUnits >= campaign->budgetUnits) {
        return false;
    }
    // The last charge is cut to what remains, so spending never passes the budget. At 8,500 units
    // per impression, a budget of 20,000 is charged 8,500, 8,500 and then 3,000.
    const qint64 charged = std::min(campaign->impressionUnits, campaign->budgetUnits - campaign->spentUnits);
    campaign->spentUnits += charged;
    ++campaign->impressions;
    Account& held = account(campaign->userId);
    ++held.impressions;
    held.ledger.push_back({newUuid(), QStringLiteral("advertising_spend"), std::to_string(-charged),
                           QStringLiteral("COIN"), kUnitsPerCoin, nowText(), campaign->id});
    // An exhausted campaign is stopped here directly rather than through changeState; nothing is
    // left to release.
    if (campaign->spentUnits >= campaign->budgetUnits) {
        campaign->state = QStringLiteral("stopped");
        campaign->statusLabel = QStringLiteral("预算已用完");
        takeOffDesk(*campaign);
    }
    return true;
}

// Clicks are counted on both the campaign and its owner's account but cost nothing. An unknown id
// is ignored.
void AdvertiserWallet::countClick(const QString& campaignId) {
    if (Campaign* campaign = campaignById(campaignId)) {
        ++campaign->clicks;
        ++account(campaign->userId).clicks;
    }
}

void AdvertiserWallet::showOnDesk(const Campaign& campaign) {
    auto* server = qobject_cast<TestServer*>(parent());
    if (server == nullptr) {
        return;
    }
    // Removing any earlier ad with this id first keeps a campaign from being listed twice.
    takeOffDesk(campaign);
    auto& ads = AdvertisingDesk::of(*server).ads;
    // The newest campaign comes first on its placement.
    ads.insert(ads.begin(), AdvertisingDesk::Ad{campaign.id, campaign.placement, campaign.title,
                                                campaign.body, campaign.coverUrl, campaign.targetUrl});
}

void AdvertiserWallet::takeOffDesk(const Campaign& campaign) {
    if (auto* server = qobject_cast<TestServer*>(parent())) {
        std::erase_if(AdvertisingDesk::of(*server).ads,
                      [&](const AdvertisingDesk::Ad& ad) { return ad.id == campaign.id; });
    }
}

// Only records the top-up under a fresh id; no coins are credited and no ledger row is written.
QString AdvertiserWallet::addTopup(const QString& userId, const QString& status, qint64 units) {
    const QString id = newUuid();
    topups[id] = Topup{id, userId, status, units};
    return id;
}

// Keeps an id supplied by the caller and creates one only when it is empty. The entry goes to the
// end, so ledgerPage shows it as the newest whatever its createdAt says, and the balance is not
// changed.
void AdvertiserWallet::addLedgerEntry(const QString& userId, LedgerEntry entry) {
    if (entry.id.isEmpty()) {
        entry.id = newUuid();
    }
    account(userId).ledger.push_back(std::move(entry));
}

}  // namespace corvena::testserver

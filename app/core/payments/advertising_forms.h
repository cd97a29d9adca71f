#pragma once

#include <QString>
#include <vector>

#include "core/payments/json_text.h"

namespace corvena::payments {

// An ad placement open to new campaigns, as the wallet offers it.
struct AdvertisingPlacement {
    QString name;
    QString label;
    Json cpmCoins;

    // "动态信息流 · 金币 12 / 千次"
    QString choiceText() const;
};

// The label of one of the four placement names; empty for any other.
QString advertisingPlacementLabel(const QString& name);
// The open placements of the wallet's list: objects naming one of the four placements,
// enabled and priced above 0. A later entry of the same name replaces the earlier one
// in its place.
std::vector<AdvertisingPlacement> openAdvertisingPlacements(const Json& placements);
// A price with at most three decimals and no trailing zeros: 2, 2.5, 0.125; "—" when
// the value is no number.
QString coinPrice(const Json& value);

// The checks of the campaign form: the text shown at the field, empty when it passes.
QString campaignTitleError(const QString& title);
QString campaignTargetError(const QString& target);
QString campaignBudgetError(const QString& budget);
// An https link with a host and without user information.
bool isPlainHttpsLink(const QString& text);

// The advertiser's back office path: "/v1/advertising/portal/" and 36 lowercase hex digits or dashes.
bool isAdvertisingPortalPath(const Json& path);

// What a campaign row shows of its budget.
struct CampaignProgress {
    bool shown = false;
    double fraction = 0;  // spent / budget, to four places, at most 1
    Json remainingUnits;  // decimal text; null when not shown
};
CampaignProgress campaignProgress(const Json& budgetUnits, const Json& spentUnits);
// Budget minus spent, 0 when either is unreadable or spent reaches the budget.
Json campaignRemainingUnits(const Json& budgetUnits, const Json& spentUnits);

// The lines of an advertising ledger row.
QString advertisingLedgerTitle(const Json& kind);
// The signed amount with six decimals of coins, five of yuan: "+0.000000 金币", "-123.45000 元".
QString advertisingLedgerAmount(const Json& entry);
// Local time to the millisecond, microseconds when there are any; "时间待确认" when unreadable.
QString advertisingLedgerTime(const Json& createdAt);

}  // namespace corvena::payments

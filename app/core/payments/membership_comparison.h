#pragma once

#include <QString>
#include <vector>

#include "core/payments/json_text.h"

namespace corvena::payments {

// The eleven rows of the tier comparison, in order: key and label.
struct ComparisonRow {
    const char* key;
    const char* label;
};
const std::vector<ComparisonRow>& membershipComparisonRows();
// The cell text of a row for a tier; "—" for a blank value.
QString membershipComparisonValue(const QString& rowKey, const Json& tier);
// "免费" or "30 金币/人", then "标准价 20" on a new line when the standard price differs.
QString membershipVideoPrice(const Json& memberPrice, const Json& standardPrice, const QString& unit);
// "每月 2 小时", "每月 90 分钟", "0 分钟" or "不支持视频会议".
QString membershipVideoQuota(const Json& tier);

struct ComparisonLayout {
    double labelWidth = 0;
    double columnWidth = 0;
    double tableWidth = 0;
    bool scrolls = false;
    bool compact = false;
};
// For n paid tiers in content width w; large text: 14 px maps past 18 px.
ComparisonLayout membershipComparisonLayout(int paidTiers, double width, bool largeText);
// The tiers that are not "free", in catalogue order.
std::vector<Json> paidMembershipTiers(const Json& tiers);

}  // namespace corvena::payments

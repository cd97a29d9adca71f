#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

#include "core/payments/json_text.h"

namespace corvena::payments {

// "月付", "季付", "年付"; "原套餐" for any other code or none.
QString membershipPeriodName(const std::optional<QString>& periodCode);
// "29.90 元", "USD 29.90"; "待配置" when the minor-unit price is no integer.
QString membershipAmount(const Json& priceMinor, const std::optional<QString>& currency);
QString membershipAmount(const Json& priceMinor, const Json& currency);
// The short amount of the purchase bar: "¥29.90", "¥30"; other currencies in full.
QString compactPurchaseAmount(const Json& offer);

// The tier's payment periods that are offered: enabled exactly true and priced, in order.
std::vector<Json> openMembershipPeriods(const Json& tier);
// The tier with the chosen open period written over it; the tier itself for the free tier
// and a priced legacy tier; none when nothing is offered.
std::optional<Json> membershipOffer(const Json& tier, const std::optional<QString>& preferredPeriod);
// "29.90 元 / 月付 · 30天".
QString membershipPrice(const Json& tier);
// One line per open period: "月付 29.90 元".
QString membershipPriceSummary(const Json& tier);
// The single-upload limit: "2 GB", "500 MB", "95.4 MB".
QString membershipUploadSize(const Json& tier);
// "30天" from a period's or offer's durationDays.
QString membershipDurationText(const Json& period);

// The fixed colours and short label of a tier.
struct MembershipPalette {
    QColor accent;
    QColor gradientStart;
    QColor gradientEnd;
    QColor highlight;
    QString label;
};
// "plus", "pro", "pro_x"; anything else gets the free palette.
MembershipPalette membershipPalette(const QString& tierId);
QString tierIdOf(const Json& tier);
// displayName as text, else the id as text.
QString tierNameOf(const Json& tier);

}  // namespace corvena::payments

#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "core/payments/json_text.h"

namespace corvena::payments {

// The non-blank texts of a list, in order and untrimmed; empty for anything but a list.
QStringList availableMembershipBenefits(const Json& value);
// The tier's description, trimmed, or the fixed line.
QString membershipPositioning(const Json& tier);
// "群组扩容：+100 人（500 金币），可重复购买", or the fixed line without options.
QString membershipExpansionSummary(const Json& tier);

// One card of the feature grid.
struct MembershipFeatureCard {
    QString id;
    QString title;
    QString description;
    bool available = false;
    QString statusWord;
    QString icon;
    QString accessibleLabel;
};
// The tier's features, available ones first, each group in catalogue order.
std::vector<MembershipFeatureCard> membershipFeatureCards(const Json& tier);
// The icon (a Material Icons ligature) of a feature id: "smart_toy", "translate",
// "face_retouching_natural", "palette", "wallpaper", "graphic_eq" (pass sheet only) or
// "workspace_premium".
QString membershipFeatureIcon(const QString& featureId, bool passSheet = false);

// One tile of the pass sheet.
struct MembershipPassBenefit {
    QString title;
    QString description;
    bool included = false;
    QString icon;

    bool operator==(const MembershipPassBenefit&) const = default;
};
// The tier's complete benefit list, merged with the catalogue's features; opened ones first.
std::vector<MembershipPassBenefit> membershipPassBenefits(bool active, const Json& catalogTiers,
                                                          const Json& tier);
// "单个文件 1.5 GB": the upload line of the pass sheet, empty without a limit.
QString membershipPassUploadText(const Json& tier);

}  // namespace corvena::payments

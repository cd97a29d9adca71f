/*
 * Turns the JSON of membership tiers into the cell texts and column geometry of a comparison
 * table. The row list supplies the keys, membershipComparisonValue produces the text of one key
 * for one tier, and membershipComparisonLayout works out the widths for a number of paid tiers.
 * Price, upload, expansion and description cells are delegated to the price and benefit helpers,
 * while the video rows are composed here. The row list is the one thing kept between calls, and it
 * is constant.
 */
#include "core/payments/membership_comparison.h"

#include <QStringList>

#include "core/payments/membership_benefits.h"
#include "core/payments/membership_prices.h"

namespace corvena::payments {
namespace {

// Accepts a real JSON true and nothing else: the text "true" or the number 1 reads as false.
bool isTrue(const Json& tier, std::string_view key) {
    const Json& value = member(tier, key);
    return value.is_boolean() && value.get<bool>();
}

QString supported(bool yes) {
    return yes ? QStringLiteral("支持") : QStringLiteral("不支持");
}

}  // namespace

// The keys must match the branches of membershipComparisonValue. A key added here without a branch
// there shows "—" in its cells.
const std::vector<ComparisonRow>& membershipComparisonRows() {
    static const std::vector<ComparisonRow> kRows = {
        {"price", "价格 / 周期"},          {"upload", "视频 / 文件上限"},
        {"meeting", "创建会议人数"},       {"videoQuota", "视频 / 投屏额度"},
        {"videoShare", "视频 / 投屏开放"}, {"videoOverage", "视频超额价格"},
        {"videoPurchase", "加购视频额度"}, {"groups", "公域展示名额"},
        {"expansion", "群组扩容"},         {"description", "等级简介"},
        {"entitlements", "已开放权益"},
    };
    return kRows;
}

QString membershipVideoPrice(const Json& memberPrice, const Json& standardPrice, const QString& unit) {
    const long long a = truncatedNumber(memberPrice).value_or(0);
    QString text = a == 0 ? QStringLiteral("免费") : QString::number(a) + QLatin1Char(' ') + unit;
    // The second line appears when the standard price is readable and differs: 0 against 20 gives
    // "免费" and "标准价 20", while 20 against 20 stays on one line.
    if (const auto standard = truncatedNumber(standardPrice); standard && *standard != a) {
        text += QStringLiteral("\n标准价 ") + QString::number(*standard);
    }
    return text;
}

QString membershipVideoQuota(const Json& tier) {
    if (!isTrue(tier, "meetingVideoEnabled")) {
        return QStringLiteral("不支持视频会议");
    }
    const long long seconds = truncatedNumber(member(tier, "meetingVideoSeconds")).value_or(0);
    if (seconds < 1) {
        return QStringLiteral("0 分钟");
    }
    // Whole hours are shown as hours and everything else in minutes, rounded down: 7200 seconds
    // give 2 小时, 5400 give 90 分钟.
    if (seconds % 3600 == 0) {
        return QStringLiteral("每月 %1 小时").arg(seconds / 3600);
    }
    return QStringLiteral("每月 %1 分钟").arg(seconds / 60);
}

// Picks the cell text by row key. An unknown key leaves the value empty and so ends at the same
// dash as a blank value.
QString membershipComparisonValue(const QString& rowKey, const Json& tier) {
    QString value;
    if (rowKey == QLatin1String("price")) {
        value = membershipPriceSummary(tier);
    } else if (rowKey == QLatin1String("upload")) {
        value = membershipUploadSize(tier);
    } else if (rowKey == QLatin1String("meeting")) {
        // A tier without a readable limit is shown with 16 people.
        value = QString::number(truncatedNumber(member(tier, "meetingParticipantLimit")).value_or(16)) +
                QStringLiteral(" 人");
    } else if (rowKey == QLatin1String("videoQuota")) {
        value = membershipVideoQuota(tier);
    } else if (rowKey == QLatin1String("videoShare")) {
        value = QStringLiteral("视频：") + supported(isTrue(tier, "meetingVideoEnabled")) +
                QStringLiteral("\n投屏：") + supported(isTrue(tier, "meetingScreenEnabled"));
    } else if (rowKey == QLatin1String("videoOverage")) {
        value = membershipVideoPrice(member(tier, "meetingVideoOverageCoins"),
                                     member(tier, "standardVideoPerPersonCoins"), QStringLiteral("金币/人"));
    } else if (rowKey == QLatin1String("videoPurchase")) {
        value = membershipVideoPrice(member(tier, "meetingExtraHourCoins"),
                                     member(tier, "standardExtraHourCoins"), QStringLiteral("金币/小时"));
    } else if (rowKey == QLatin1String("groups")) {
        value = QString::number(truncatedNumber(member(tier, "publicGroupLimit")).value_or(0)) +
                QStringLiteral(" 个");
    } else if (rowKey == QLatin1String("expansion")) {
        value = membershipExpansionSummary(tier);
    } else if (rowKey == QLatin1String("description")) {
        value = membershipPositioning(tier);
    } else if (rowKey == QLatin1String("entitlements")) {
        QStringList texts;
        // Entries that are not texts are skipped, and each remaining one gets its own line in the
        // cell.
        if (const Json& list = member(tier, "entitlements"); list.is_array()) {
            for (const Json& item : list) {
                if (item.is_string()) {
                    texts << QString::fromStdString(item.get<std::string>());
                }
            }
        }
        value = texts.join(QLatin1Char('\n'));
    }
    // Trimming serves the blank test alone; a value with content is returned with its spaces.
    return value.trimmed().isEmpty() ? QStringLiteral("—") : value;
}

ComparisonLayout membershipComparisonLayout(int paidTiers, double width, bool largeText) {
    ComparisonLayout layout;
    layout.compact = width < 430 || largeText;
    layout.labelWidth = layout.compact ? 78 : 104;
    const double minimum = layout.compact ? 78 : 112;
    // Without paid tiers there is nothing to share the width, and the early return also keeps the
    // division below from dividing by zero.
    if (paidTiers <= 0) {
        layout.columnWidth = minimum;
        layout.tableWidth = width;
        return layout;
    }
    // The 20 is taken off here and added back in the scrolling case, so both cases count the same
    // total. At width 400 the layout is compact: three tiers get (400 - 20 - 78) / 3, about 100.7,
    // and fit; five would get 60.4, below 78, so the table scrolls at 20 + 78 + 5 * 78 = 488.
    const double fitted = (width - 20 - layout.labelWidth) / paidTiers;
    if (fitted < minimum) {
        layout.scrolls = true;
        layout.columnWidth = minimum;
        layout.tableWidth = 20 + layout.labelWidth + paidTiers * minimum;
    } else {
        layout.columnWidth = fitted;
        layout.tableWidth = width;
    }
    return layout;
}

std::vector<Json> paidMembershipTiers(const Json& tiers) {
    std::vector<Json> paid;
    if (!tiers.is_array()) {
        return paid;
    }
    for (const Json& tier : tiers) {
        // Entries that are not objects are dropped. Only the exact id "free" is excluded, so an
        // object with any other id stays in, even one this program has no palette for.
        if (tier.is_object() && tierIdOf(tier) != QLatin1String("free")) {
            paid.push_back(tier);
        }
    }
    return paid;
}

}  // namespace corvena::payments

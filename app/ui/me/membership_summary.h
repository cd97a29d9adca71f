#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/base/json_reader.h"

namespace corvena::ui {

// What the me tab's membership card shows of the account's membership record.
struct MembershipCardText {
    QString tier;   // "free" without a record or tier
    QString title;  // "Plus 会员" while active, else "会员中心"
    QString subtitle;
    bool active = false;
    bool operator==(const MembershipCardText&) const = default;

    // `loading` and `failed` count only without a record.
    static MembershipCardText of(const std::optional<json::Json>& record, bool loading, bool failed,
                                 const QDateTime& now);
};

// The tier's label: "Plus", "Pro", "Pro X", else "会员中心".
QString membershipTierLabel(const QString& tier);

// The meeting-quota card's lines.
struct MeetingQuotaText {
    QString subtitle;
    QString remaining;     // "12 分钟"
    QString usage;         // "已用 … / 共 …"
    double fill = 0;       // 0..1
    bool warning = false;  // 90 % or more used
    bool videoEnabled = false;
    QString price;    // "加购视频额度 600 金币/小时"
    QString balance;  // "余额 12.5 金币", empty without a balance
    bool operator==(const MeetingQuotaText&) const = default;

    static MeetingQuotaText of(const std::optional<json::Json>& quota, bool loading,
                               const std::optional<QString>& fallbackTier,
                               const std::optional<qint64>& fallbackLimit);
};

// "N 分钟" rounded up; 0 or less (or absent) gives "0 分钟".
QString quotaMinutes(const json::Json* seconds);
// A coin balance as text without trailing zeros: 12.50 → "12.5", 0.00 → "0".
QString formatCoinBalanceText(const json::Json* value);
// A coin balance's whole part; anything unreadable gives 0.
qint64 parseCoinBalanceInt(const json::Json* value);
// The membership record's fallbacks for the quota card.
std::optional<QString> fallbackTierName(const std::optional<json::Json>& membership);
std::optional<qint64> fallbackParticipantLimit(const std::optional<json::Json>& membership);
// The hours typed into the purchase dialog: a whole number from 1 to 100.
std::optional<int> parsePurchaseHours(const QString& text);

}  // namespace corvena::ui

#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/payments/json_text.h"

namespace corvena::payments {

// A coin amount or a day count as a whole number: absent gives 0, a number is
// truncated toward zero, anything else is read as decimal text (0 when it does
// not parse or is not finite).
long long boostWhole(const Json& value);

// The figures of one boost plan against the plans of its tier.
struct BoostPlanMetrics {
    QString badge;  // empty: none
    long long coins = 0;
    long long days = 1;
    QString discountLabel;  // "8.0折"; empty: none
    bool highlight = false;
    long long listPrice = 0;
    long long perDay = 0;
    long long saving = 0;
};

// The plans of a tier object, copied and sorted by days (none counts as 0).
Json boostPlans(const Json& tier);
// The days chosen when a tier is picked: the highlighted plan, else 7 when
// offered, else the first plan; 1 for no plans. `plans` sorted as above.
long long boostDefaultDays(const Json& plans);
// What one day costs as the tier's reference price.
long long boostBaseDailyCoins(const Json& plans);
BoostPlanMetrics boostPlanMetrics(const Json& plan, const Json& plans);
// The duration chip: the best discount of the plans, or the plain invitation.
QString boostDurationChip(const Json& plans);

// 1234567 as "1,234,567".
QString boostNumber(long long value);
// Coin amounts as received: trailing decimal zeros dropped, whole numbers grouped.
QString boostCoins(const Json& value);
// "2026/01/05 08:30" in local time (the year unpadded); "—" when it does not parse.
QString boostTime(const Json& value);
// The time left until `expiry`: minutes, hours, or days and hours.
QString boostRemaining(const Json& expiry, const QDateTime& now);
// The expiry as a time, none when it does not parse.
std::optional<QDateTime> boostMoment(const Json& value);

}  // namespace corvena::payments

/*
 * Computes the prices, discounts and remaining times shown when a post is boosted. Plans are
 * filtered and sorted by boostPlans; the default duration, the daily base price and the metrics of
 * each plan are then derived from that list. The fallbacks use the first plan, so they expect the
 * sorted list, in which it is the shortest. Numbers and times that cannot be read become zero or a
 * dash and do not raise an error.
 */
#include "core/payments/post_boost_figures.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/checked_count.h"
#include "core/base/iso_time.h"
#include "core/model/record_fields.h"

namespace corvena::payments {

namespace {

// a ÷ b to the nearest whole number, halves away from zero.
long long roundedDivision(long long a, long long b) {
    if (b == 0) {
        return 0;
    }
    // Halves move away from zero: 7 / 2 gives 4 and -7 / 2 gives -4.
    const long double exact = (long double)a / (long double)b;
    return (long long)std::llround(exact);
}

// `absent` replaces a missing duration only; a value that is present goes through boostWhole.
// Sorting and searching pass 0, so a plan without days is not mistaken for a one-day plan, while
// the figures use 1.
long long planDays(const Json& plan, long long absent) {
    const Json& days = member(plan, "days");
    return days.is_null() ? absent : boostWhole(days);
}

}  // namespace

long long boostWhole(const Json& value) {
    if (value.is_null()) {
        return 0;
    }
    if (const auto number = truncatedNumber(value)) {
        return *number;
    }
    bool ok = false;
    const double parsed = valueText(value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(parsed)) {
        return 0;
    }
    return model::truncateTowardZero(parsed);
}

Json boostPlans(const Json& tier) {
    const Json& plans = member(tier, "plans");
    Json sorted = Json::array();
    if (plans.is_array()) {
        for (const Json& plan : plans) {
            if (plan.is_object()) {
                sorted.push_back(plan);
            }
        }
    }
    // The stable sort keeps plans of equal length in the order they were sent.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Json& a, const Json& b) { return planDays(a, 0) < planDays(b, 0); });
    return sorted;
}

// The choice falls to the first highlighted plan, then to a seven-day plan, then to the first in
// the list.
long long boostDefaultDays(const Json& plans) {
    if (!plans.is_array() || plans.empty()) {
        return 1;
    }
    for (const Json& plan : plans) {
        if (member(plan, "highlight") == Json(true)) {
            return planDays(plan, 1);
        }
    }
    for (const Json& plan : plans) {
        if (planDays(plan, 0) == 7) {
            return 7;
        }
    }
    return planDays(plans.front(), 1);
}

long long boostBaseDailyCoins(const Json& plans) {
    if (!plans.is_array() || plans.empty()) {
        return 0;
    }
    for (const Json& plan : plans) {
        if (planDays(plan, 0) == 1) {
            return boostWhole(member(plan, "coins"));
        }
    }
    // Without a one-day plan the first plan's price is spread over its days: 100 coins for 3 days
    // give 33 a day. A duration below 1 is not divided.
    const Json& first = plans.front();
    const long long days = planDays(first, 1);
    const long long coins = boostWhole(member(first, "coins"));
    return days < 1 ? coins : roundedDivision(coins, days);
}

// Take a one-day plan at 100 coins and a seven-day plan at 560 without an original price. The
// reference is 100 * 7 = 700, which becomes the list price; a day costs 80, the label is "8.0折"
// and the saving is 140.
BoostPlanMetrics boostPlanMetrics(const Json& plan, const Json& plans) {
    BoostPlanMetrics m;
    m.days = planDays(plan, 1);
    m.coins = boostWhole(member(plan, "coins"));
    m.listPrice = boostWhole(member(plan, "originalCoins"));
    // A plan shorter than two days is its own reference, so it shows a discount only if it carries
    // a higher original price.
    long long reference = m.coins;
    if (m.days >= 2) {
        reference = saturatingMultiply(boostBaseDailyCoins(plans), m.days);
    }
    // An original price above the actual one is kept as sent. Otherwise the reference takes its
    // place, and never less than the price itself, so an expensive plan shows no negative saving.
    if (m.coins >= m.listPrice) {
        m.listPrice = std::max(m.coins, reference);
    }
    m.perDay = m.days < 1 ? m.coins : roundedDivision(m.coins, m.days);
    // A negative price (a broken plan) is no discount and saves nothing.
    const bool discounted = m.coins >= 0 && m.coins < m.listPrice;
    if (discounted) {
        const double x = double(m.coins) / double(m.listPrice) * 10.0;
        // From 9.95 upwards one decimal would round to "10.0折", so no label is set; the saving
        // below is still filled in.
        if (x < 9.95) {
            m.discountLabel = QString::number(x, 'f', 1) + QStringLiteral("折");
        }
    }
    const Json& badge = member(plan, "badge");
    if (!badge.is_null()) {
        m.badge = valueText(badge).trimmed();
    }
    m.highlight = member(plan, "highlight") == Json(true);
    m.saving = discounted ? m.listPrice - m.coins : 0;
    return m;
}

QString boostDurationChip(const Json& plans) {
    std::optional<double> best;
    if (plans.is_array()) {
        for (const Json& plan : plans) {
            const BoostPlanMetrics m = boostPlanMetrics(plan, plans);
            if (m.coins >= 0 && m.coins < m.listPrice) {
                const double x = double(m.coins) / double(m.listPrice) * 10.0;
                best = best ? std::min(*best, x) : x;
            }
        }
    }
    if (!best || *best >= 9.95) {
        return QStringLiteral("多日方案更优惠");
    }
    return QStringLiteral("多日更优惠 · 低至 ") + QString::number(*best, 'f', 1) + QStringLiteral(" 折");
}

QString boostNumber(long long value) {
    const bool negative = value < 0;
    // The magnitude as unsigned, so the smallest value does not overflow.
    const unsigned long long magnitude =
        negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    QString digits = QString::number(magnitude);
    // Working from the right keeps the remaining positions valid after each insertion: 1234567
    // becomes 1234,567 and then 1,234,567. The loop ends before position 0, so "123" gets no
    // leading comma.
    for (int at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, u',');
    }
    return negative ? u'-' + digits : digits;
}

QString boostCoins(const Json& value) {
    if (value.is_null()) {
        return QStringLiteral("—");
    }
    QString text = valueText(value).trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("—");
    }
    // Zeros are stripped only after a decimal point, or "100" would shrink to "1". "12.50" becomes
    // "12.5" and "1200.00" becomes "1200", which then counts as whole and reads "1,200".
    if (text.contains(u'.')) {
        static const QRegularExpression trailing(QStringLiteral("\\.?0+$"));
        const QRegularExpressionMatch match = trailing.match(text);
        if (match.hasMatch()) {
            text.remove(match.capturedStart(), match.capturedLength());
        }
    }
    static const QRegularExpression whole(QStringLiteral("^-?\\d+$"));
    if (whole.match(text).hasMatch()) {
        bool ok = false;
        const long long number = text.toLongLong(&ok);
        // A whole number too large for long long keeps its plain digits without grouping.
        if (ok) {
            return boostNumber(number);
        }
    }
    // The text can be empty here because stripping ".00" removes all of it; that amount is zero.
    return text.isEmpty() ? QStringLiteral("0") : text;
}

std::optional<QDateTime> boostMoment(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    const QString text = valueText(value).trimmed();
    const auto parsed = IsoTime::parse(text.toStdString());
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->toUtc();
}

QString boostTime(const Json& value) {
    const auto moment = boostMoment(value);
    if (!moment) {
        return QStringLiteral("—");
    }
    const QDateTime local = moment->toLocalTime();
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(local.date().year())
        .arg(local.date().month(), 2, 10, QLatin1Char('0'))
        .arg(local.date().day(), 2, 10, QLatin1Char('0'))
        .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

QString boostRemaining(const Json& expiry, const QDateTime& now) {
    const auto moment = boostMoment(expiry);
    if (!moment) {
        return QStringLiteral("—");
    }
    const qint64 seconds = now.secsTo(*moment);
    // The exact moment of expiry gives 0 seconds and still reads "0 分钟".
    if (seconds < 0) {
        return QStringLiteral("已到期");
    }
    // Each unit is rounded down, so 90 minutes read "1 小时". From one day on, the hours left after
    // the full days are added: 51 hours give "2 天 3 小时".
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const qint64 days = hours / 24;
    if (hours < 1) {
        return QString::number(minutes) + QStringLiteral(" 分钟");
    }
    if (days < 1) {
        return QString::number(hours) + QStringLiteral(" 小时");
    }
    return QString::number(days) + QStringLiteral(" 天 ") + QString::number(hours - 24 * days) +
           QStringLiteral(" 小时");
}

}  // namespace corvena::payments

/*
 * Turns the wallet's JSON values and history entries into display text. Amounts are read as exact
 * decimals into big integers and scaled, rounded and compared there, so no floating point can
 * shift a balance. A history entry's amount first passes through normalizedHistoryCoins, which
 * settles its sign from the balances, then through walletNumber; the debit test reads the sign of
 * that finished text, so colour and number cannot disagree. The functions keep no state between
 * calls.
 */
#include "core/payments/wallet_texts.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/base/big_int.h"
#include "core/base/iso_time.h"

namespace corvena::payments {
namespace {

// An exponent of zero gives 1, which leaves a value unscaled in greater and walletNumber.
BigInt powerOfTen(int exponent) {
    BigInt result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

QString grouped(const QString& digits) {
    // Matches a digit followed by a multiple of three digits up to the end; the lookahead consumes
    // nothing, so "1234567" becomes "1,234,567" in one pass and "123" stays. Meant for the whole
    // part alone.
    static const QRegularExpression kThousands(QStringLiteral("(\\d)(?=(\\d{3})+$)"));
    QString result = digits;
    return result.replace(kThousands, QStringLiteral("\\1,"));
}

}  // namespace

// Decimal digits of any length (leading zeros allowed: the big integer would read them as octal).
BigInt digitsValue(const QString& digits) {
    qsizetype first = 0;
    // Stops before the last digit, so "007" gives 7 and "000" still leaves a "0" to read.
    while (first + 1 < digits.size() && digits[first] == QLatin1Char('0')) {
        ++first;
    }
    return BigInt(digits.mid(first).toStdString());
}

namespace {

// A decimal text read exactly, for comparing balances.
struct Decimal {
    // The sign is kept apart, so digits is never negative: "-12.50" is held as negative, digits
    // 1250 and fraction 2.
    bool negative = false;
    BigInt digits;
    int fraction = 0;
};

std::optional<Decimal> readDecimal(const QString& text) {
    // Needs a digit before the point and, if there is a point, one after it: ".5", "5.", "1e3" and
    // grouped numbers are refused.
    static const QRegularExpression kPlain(QStringLiteral("^([+-]?)(\\d+)(?:\\.(\\d+))?$"));
    const auto match = kPlain.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    Decimal result;
    result.negative = match.captured(1) == QLatin1String("-");
    const QString fraction = match.captured(3);
    result.fraction = int(fraction.size());
    result.digits = digitsValue(match.captured(2) + fraction);
    return result;
}

// a > b for two exact decimals.
bool greater(const Decimal& a, const Decimal& b) {
    // Both sides are brought to the longer fraction before comparing: 1.5 and 1.25 become 150 and
    // 125.
    const int f = std::max(a.fraction, b.fraction);
    BigInt x = a.digits * powerOfTen(f - a.fraction);
    BigInt y = b.digits * powerOfTen(f - b.fraction);
    if (a.negative) {
        x = -x;
    }
    if (b.negative) {
        y = -y;
    }
    return x > y;
}

QString twoDigits(int value) {
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

}  // namespace

QString walletNumber(const Json& value, WalletNumberOptions options) {
    const auto decimal = readDecimal(valueText(value).trimmed());
    // A scale of zero would divide by zero below; it gets the same dash as text that is no plain
    // decimal.
    if (!decimal || options.scale <= 0 || options.precision < 0) {
        return QStringLiteral("—");
    }
    const BigInt& n = decimal->digits;
    const BigInt d = BigInt(options.scale) * powerOfTen(decimal->fraction);
    const BigInt p = powerOfTen(options.precision);
    // Adding half the divisor rounds halves up. "1.005" at scale 1 and precision 2 has n 1005, d
    // 1000 and p 100, so (100500 + 500) / 1000 is 101, shown as "1.01". The sign is not in n, so
    // negative values round away from zero in the same way.
    const BigInt r = (n * p + d / 2) / d;
    const QString whole = QString::fromStdString(toDecimal(r / p));
    QString text = options.grouping ? grouped(whole) : whole;
    if (options.precision > 0) {
        // The remainder loses its leading zeros as a number: r 105 with p 100 leaves 5, which must
        // be padded to "05" to show "1.05".
        text += QLatin1Char('.') +
                QString::fromStdString(toDecimal(r % p)).rightJustified(options.precision, QLatin1Char('0'));
    }
    // Tests the value before rounding, so a tiny debit keeps its minus even when its digits round
    // to zero, while a true zero never gets one.
    if (decimal->negative && n != 0) {
        return QLatin1Char('-') + text;
    }
    return options.signedResult ? QLatin1Char('+') + text : text;
}

QString trimCoinDecimals(const Json& value) {
    static const QRegularExpression kTrailing(QStringLiteral("\\.?0+$"));
    QString text = valueText(value).trimmed();
    // Without a point the zeros belong to the number, so "100" must stay. With one, "12.50"
    // becomes "12.5" and "12.00" loses the point too, giving "12".
    if (text.contains(QLatin1Char('.'))) {
        const auto match = kTrailing.match(text);
        if (match.hasMatch()) {
            text.remove(match.capturedStart(), match.capturedLength());
        }
    }
    return text;
}

Json normalizedHistoryCoins(const Json& entry) {
    const Json& coins = member(entry, "coins");
    const QString text = valueText(coins).trimmed();
    // A missing amount has nothing to sign, and one that already has a minus must not get a
    // second.
    if (text.isEmpty() || text.startsWith(QLatin1Char('-'))) {
        return coins;
    }
    const auto before = readDecimal(valueText(member(entry, "balanceBefore")).trimmed());
    const auto after = readDecimal(valueText(member(entry, "balanceAfter")).trimmed());
    // Only a proven fall in balance changes the sign: coins "5" with balances "20" and "15" become
    // "-5". If either balance is unreadable, the entry's own value stands.
    if (!before || !after || !greater(*before, *after)) {
        return coins;
    }
    const QString unsignedText = text.startsWith(QLatin1Char('+')) ? text.mid(1) : text;
    return Json((QLatin1Char('-') + unsignedText).toStdString());
}

QString rewardHistoryTitle(const Json& entry) {
    if (const auto title = memberText(entry, "title")) {
        return *title;
    }
    const QString kind = memberText(entry, "kind").value_or(QString());
    static const std::pair<const char*, const char*> kTitles[] = {
        {"coin_recharge", "金币充值"},
        {"membership_bonus", "会员赠币"},
        {"membership_bonus_refund_hold", "会员退款赠币冻结"},
        {"membership_bonus_refund_release", "会员退款赠币解冻"},
        {"membership_bonus_refund", "会员退款赠币冲回"},
        {"advertising_reserve", "广告预算预留"},
        {"advertising_spend", "广告有效曝光消费"},
        {"advertising_release", "广告剩余预算退回"},
        {"advertising_migration", "原广告余额迁入"},
        {"post_boost_purchase", "动态加热消费"},
        {"post_boost_refund", "动态加热退款"},
        {"admin_coin_grant", "管理员增加金币"},
        {"appstore_refund", "Apple 退款冲回"},
        {"group_expand", "群人数扩容"},
        {"meeting_capacity_purchase", "本场会议扩容"},
        {"meeting_video_charge", "视频会议扣费"},
        {"debit", "商品兑换"},
        {"refund", "兑换退款"},
    };
    // This kind stands for two purchases that only the reason tells apart, so it is settled before
    // the table, which knows one title for each kind.
    if (kind == QLatin1String("meeting_video_purchase")) {
        const QString reason = memberText(entry, "reason").value_or(QString());
        return reason.contains(QStringLiteral("扩容")) ? QStringLiteral("本场会议扩容")
                                                       : QStringLiteral("购买视频额度");
    }
    for (const auto& [code, title] : kTitles) {
        if (kind == QLatin1String(code)) {
            return QString::fromUtf8(title);
        }
    }
    // Also reached when the entry has no kind at all.
    return QStringLiteral("观看奖励");
}

QString rewardHistoryDetail(const Json& entry) {
    QStringList parts;
    if (const auto created = memberText(entry, "createdAt")) {
        // A time that cannot be parsed is left out, and the other parts still appear.
        if (const auto time = IsoTime::parse(created->toStdString())) {
            const QDateTime local = time->toLocal();
            const QDate date = local.date();
            const QTime clock = local.time();
            parts << QStringLiteral("%1-%2-%3 %4:%5")
                         .arg(date.year())
                         .arg(twoDigits(date.month()), twoDigits(date.day()), twoDigits(clock.hour()),
                              twoDigits(clock.minute()));
        }
    }
    if (const auto reason = memberText(entry, "reason"); reason && !reason->isEmpty()) {
        parts << *reason;
    }
    const Json& before = member(entry, "balanceBefore");
    const Json& after = member(entry, "balanceAfter");
    // One balance alone would say nothing about the change, so the arrow needs both.
    if (!before.is_null() && !after.is_null()) {
        parts << trimCoinDecimals(before) + QStringLiteral(" → ") + trimCoinDecimals(after);
    }
    const QString bucket = memberText(entry, "balanceBucket").value_or(QString());
    if (bucket == QLatin1String("reserved")) {
        parts << QStringLiteral("广告预留余额变化");
    } else if (bucket == QLatin1String("refund_held")) {
        parts << QStringLiteral("退款冻结余额变化");
    }
    const QString status = memberText(entry, "status").value_or(QString());
    if (status == QLatin1String("credited")) {
        parts << QStringLiteral("已到账");
    } else if (status == QLatin1String("verified")) {
        parts << QStringLiteral("待入账");
    } else if (status == QLatin1String("expired")) {
        parts << QStringLiteral("已过期");
    } else if (status == QLatin1String("cancelled")) {
        parts << QStringLiteral("已取消");
    } else if (!status.isEmpty()) {
        // A status without a wording here is shown as it came rather than hidden.
        parts << status;
    }
    return parts.join(QStringLiteral(" · "));
}

QString rewardHistoryAmount(const Json& entry) {
    // Advertising spend gets six decimals, since two would round very small charges to zero. A
    // missing kind compares unequal and gets two.
    const bool spend = memberText(entry, "kind") == QStringLiteral("advertising_spend");
    return walletNumber(normalizedHistoryCoins(entry), {.precision = spend ? 6 : 2, .signedResult = true});
}

bool rewardHistoryIsDebit(const Json& entry) {
    // An unreadable amount is shown as a long dash, which is not the minus sign tested here, so it
    // does not count as a debit.
    return rewardHistoryAmount(entry).startsWith(QLatin1Char('-'));
}

}  // namespace corvena::payments

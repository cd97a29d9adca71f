/*
 * Reads tier prices in minor units and turns them into amounts, period names and offers. A tier
 * either carries a list of prices per period or, in the legacy form, one price of its own;
 * membershipOffer reduces both to a single flat object that the text functions can read. Amount
 * texts pass through minorUnits for reading and amountDigits for formatting, so they share one
 * idea of a valid price. Upload limits, palettes and tier names are small lookups on the same tier
 * data.
 */
#include "core/payments/membership_prices.h"

#include <QStringList>

#include "core/base/big_int.h"
#include "core/payments/wallet_texts.h"

namespace corvena::payments {
namespace {

std::optional<BigInt> minorUnits(const Json& price) {
    QString text = valueText(price);
    // Any integer text of any size; a leading "+" and leading zeros read as integers too.
    if (text.startsWith(QLatin1Char('+'))) {
        text.remove(0, 1);
    }
    const bool negative = text.startsWith(QLatin1Char('-'));
    QString digits = negative ? text.mid(1) : text;
    // The length is checked before the conversion, which bounds the work on very long input. It
    // counts digits without the sign, leading zeros included; an empty text or a lone "-" is
    // refused here too.
    if (digits.isEmpty() || digits.size() > int(kMaxBigIntDigits)) {
        return std::nullopt;
    }
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    const BigInt value = digitsValue(digits);
    return negative ? BigInt(-value) : value;
}

// "-", the sign, whole and the two-digit cents, through the one money formatter;
// `compact` drops ".00".
QString amountDigits(const BigInt& value, bool compact, const QString& currencySign) {
    // The magnitude is formatted without its sign so that the minus can stand before the currency
    // sign: -2990 with "¥" becomes "-¥29.90". With `compact`, 3000 becomes "¥30" while 2990 keeps
    // its cents.
    const BigInt magnitude = value < 0 ? BigInt(-value) : value;
    QString digits =
        walletNumber(Json(toDecimal(magnitude)), {.precision = 2, .scale = 100, .grouping = false});
    if (compact && digits.endsWith(QLatin1String(".00"))) {
        digits.chop(3);
    }
    return (value < 0 ? QStringLiteral("-") : QString()) + currencySign + digits;
}

// A missing currency counts as yuan. False therefore implies that the optional holds a value,
// which membershipAmount relies on when it dereferences it.
bool isYuan(const std::optional<QString>& currency) {
    return !currency || *currency == QLatin1String("CNY");
}

}  // namespace

// An empty optional equals none of the codes and so reaches the last return without a test of its
// own.
QString membershipPeriodName(const std::optional<QString>& periodCode) {
    if (periodCode == QStringLiteral("month")) {
        return QStringLiteral("月付");
    }
    if (periodCode == QStringLiteral("quarter")) {
        return QStringLiteral("季付");
    }
    if (periodCode == QStringLiteral("year")) {
        return QStringLiteral("年付");
    }
    return QStringLiteral("原套餐");
}

QString membershipAmount(const Json& priceMinor, const std::optional<QString>& currency) {
    const auto value = minorUnits(priceMinor);
    if (!value) {
        return QStringLiteral("待配置");
    }
    const QString text = amountDigits(*value, false, QString());
    return isYuan(currency) ? text + QStringLiteral(" 元") : *currency + QLatin1Char(' ') + text;
}

QString membershipAmount(const Json& priceMinor, const Json& currency) {
    // JSON null has to become an empty optional here, not a text, or isYuan would treat it as a
    // foreign currency.
    return membershipAmount(priceMinor,
                            currency.is_null() ? std::nullopt : std::optional(valueText(currency)));
}

QString compactPurchaseAmount(const Json& offer) {
    const Json& price = member(offer, "priceMinor");
    const auto value = minorUnits(price);
    if (!value) {
        return QStringLiteral("待配置");
    }
    const auto currency = memberText(offer, "currency");
    if (!isYuan(currency)) {
        return membershipAmount(price, currency);
    }
    return amountDigits(*value, true, QStringLiteral("¥"));
}

std::vector<Json> openMembershipPeriods(const Json& tier) {
    std::vector<Json> periods;
    const Json& prices = member(tier, "prices");
    if (!prices.is_array()) {
        return periods;
    }
    for (const Json& period : prices) {
        if (!period.is_object()) {
            continue;
        }
        const Json& enabled = member(period, "enabled");
        // The price is only checked for presence. A period whose price is no integer is still
        // offered, and its amount then reads "待配置".
        if (enabled.is_boolean() && enabled.get<bool>() && !member(period, "priceMinor").is_null()) {
            periods.push_back(period);
        }
    }
    return periods;
}

// Reduces a tier to the one thing that can be bought. The free tier comes back unchanged, a legacy
// tier needs a price of its own, and any other tier needs at least one open period.
std::optional<Json> membershipOffer(const Json& tier, const std::optional<QString>& preferredPeriod) {
    if (tierIdOf(tier) == QLatin1String("free")) {
        return tier;
    }
    // The presence of the "prices" key decides, not its content: a tier with an empty list is not
    // treated as legacy and yields no offer, even if it has a price of its own.
    if (!tier.is_object() || !tier.contains("prices")) {
        if (member(tier, "priceMinor").is_null()) {
            return std::nullopt;
        }
        return tier;
    }
    const std::vector<Json> periods = openMembershipPeriods(tier);
    if (periods.empty()) {
        return std::nullopt;
    }
    // The first open period is the default when the preferred one is absent or closed. The pointer
    // refers into `periods`, which must stay unchanged until the merge below is done.
    const Json* chosen = &periods.front();
    for (const Json& period : periods) {
        if (memberText(period, "periodCode") == preferredPeriod) {
            chosen = &period;
            break;
        }
    }
    // Keys of the period replace those of the same name in the tier, and the rest of the tier
    // stays. The copy still contains "prices" and now has the period's code, so it can be passed
    // through membershipOffer again.
    Json offer = tier;
    for (const auto& [key, value] : chosen->items()) {
        offer[key] = value;
    }
    return offer;
}

QString membershipDurationText(const Json& period) {
    const auto days = truncatedNumber(member(period, "durationDays"));
    // A period without a readable duration is shown as 30 days.
    return QString::number(days.value_or(30)) + QStringLiteral("天");
}

QString membershipPrice(const Json& tier) {
    if (tierIdOf(tier) == QLatin1String("free")) {
        return QStringLiteral("免费");
    }
    // Passing the tier's own period code makes an already merged offer resolve to its chosen
    // period again, not to the first one in the list.
    const auto offer = membershipOffer(tier, memberText(tier, "periodCode"));
    if (!offer) {
        return QStringLiteral("暂无开放周期");
    }
    const auto code = memberText(*offer, "periodCode");
    const QString periodLabel = code ? membershipPeriodName(code) + QStringLiteral(" · ") : QString();
    // With a code the text reads like "29.90 元 / 月付 · 30天"; without one the label is left out,
    // giving "29.90 元 / 30天".
    return membershipAmount(member(*offer, "priceMinor"), member(*offer, "currency")) +
           QStringLiteral(" / ") + periodLabel + membershipDurationText(*offer);
}

QString membershipPriceSummary(const Json& tier) {
    if (tierIdOf(tier) == QLatin1String("free")) {
        return QStringLiteral("免费");
    }
    const std::vector<Json> periods = openMembershipPeriods(tier);
    if (periods.empty()) {
        // With no open period, membershipPrice supplies the text: the single price of a legacy
        // tier, or the notice that no period is open.
        return membershipPrice(tier);
    }
    QStringList lines;
    for (const Json& period : periods) {
        lines << membershipPeriodName(memberText(period, "periodCode")) + QLatin1Char(' ') +
                     membershipAmount(member(period, "priceMinor"), member(period, "currency"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString membershipUploadSize(const Json& tier) {
    bool ok = false;
    const qint64 bytes = valueText(member(tier, "uploadLimitBytes")).toLongLong(&ok);
    if (!ok || bytes <= 0) {
        return QStringLiteral("以套餐为准");
    }
    constexpr qint64 kGiB = 1073741824;
    // Only whole multiples of 1024³ are shown in GB: 2147483648 gives "2 GB", but 1610612736 gives
    // "1536 MB". Other sizes get one decimal when the megabytes are not whole, so 100000000 gives
    // "95.4 MB".
    if (bytes % kGiB == 0) {
        return QString::number(bytes / kGiB) + QStringLiteral(" GB");
    }
    const double megabytes = double(bytes) / 1024 / 1024;
    const bool whole = megabytes == double(qint64(megabytes));
    return QString::number(megabytes, 'f', whole ? 0 : 1) + QStringLiteral(" MB");
}

MembershipPalette membershipPalette(const QString& tierId) {
    if (tierId == QLatin1String("plus")) {
        return {QColor::fromRgba(0xFF278A6B), QColor::fromRgba(0xFF193C38), QColor::fromRgba(0xFF276353),
                QColor::fromRgba(0xFF9EE2C7), QStringLiteral("PLUS")};
    }
    if (tierId == QLatin1String("pro")) {
        return {QColor::fromRgba(0xFF4065E7), QColor::fromRgba(0xFF1C2C57), QColor::fromRgba(0xFF253D70),
                QColor::fromRgba(0xFF9BC8FF), QStringLiteral("PRO")};
    }
    if (tierId == QLatin1String("pro_x")) {
        return {QColor::fromRgba(0xFFA88642), QColor::fromRgba(0xFF272833), QColor::fromRgba(0xFF46414A),
                QColor::fromRgba(0xFFF0D294), QStringLiteral("PRO X")};
    }
    return {QColor::fromRgba(0xFF77849D), QColor::fromRgba(0xFF46516B), QColor::fromRgba(0xFF66728C),
            QColor::fromRgba(0xFFC8D4ED), QStringLiteral("FREE")};
}

QString tierIdOf(const Json& tier) {
    return memberText(tier, "id").value_or(QString());
}

QString tierNameOf(const Json& tier) {
    if (const auto name = memberText(tier, "displayName")) {
        return *name;
    }
    return tierIdOf(tier);
}

}  // namespace corvena::payments

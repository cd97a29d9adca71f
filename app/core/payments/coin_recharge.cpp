/*
 * Converts coin recharge amounts between typed yuan, integer fen and coins, and builds the texts
 * and the request draft around them. Typed text becomes fen in rechargeMinor; the range check,
 * coin preview, signature and draft then work on that integer, so no floating point enters here.
 * Configuration values are read through rechargeInteger, which accepts numbers and decimal texts
 * alike. Display functions replace an unreadable number with 0, whereas the range check refuses
 * it.
 */
#include "core/payments/coin_recharge.h"

#include <QRegularExpression>

#include "core/payments/wallet_texts.h"

namespace corvena::payments {

std::optional<BigInt> rechargeMinor(const QString& text) {
    static const QRegularExpression amount(QStringLiteral("^(0|[1-9][0-9]{0,8})([.][0-9]{1,2})?$"));
    const QRegularExpressionMatch match = amount.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Padding on the right makes one decimal count as tens of fen: ".5" becomes "50", so "6.5"
    // gives 6 * 100 + 50 = 650. Without decimals the capture is empty and becomes "00".
    const QString cents = match.captured(2).mid(1).leftJustified(2, QLatin1Char('0'));
    return BigInt(match.captured(1).toLongLong()) * 100 + cents.toInt();
}

std::optional<BigInt> rechargeInteger(const Json& value) {
    // A number written with a fraction part, even 6.0, is a float in JSON and yields none.
    if (value.is_number_integer()) {
        return bigIntFromJson(value);
    }
    if (value.is_string()) {
        return parseBigInt(value.get<std::string>());
    }
    return std::nullopt;
}

QString rechargeMajor(const Json& minor) {
    const BigInt value = rechargeInteger(minor).value_or(0);
    const BigInt whole = value / 100;
    BigInt cents = value % 100;
    // Division is expected to truncate toward zero, so -5 fen has the whole part 0 and would lose
    // its sign; it is added here to give "-0.05". For -650 the whole part -6 already carries it.
    const QString sign = value < 0 && whole == 0 ? QStringLiteral("-") : QString();
    if (cents < 0) {
        cents = -cents;
    }
    return sign + QString::fromStdString(toDecimal(whole)) + QLatin1Char('.') +
           QString::fromStdString(toDecimal(cents)).rightJustified(2, QLatin1Char('0'));
}

namespace {

// A missing or unreadable rate counts as 0, which leaves just the bonus in the coin total.
BigInt rateOf(const Json& config) {
    return rechargeInteger(member(config, "coinsPerCny")).value_or(0);
}

QString hundredths(const BigInt& value) {
    return walletNumber(Json(toDecimal(value)), {.precision = 2, .scale = 100});
}

}  // namespace

QString rechargeCoins(const std::optional<BigInt>& minor, const Json* config) {
    if (!minor || config == nullptr) {
        return QStringLiteral("—");
    }
    // Bonuses are keyed by the exact amount in fen as decimal text, such as "600"; an amount
    // between two listed ones gets none.
    const Json& bonuses = member(*config, "bonus");
    const BigInt bonus = rechargeInteger(member(bonuses, toDecimal(*minor))).value_or(0);
    // Fen times coins per yuan is already in hundredths of a coin, so the bonus in whole coins is
    // scaled by 100. With 600 fen, rate 10 and bonus 5: 6000 + 500 = 6500, or 65 coins.
    return hundredths(*minor * rateOf(*config) + bonus * 100);
}

QString rechargeBaseCoins(const BigInt& minor, const Json& config) {
    return hundredths(minor * rateOf(config));
}

QString rechargeRangeMessage(const Json& config) {
    return QStringLiteral("充值范围 ¥") + rechargeMajor(member(config, "minMinor")) + QStringLiteral("—¥") +
           rechargeMajor(member(config, "maxMinor")) + QStringLiteral("，最多两位小数");
}

bool rechargeInRange(const std::optional<BigInt>& minor, const Json& config) {
    const auto low = rechargeInteger(member(config, "minMinor"));
    const auto high = rechargeInteger(member(config, "maxMinor"));
    // A missing amount or bound makes the result false; the presence tests must come before the
    // dereferences.
    return minor && low && high && *minor >= *low && *minor <= *high;
}

QString rechargeSignature(const Json& config, const BigInt& minor, const QString& method) {
    // A change of revision, amount or method changes the text, so it identifies one exact choice.
    return valueText(member(config, "revision")) + QLatin1Char(':') +
           QString::fromStdString(toDecimal(minor)) + QLatin1Char(':') + method;
}

Json rechargeDraft(const Json& config, const BigInt& minor, const QString& method,
                   const QString& idempotencyKey) {
    // The revision keeps its JSON type here, while the signature holds it as text. The amount goes
    // through decimal text, which rechargeInteger reads back without a 64-bit limit.
    return Json{{"signature", rechargeSignature(config, minor, method).toStdString()},
                {"amountMajor", rechargeMajor(Json(toDecimal(minor))).toStdString()},
                {"method", method.toStdString()},
                {"revision", member(config, "revision")},
                {"idempotencyKey", idempotencyKey.toStdString()}};
}

QString rechargeStatusLabel(const Json& status) {
    const QString code = valueText(status);
    if (code == QLatin1String("paid")) {
        return QStringLiteral("已到账");
    }
    if (code == QLatin1String("expired")) {
        return QStringLiteral("已过期");
    }
    if (code == QLatin1String("cancelled")) {
        return QStringLiteral("已取消");
    }
    // Unknown and missing states also land here, so an order is not shown as settled by mistake.
    return QStringLiteral("待付款");
}

}  // namespace corvena::payments

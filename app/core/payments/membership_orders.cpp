/*
 * Produces the texts shown around buying a membership and listing its orders, from the offer,
 * order and policy JSON. Times go through membershipTime and coin bonuses through wholeCoinBonus,
 * so the texts that use them agree on what counts as readable. Unreadable or unknown input ends in
 * a fixed fallback text instead of an error. The functions keep no state of their own beyond
 * constant tables and a compiled pattern.
 */
#include "core/payments/membership_orders.h"

#include <QRegularExpression>

#include "core/base/big_int.h"
#include "core/base/iso_time.h"
#include "core/payments/membership_prices.h"

namespace corvena::payments {

// Tier plus, period month and method alipay give "plus:month:alipay". Changing the order or the
// separator would give the same purchase a different key.
QString membershipChoiceKey(const Json& offer, const QString& methodId) {
    return QStringList{tierIdOf(offer), memberText(offer, "periodCode").value_or(QStringLiteral("legacy")),
                       methodId}
        .join(QLatin1Char(':'));
}

QString membershipOrderStatusName(const Json& status) {
    static const std::pair<const char*, const char*> names[] = {
        {"pending", "待付款"}, {"paid", "已付款"},     {"cancelled", "已取消"},
        {"expired", "已过期"}, {"failed", "支付失败"}, {"refunded", "已退款"},
    };
    if (status.is_string()) {
        for (const auto& [code, name] : names) {
            // The match is exact and case-sensitive, so "Paid" falls through to the fallback.
            if (status.get<std::string>() == code) {
                return QString::fromUtf8(name);
            }
        }
    }
    return QStringLiteral("状态待确认");
}

QString paymentChannelName(const Json& paymentMethods, const QString& methodId) {
    // The catalogue is searched first, so its name wins over the fixed one. A method found there
    // without a name returns its id at once, and the fixed names are not consulted.
    if (paymentMethods.is_array()) {
        for (const Json& method : paymentMethods) {
            if (method.is_object() && valueText(member(method, "id")) == methodId) {
                return memberText(method, "name").value_or(methodId);
            }
        }
    }
    static const std::pair<const char*, const char*> fixed[] = {
        {"appstore", "Apple App Store"},
        {"alipay", "支付宝"},
        {"wxpay", "微信支付"},
        {"bank", "银联"},
        {"paypal", "PayPal"},
        {"qqpay", "QQ钱包"},
    };
    for (const auto& [id, name] : fixed) {
        if (methodId == QLatin1String(id)) {
            return QString::fromUtf8(name);
        }
    }
    return QStringLiteral("待确认");
}

// The shared time reader: null and unparsable text both become an empty result, anything readable
// is normalised to UTC. Callers convert to local time only when they format.
std::optional<QDateTime> membershipTime(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    const auto parsed = IsoTime::parse(valueText(value).toStdString());
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->toUtc();
}

QString membershipDate(const Json& value) {
    const auto time = membershipTime(value);
    return time ? time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                : QStringLiteral("暂无时间");
}

QString membershipOrderTime(const Json& createdAt) {
    // Readability is tested first because membershipDate would answer with its own, different
    // fallback text.
    return membershipTime(createdAt) ? membershipDate(createdAt) : QStringLiteral("时间待确认");
}

QString membershipOrderAmount(const Json& order) {
    const Json& minor = member(order, "amountMinor");
    // The amount is read as a big integer, so it is not forced through a double and loses no
    // digits.
    const auto amount = minor.is_null() ? std::nullopt : parseBigInt(valueText(minor).toStdString());
    if (!amount) {
        return QStringLiteral("金额待确认");
    }
    const BigInt whole = *amount / 100;
    BigInt cents = *amount % 100;
    if (cents < 0) {
        cents = -cents;
    }
    // The cents are padded to two digits: 1205 splits into 12 and 5 and reads "12.05", not "12.5".
    const QString number = QString::fromStdString(toDecimal(whole)) + QLatin1Char('.') +
                           QString::fromStdString(toDecimal(cents)).rightJustified(2, QLatin1Char('0'));
    const QString currency = memberText(order, "currency").value_or(QString());
    if (currency.isEmpty() || currency == QLatin1String("CNY")) {
        return number + QStringLiteral(" 元");
    }
    return currency + QLatin1Char(' ') + number;
}

std::optional<QString> wholeCoinBonus(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    const QString text = valueText(value);
    static const QRegularExpression whole(QStringLiteral("^[0-9]+$"));
    // The pattern rules out signs, decimals and blanks; the number test then rules out "0" and
    // "000", and text that cannot be parsed counts as 0. The text itself is returned, so "500"
    // reaches the screen as it was sent.
    if (!whole.match(text).hasMatch() || parseBigInt(text.toStdString()).value_or(0) < 1) {
        return std::nullopt;
    }
    return text;
}

// Only the exact value "disabled" announces that refunds are excluded; any other value, or none,
// gives the neutral note.
QString membershipRefundNote(const Json& policies) {
    return valueText(member(policies, "membershipRefund")) == QLatin1String("disabled")
               ? QStringLiteral("会员开通后不支持主动退款，请确认套餐与付款金额。")
               : QStringLiteral("请确认套餐与付款金额后继续。");
}

QString membershipChangePolicy(const Json& policies) {
    const QString change = valueText(member(policies, "membershipChange"));
    if (change == QLatin1String("immediate_reset")) {
        return QStringLiteral("跨等级立即生效，旧权益不折现，新等级重新计期。");
    }
    if (change == QLatin1String("at_expiry")) {
        return QStringLiteral("跨等级将在当前会员到期后生效。");
    }
    // An unknown or absent policy ends here, with the most restrictive of the three texts.
    return QStringLiteral("有效期内仅支持原等级续费。");
}

QString membershipPurchaseSummary(const Json& offer) {
    QString summary =
        valueText(member(offer, "displayName")) + QStringLiteral(" · ") + membershipPrice(offer);
    // The bonus is added only when wholeCoinBonus accepts it, so a bonus of 0 leaves no trace in
    // the summary.
    if (const auto bonus = wholeCoinBonus(member(offer, "coinBonus"))) {
        summary += QStringLiteral(" · 赠 ") + *bonus + QStringLiteral(" 金币");
    }
    return summary;
}

QString membershipSuccessText(const Json& current, const Json& order) {
    // The name comes from the current membership, with the order's tier id standing in when it has
    // none. The expiry date follows on the second line and an accepted bonus on a third.
    QString text = memberText(current, "displayName").value_or(valueText(member(order, "tierId"))) +
                   QLatin1Char('\n') + QStringLiteral("有效期至 ") +
                   membershipDate(member(current, "endsAt"));
    if (const auto bonus = wholeCoinBonus(member(order, "coinBonus"))) {
        text += QLatin1Char('\n') + QStringLiteral("赠送金币 ") + *bonus + QStringLiteral(" 已记入账户");
    }
    return text;
}

}  // namespace corvena::payments

/*
 * Turns loosely typed JSON advertising values into display text and numbers, and checks what is
 * typed into the campaign form. Numbers may arrive as JSON numbers or as text, so decimalText and
 * integerOf bring both to one form first, and campaign sums are then done in BigInt. Unreadable
 * input gives a fallback, such as an empty text, a dash or a zero. Nothing is kept between calls
 * except constant patterns and label tables.
 */
#include "core/payments/advertising_forms.h"

#include <QRegularExpression>
#include <QUrl>

#include "core/base/big_int.h"
#include "core/base/iso_time.h"
#include "core/payments/wallet_texts.h"

namespace corvena::payments {

namespace {

const QRegularExpression& decimalPattern() {
    // Digits are required on both sides of a dot and exponents are refused: "+3.5" matches, ".5",
    // "5." and "1e3" do not.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
    return pattern;
}

// The trimmed text of a number or text that reads as a plain decimal; empty otherwise.
QString decimalText(const Json& value) {
    if (!value.is_number() && !value.is_string()) {
        return {};
    }
    const QString text = valueText(value).trimmed();
    return decimalPattern().match(text).hasMatch() ? text : QString();
}

std::optional<BigInt> integerOf(const Json& value) {
    static const QRegularExpression pattern(QStringLiteral("^-?[0-9]+$"));
    // Floating-point numbers are refused even when whole, so 5.0 gives no value while 5 and "5"
    // do.
    if (!value.is_number_integer() && !value.is_string()) {
        return std::nullopt;
    }
    const QString text = valueText(value).trimmed();
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    // The sign is taken off first so that digitsValue receives digits only, then put back.
    const bool negative = text.startsWith(QLatin1Char('-'));
    const BigInt magnitude = digitsValue(negative ? text.mid(1) : text);
    return negative ? BigInt(-magnitude) : magnitude;
}

}  // namespace

QString advertisingPlacementLabel(const QString& name) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"feed", "动态信息流"}, {"group", "群组"}, {"assistant", "通知助手"}, {"ecosystem", "生态页"}};
    for (const auto& [placement, label] : kLabels) {
        if (name == QLatin1String(placement)) {
            return QString::fromUtf8(label);
        }
    }
    return {};
}

QString AdvertisingPlacement::choiceText() const {
    return label + QStringLiteral(" · 金币 ") + coinPrice(cpmCoins) + QStringLiteral(" / 千次");
}

std::vector<AdvertisingPlacement> openAdvertisingPlacements(const Json& placements) {
    std::vector<AdvertisingPlacement> open;
    if (!placements.is_array()) {
        return open;
    }
    for (const Json& element : placements) {
        // Only a JSON true counts as enabled; the text "true" or the number 1 does not.
        if (!element.is_object() || member(element, "enabled") != Json(true)) {
            continue;
        }
        const QString name = memberText(element, "placement").value_or(QString());
        const QString label =
            member(element, "placement").is_string() ? advertisingPlacementLabel(name) : QString();
        // Used only to check the price; the placement keeps the original JSON value, which
        // coinPrice formats later.
        const QString price = decimalText(member(element, "cpmCoins"));
        // Positive: no minus sign and some digit other than zero.
        if (label.isEmpty() || price.isEmpty() || price.startsWith(QLatin1Char('-')) ||
            !price.contains(QRegularExpression(QStringLiteral("[1-9]")))) {
            continue;
        }
        AdvertisingPlacement placement{name, label, member(element, "cpmCoins")};
        // Entries skipped above never get here, so a later disabled "feed" leaves an earlier open
        // one standing.
        const auto same =
            std::find_if(open.begin(), open.end(), [&](const auto& held) { return held.name == name; });
        if (same != open.end()) {
            *same = std::move(placement);
        } else {
            open.push_back(std::move(placement));
        }
    }
    return open;
}

QString coinPrice(const Json& value) {
    const QString text = decimalText(value);
    if (text.isEmpty()) {
        return QStringLiteral("—");
    }
    QString fixed = walletNumber(Json(text.toStdString()), {.precision = 3, .scale = 1, .grouping = false});
    // Zeros are cut only behind a decimal point, otherwise 100 would shrink to 1. "2.500" becomes
    // "2.5", and "2.000" becomes "2." and then loses the dot too.
    if (fixed.contains(QLatin1Char('.'))) {
        while (fixed.endsWith(QLatin1Char('0'))) {
            fixed.chop(1);
        }
        if (fixed.endsWith(QLatin1Char('.'))) {
            fixed.chop(1);
        }
    }
    return fixed;
}

QString campaignTitleError(const QString& title) {
    return title.trimmed().isEmpty() ? QStringLiteral("请填写标题") : QString();
}

bool isPlainHttpsLink(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty();
}

QString campaignTargetError(const QString& target) {
    const QString trimmed = target.trimmed();
    // The link is optional, so an empty or blank target passes.
    return trimmed.isEmpty() || isPlainHttpsLink(trimmed)
               ? QString()
               : QStringLiteral("如填写目标链接，必须是完整 HTTPS 地址");
}

QString campaignBudgetError(const QString& budget) {
    // At most nine digits before the point and no leading zeros, so "007" fails. The text is not
    // trimmed here, so " 5" fails too.
    static const QRegularExpression pattern(QStringLiteral("^(0|[1-9][0-9]{0,8})(\\.[0-9]{1,6})?$"));
    // The second test refuses zero amounts that fit the pattern: "0.000000" fails, "0.000001"
    // passes.
    if (pattern.match(budget).hasMatch() && budget.contains(QRegularExpression(QStringLiteral("[1-9]")))) {
        return {};
    }
    return QStringLiteral("请输入金币预算，最多六位小数");
}

bool isAdvertisingPortalPath(const Json& path) {
    // Anchored at both ends, so a host in front or a query or further segment behind makes the
    // match fail.
    static const QRegularExpression pattern(QStringLiteral("^/v1/advertising/portal/[a-f0-9-]{36}$"));
    return path.is_string() && pattern.match(QString::fromStdString(path.get<std::string>())).hasMatch();
}

CampaignProgress campaignProgress(const Json& budgetUnits, const Json& spentUnits) {
    CampaignProgress progress;
    const auto budget = integerOf(budgetUnits);
    const auto spent = integerOf(spentUnits);
    // Requiring a positive budget also keeps the division below from dividing by zero.
    if (!budget || !spent || *budget <= 0 || *spent < 0) {
        return progress;
    }
    progress.shown = true;
    // Overspending is capped: 120 spent of 100 shows a full bar and "0" left, not a negative rest.
    if (*spent >= *budget) {
        progress.fraction = 1;
        progress.remainingUnits = "0";
        return progress;
    }
    // Multiplied before the integer division, which would otherwise give 0 for every partial
    // spend. 1 of 3 gives 3333, so 0.3333. The cut-off rounds down, so 99999 of 100000 shows
    // 0.9999 and the bar is full only once the budget is reached.
    const BigInt tenThousandths = (*spent * 10000) / *budget;
    progress.fraction = tenThousandths.convert_to<double>() / 10000;
    progress.remainingUnits = BigInt(*budget - *spent).str();
    return progress;
}

// Unlike campaignProgress, which leaves its remaining units null for unreadable input, this one
// returns a decimal text in every case.
Json campaignRemainingUnits(const Json& budgetUnits, const Json& spentUnits) {
    const auto budget = integerOf(budgetUnits);
    const auto spent = integerOf(spentUnits);
    if (!budget || !spent || *spent >= *budget) {
        return "0";
    }
    return BigInt(*budget - *spent).str();
}

QString advertisingLedgerTitle(const Json& kind) {
    static const std::pair<const char*, const char*> kTitles[] = {
        {"legacy_advertising_topup", "旧版人民币广告充值"}, {"legacy_advertising_spend", "历史有效曝光消耗"},
        {"advertising_reserve", "广告预算预留（未消耗）"},  {"advertising_spend", "有效曝光消耗"},
        {"advertising_release", "未使用预留退回"},          {"advertising_migration", "旧广告余额折算入金币"},
    };
    // A kind that is not text becomes an empty code, matches no entry and gets the general title.
    const QString code = kind.is_string() ? QString::fromStdString(kind.get<std::string>()) : QString();
    for (const auto& [value, title] : kTitles) {
        if (code == QLatin1String(value)) {
            return QString::fromUtf8(title);
        }
    }
    return QStringLiteral("广告账单变动");
}

QString advertisingLedgerAmount(const Json& entry) {
    const QString currency = memberText(entry, "currency").value_or(QStringLiteral("COIN"));
    long long scale = 1000000;
    // The entry's own scale replaces the default only when it is positive and fits a long long.
    // With the default, 1500000 units are 1.5 coins.
    if (const auto perMajor = integerOf(member(entry, "unitsPerMajor"));
        perMajor && *perMajor > 0 && *perMajor <= std::numeric_limits<long long>::max()) {
        scale = perMajor->convert_to<long long>();
    }
    const QString number =
        walletNumber(member(entry, "deltaUnits"),
                     {.precision = currency == u"COIN" ? 6 : 5, .scale = scale, .signedResult = true});
    return number + (currency == u"CNY" ? QStringLiteral(" 元") : QStringLiteral(" 金币"));
}

QString advertisingLedgerTime(const Json& createdAt) {
    if (!createdAt.is_string()) {
        return QStringLiteral("时间待确认");
    }
    const auto time = IsoTime::parse(createdAt.get<std::string>());
    if (!time) {
        return QStringLiteral("时间待确认");
    }
    const QDateTime local = time->toLocal();
    QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The format above stops at milliseconds, so this takes the last three microsecond digits. The
    // remainder is negative for times before 1970, hence the added 1000: -1 gives 999.
    const qint64 micros = ((time->utcMicros() % 1000) + 1000) % 1000;
    if (micros != 0) {
        // Padded to three digits so that it continues the fraction: 7 after ".123" gives
        // ".123007".
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    }
    return text;
}

}  // namespace corvena::payments

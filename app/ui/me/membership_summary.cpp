/*
 * Turns the loosely typed JSON of membership and quota records into texts and numbers for display.
 * member() reduces the ways a field can be absent to a null pointer, which numberOf(),
 * quotaMinutes() and the coin functions accept, so a missing field ends as a zero, a placeholder
 * or a fallback instead of an error. The two of() functions assemble whole cards from these
 * pieces. Balance and hour parsing for a purchase are here as well.
 */
#include "ui/me/membership_summary.h"

#include <QRegularExpression>
#include <cmath>

#include "core/base/iso_time.h"
#include "core/model/record_fields.h"

namespace corvena::ui {
namespace {

// A missing record, a non-object, an absent key and a JSON null all come back as nullptr. The
// pointer leads into the record, so it holds only while the record lives unchanged.
const json::Json* member(const std::optional<json::Json>& record, const char* key) {
    if (!record || !record->is_object()) {
        return nullptr;
    }
    const auto found = record->find(key);
    return found == record->end() || found->is_null() ? nullptr : &*found;
}

// A value's text form, as a reader of the record would print it.
QString textOf(const json::Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

// A number sent as a string counts as 0 here, unlike in parseCoinBalanceInt(), which reads it.
double numberOf(const json::Json* value) {
    return value != nullptr && value->is_number() ? value->get<double>() : 0;
}

}  // namespace

QString membershipTierLabel(const QString& tier) {
    if (tier == QLatin1String("plus")) {
        return QStringLiteral("Plus");
    }
    if (tier == QLatin1String("pro")) {
        return QStringLiteral("Pro");
    }
    if (tier == QLatin1String("pro_x")) {
        return QStringLiteral("Pro X");
    }
    // fallbackTierName() recognises an unknown tier by this very label, so a change here must be
    // made there too.
    return QStringLiteral("会员中心");
}

MembershipCardText MembershipCardText::of(const std::optional<json::Json>& record, bool loading, bool failed,
                                          const QDateTime& now) {
    MembershipCardText card;
    const json::Json* tier = member(record, "tierId");
    card.tier = tier != nullptr ? textOf(*tier) : QStringLiteral("free");
    std::optional<QDateTime> endsAt;
    if (const json::Json* ends = member(record, "endsAt"); ends != nullptr && ends->is_string()) {
        if (const auto parsed = IsoTime::parse(ends->get<std::string>())) {
            endsAt = parsed->toLocal();
        }
    }
    const json::Json* active = member(record, "active");
    // The flag alone is not enough: an end that is missing, unreadable or not later than now makes
    // the card inactive. An active card therefore has endsAt set, which the subtitle below relies
    // on.
    card.active = active != nullptr && active->is_boolean() && active->get<bool>() && endsAt && *endsAt > now;
    card.title =
        card.active ? membershipTierLabel(card.tier) + QStringLiteral(" 会员") : QStringLiteral("会员中心");
    // Failure and loading show only while there is no record; with both set, failure wins.
    if (card.active) {
        const QDate day = endsAt->date();
        card.subtitle = QStringLiteral("有效期至 %1.%2.%3").arg(day.year()).arg(day.month()).arg(day.day());
    } else if (failed && !record) {
        card.subtitle = QStringLiteral("状态暂时不可用，点击重试");
    } else if (loading && !record) {
        card.subtitle = QStringLiteral("正在读取会员状态");
    } else {
        card.subtitle = QStringLiteral("开通会员，解锁专属权益");
    }
    return card;
}

QString quotaMinutes(const json::Json* seconds) {
    const double value = numberOf(seconds);
    // Written as a negation so that NaN ends here as well as zero and negative values.
    if (!(value > 0)) {
        return QStringLiteral("0 分钟");
    }
    // Rounds up, so a started minute counts whole: 60 seconds give 1, 61 give 2.
    return QStringLiteral("%1 分钟").arg(model::truncateTowardZero(std::ceil(value / 60)));
}

QString formatCoinBalanceText(const json::Json* value) {
    if (value == nullptr) {
        return QStringLiteral("0");
    }
    QString text = textOf(*value).trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("0");
    }
    // Without a point the zeros belong to the number, and trimming would make 1500 into 15.
    if (!text.contains(QLatin1Char('.'))) {
        return text;
    }
    // Drops trailing zeros and a point left bare: 12.50 becomes 12.5 and 100.00 becomes 100.
    static const QRegularExpression trailing(QStringLiteral("\\.?0+$"));
    const auto match = trailing.match(text);
    if (match.hasMatch()) {
        text.remove(match.capturedStart(), match.capturedLength());
    }
    return text.isEmpty() ? QStringLiteral("0") : text;
}

qint64 parseCoinBalanceInt(const json::Json* value) {
    if (value == nullptr) {
        return 0;
    }
    if (value->is_number()) {
        return model::clampedIntegerOf(value).value_or(0);
    }
    bool ok = false;
    const double parsed = textOf(*value).trimmed().toDouble(&ok);
    return ok && std::isfinite(parsed) ? model::truncateTowardZero(parsed) : 0;
}

std::optional<QString> fallbackTierName(const std::optional<json::Json>& membership) {
    const json::Json* tier = member(membership, "tierId");
    if (tier == nullptr) {
        return std::nullopt;
    }
    const QString id = textOf(*tier);
    if (id == QLatin1String("free")) {
        return QStringLiteral("免费会员");
    }
    const QString label = membershipTierLabel(id);
    // An unknown tier yields nothing, so the quota subtitle shows its own placeholder rather than
    // the generic label.
    return label == QLatin1String("会员中心") ? std::nullopt : std::optional<QString>(label);
}

std::optional<qint64> fallbackParticipantLimit(const std::optional<json::Json>& membership) {
    const json::Json* limit = member(membership, "meetingParticipantLimit");
    return model::clampedIntegerOf(limit);
}

MeetingQuotaText MeetingQuotaText::of(const std::optional<json::Json>& quota, bool loading,
                                      const std::optional<QString>& fallbackTier,
                                      const std::optional<qint64>& fallbackLimit) {
    MeetingQuotaText text;
    // Loading replaces just the subtitle; the figures below come from whatever quota is there.
    if (loading) {
        text.subtitle = QStringLiteral("正在读取额度");
    } else {
        QString tier = QStringLiteral("会员权益同步中");
        if (const json::Json* name = member(quota, "tierName")) {
            tier = textOf(*name);
        } else if (fallbackTier) {
            tier = *fallbackTier;
        }
        QString limit = QStringLiteral("--");
        if (const json::Json* given = member(quota, "participantLimit")) {
            limit = textOf(*given);
        } else if (fallbackLimit) {
            limit = QString::number(*fallbackLimit);
        }
        text.subtitle = tier + QStringLiteral(" · 语音会议最多 ") + limit + QStringLiteral(" 人");
    }
    const json::Json* video = member(quota, "videoEnabled");
    text.videoEnabled = video != nullptr && video->is_boolean() && video->get<bool>();
    const json::Json* used = member(quota, "usedSeconds");
    const double total =
        numberOf(member(quota, "includedSeconds")) + numberOf(member(quota, "purchasedSeconds"));
    text.remaining = quotaMinutes(member(quota, "remainingSeconds"));
    // With 3600 included, 1800 purchased and 5000 used, the fill is 5000 / 5400, about 0.93, and
    // the warning is on. A total of zero is kept out of the division, and overuse is held at 1.
    text.fill = total > 0 ? std::clamp(numberOf(used) / total, 0.0, 1.0) : 0;
    text.warning = text.fill >= 0.9;
    const json::Json totalJson = total;
    text.usage =
        QStringLiteral("已用 ") + quotaMinutes(used) + QStringLiteral(" / 共 ") + quotaMinutes(&totalJson);
    const json::Json* price = member(quota, "extraHourCoins");
    text.price = QStringLiteral("加购视频额度 ") +
                 (price != nullptr ? textOf(*price) : QStringLiteral("--")) + QStringLiteral(" 金币/小时");
    if (const json::Json* balance = member(quota, "coinBalance")) {
        text.balance = QStringLiteral("余额 ") + formatCoinBalanceText(balance) + QStringLiteral(" 金币");
    }
    return text;
}

std::optional<int> parsePurchaseHours(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^[0-9]+$"));
    const QString trimmed = text.trimmed();
    // Only ASCII digits pass, so signs, points and full-width digits are refused. At most three
    // characters keep toInt() from overflowing: "007" gives 7, "0100" is refused.
    if (!whole.match(trimmed).hasMatch() || trimmed.size() > 3) {
        return std::nullopt;
    }
    const int hours = trimmed.toInt();
    return hours >= 1 && hours <= 100 ? std::optional<int>(hours) : std::nullopt;
}

}  // namespace corvena::ui

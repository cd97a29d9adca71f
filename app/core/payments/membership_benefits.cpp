/*
 * Builds the texts, feature cards and benefit tiles that describe a membership tier from its JSON.
 * The simpler functions format one aspect each and fall back to a fixed or empty text when data is
 * missing. membershipPassBenefits combines the most: it turns entitlements and limits into tiles,
 * merges the features of the whole catalog with those of the tier, and moves what the member
 * really has to the front. Nothing is kept between calls.
 */
#include "core/payments/membership_benefits.h"

#include <map>

namespace corvena::payments {
namespace {

// A whole number read from the value's text; none for a fraction or anything else.
std::optional<qint64> wholeNumber(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    bool ok = false;
    // Numbers and texts are both accepted: 12 and " 12 " give 12. A float such as 12.0 is spelled
    // "12.0" and fails, as does a value beyond 64 bits.
    const qint64 number = valueText(value).trimmed().toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

QString oneDecimal(double value) {
    // The test looks at the unrounded value: 2.0 becomes "2", while 2.04 becomes "2.0".
    const bool whole = value == double(qint64(value));
    return QString::number(value, 'f', whole ? 0 : 1);
}

}  // namespace

QStringList availableMembershipBenefits(const Json& value) {
    QStringList texts;
    if (!value.is_array()) {
        return texts;
    }
    for (const Json& element : value) {
        if (element.is_string()) {
            const QString text = QString::fromStdString(element.get<std::string>());
            // Blank texts are dropped, but kept ones are not trimmed.
            if (!text.trimmed().isEmpty()) {
                texts << text;
            }
        }
    }
    return texts;
}

QString membershipPositioning(const Json& tier) {
    const QString text = memberText(tier, "description").value_or(QString()).trimmed();
    return text.isEmpty() ? QStringLiteral("查看当前会员等级与已开放权益") : text;
}

QString membershipExpansionSummary(const Json& tier) {
    QStringList options;
    const Json& list = member(tier, "groupExpansionOptions");
    if (list.is_array()) {
        for (const Json& option : list) {
            if (!option.is_object()) {
                continue;
            }
            // A missing size becomes 0 and drops the option below, whereas a missing cost still
            // shows it with 0 coins. Size 50 at cost 100 reads "+50 人（100 金币）".
            const long long size = truncatedNumber(member(option, "size")).value_or(0);
            const long long cost = truncatedNumber(member(option, "costCoins")).value_or(0);
            if (size > 0) {
                options << QStringLiteral("+%1 人（%2 金币）").arg(size).arg(cost);
            }
        }
    }
    if (options.isEmpty()) {
        return QStringLiteral("群组扩容以群组权益页当前配置为准");
    }
    return QStringLiteral("群组扩容：") + options.join(QStringLiteral(" / ")) +
           QStringLiteral("，可重复购买");
}

QString membershipFeatureIcon(const QString& featureId, bool passSheet) {
    if (featureId == QLatin1String("group_bots")) {
        return QStringLiteral("smart_toy");
    }
    // Outside the pass sheet both transcription ids fall through to the general icon at the end.
    if (passSheet &&
        (featureId == QLatin1String("voice_transcription") || featureId == QLatin1String("transcription"))) {
        return QStringLiteral("graphic_eq");
    }
    if (featureId == QLatin1String("translation")) {
        return QStringLiteral("translate");
    }
    if (featureId == QLatin1String("animated_avatar")) {
        return QStringLiteral("face_retouching_natural");
    }
    if (featureId == QLatin1String("colored_nickname")) {
        return QStringLiteral("palette");
    }
    if (featureId == QLatin1String("chat_background")) {
        return QStringLiteral("wallpaper");
    }
    return QStringLiteral("workspace_premium");
}

std::vector<MembershipFeatureCard> membershipFeatureCards(const Json& tier) {
    std::vector<MembershipFeatureCard> available;
    std::vector<MembershipFeatureCard> others;
    const Json& features = member(tier, "features");
    if (!features.is_array()) {
        return available;
    }
    for (const Json& feature : features) {
        if (!feature.is_object()) {
            continue;
        }
        MembershipFeatureCard card;
        card.id = memberText(feature, "id").value_or(QString());
        card.title = memberText(feature, "title").value_or(QString());
        card.description = memberText(feature, "description").value_or(QString());
        // A missing status compares unequal, so the card counts as not available.
        card.available = memberText(feature, "status") == QStringLiteral("available");
        card.statusWord = card.available ? QStringLiteral("当前可用") : QStringLiteral("升级可用");
        card.icon = membershipFeatureIcon(card.id);
        card.accessibleLabel = card.title + QStringLiteral("，") + card.statusWord;
        if (!card.description.isEmpty()) {
            card.accessibleLabel += QStringLiteral("。") + card.description;
        }
        (card.available ? available : others).push_back(std::move(card));
    }
    // The two lists are joined this way to put available cards first while both groups keep the
    // order of the data.
    available.insert(available.end(), others.begin(), others.end());
    return available;
}

QString membershipPassUploadText(const Json& tier) {
    const auto bytes = wholeNumber(member(tier, "uploadLimitBytes"));
    // A missing, fractional, zero or negative limit gives the empty text, which makes
    // membershipPassBenefits leave out the upload tile.
    if (!bytes || *bytes <= 0) {
        return {};
    }
    constexpr qint64 kGiB = 1073741824;
    constexpr qint64 kMiB = 1048576;
    // Units are binary and switch at exactly 1 GiB: 1610612736 bytes read as 1.5 GB, 104857600
    // bytes as 100 MB.
    const bool gigabytes = *bytes >= kGiB;
    const double amount = double(*bytes) / double(gigabytes ? kGiB : kMiB);
    return QStringLiteral("单个文件 ") + oneDecimal(amount) +
           (gigabytes ? QStringLiteral(" GB") : QStringLiteral(" MB"));
}

std::vector<MembershipPassBenefit> membershipPassBenefits(bool active, const Json& catalogTiers,
                                                          const Json& tier) {
    std::vector<MembershipPassBenefit> built;
    // Tiles are collected in display order here: entitlements, upload, ads, groups, then features.
    // An inactive membership still gets them, but with nothing marked as included.
    for (const QString& text : availableMembershipBenefits(member(tier, "entitlements"))) {
        built.push_back({text, QStringLiteral("当前等级权益"), active, QStringLiteral("verified")});
    }
    if (const QString upload = membershipPassUploadText(tier); !upload.isEmpty()) {
        built.push_back({QStringLiteral("大文件上传"), upload, active, QStringLiteral("cloud_upload")});
    }
    // A limit of 0 keeps its tile but is not included, while the group limit below needs at least
    // 1 to appear at all.
    if (const auto ads = wholeNumber(member(tier, "adDailyLimit")); ads && *ads >= 0) {
        built.push_back({QStringLiteral("广告奖励额度"), QStringLiteral("每日最多 %1 次").arg(*ads),
                         active && *ads > 0, QStringLiteral("smart_display")});
    }
    if (const auto groups = wholeNumber(member(tier, "publicGroupLimit")); groups && *groups > 0) {
        built.push_back({QStringLiteral("公开群组展示"), QStringLiteral("最多 %1 个群组").arg(*groups),
                         active, QStringLiteral("groups")});
    }

    // Merged features: later entries win, the first position of an id stays.
    std::vector<QString> order;
    // The map sorts by id, so the separate order list is what preserves the sequence of first
    // appearance.
    std::map<QString, Json> merged;
    const auto mergeFrom = [&](const Json& source) {
        const Json& features = member(source, "features");
        if (!features.is_array()) {
            return;
        }
        for (const Json& feature : features) {
            if (!feature.is_object()) {
                continue;
            }
            const QString id = memberText(feature, "id").value_or(QString());
            // Skipping a hidden entry does not remove one stored earlier: a feature visible in
            // another catalog tier stays in the list.
            if (id.isEmpty() || memberText(feature, "status") == QStringLiteral("hidden")) {
                continue;
            }
            if (!merged.contains(id)) {
                order.push_back(id);
            }
            merged[id] = feature;
        }
    };
    if (catalogTiers.is_array()) {
        for (const Json& catalogTier : catalogTiers) {
            mergeFrom(catalogTier);
        }
    }
    // The tier goes last so that its own title, description and status replace those of the
    // catalog. With catalog tiers holding x, y and then y, z, and the tier holding y, the order is
    // x, y, z and y comes from the tier.
    mergeFrom(tier);

    // The merged map no longer tells which source an entry came from, so the tier's features are
    // indexed again. Hidden ones are included here, which makes them count as present but not
    // available.
    std::map<QString, Json> own;
    if (const Json& features = member(tier, "features"); features.is_array()) {
        for (const Json& feature : features) {
            if (const auto id = memberText(feature, "id"); feature.is_object() && id) {
                own[*id] = feature;
            }
        }
    }
    for (const QString& id : order) {
        // at() cannot throw, because an id enters the order list just before its entry is stored.
        const Json& stored = merged.at(id);
        const auto ownIt = own.find(id);
        const bool hasOwn = ownIt != own.end();
        const bool storedAvailable = memberText(stored, "status") == QStringLiteral("available");
        MembershipPassBenefit benefit;
        // Inclusion is judged by the tier's own entry, not the merged one: a feature that merely
        // exists in a higher tier must not look unlocked.
        benefit.included =
            active && hasOwn && memberText(ownIt->second, "status") == QStringLiteral("available");
        const auto title = memberText(stored, "title");
        // The id stands in for an absent title only; a blank title stays empty after trimming.
        benefit.title = title ? title->trimmed() : id;
        benefit.description = memberText(stored, "description").value_or(QString()).trimmed();
        // The description is replaced in two cases: the feature is available elsewhere but absent
        // from this tier, or the merged entry is not available. When the tier has it and just the
        // membership is inactive, the stored description remains.
        if (!benefit.included) {
            if (storedAvailable && !hasOwn) {
                benefit.description = QStringLiteral("当前等级未包含");
            } else if (!storedAvailable) {
                benefit.description = QStringLiteral("尚未开放，购买不解锁");
            }
        }
        benefit.icon = membershipFeatureIcon(id, true);
        built.push_back(std::move(benefit));
    }

    // Two passes keep the collected order within both groups: included flags of no, yes, no, yes
    // for a, b, c, d give b, d, a, c.
    std::vector<MembershipPassBenefit> result;
    for (const auto& b : built) {
        if (b.included) {
            result.push_back(b);
        }
    }
    for (const auto& b : built) {
        if (!b.included) {
            result.push_back(b);
        }
    }
    return result;
}

}  // namespace corvena::payments

/*
 * Derives the texts, colours and purchase rules of a tier showcase from a tier list, an account
 * and a selected id. refresh is the hub: it looks up _tier, works out _offer and rebuilds both row
 * models, then emits changed. Selecting a tier, picking a period and toggling busy run through it,
 * while width, text size and darkness just emit changed because no stored result depends on them.
 * The getters compute from _tier and _offer on each read. A purchase ends in a signal that carries
 * the tier and period.
 */
#include "ui/membership/membership_showcase_state.h"

#include <algorithm>

#include "core/payments/membership_benefits.h"
#include "core/payments/membership_prices.h"
#include "ui/kit/user_avatar_state.h"
#include "ui/membership/membership_period_sheet.h"

namespace corvena::ui {

using payments::member;
using payments::memberText;

namespace {

// Moves each channel the given share of its way to 255 and rounds: 100 at 0.35 gives 100 + 155 *
// 0.35 + 0.5 = 154.75, cut to 154. The result is opaque, as alpha is not carried over.
QColor towardWhite(const QColor& c, double share) {
    const auto mix = [share](int channel) { return int(channel + (255 - channel) * share + 0.5); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

}  // namespace

MembershipShowcaseState::MembershipShowcaseState(QObject* parent)
    : MembershipShowcaseState(payments::Json::array(), {}, QStringLiteral("free"), parent) {}

// Tiers that are not an array become an empty one, so the loops in refresh never walk the members
// of an object. refresh runs here so that the getters have a tier and an offer from the first
// read.
MembershipShowcaseState::MembershipShowcaseState(const payments::Json& tiers, Account account,
                                                 const QString& selectedId, QObject* parent)
    : QObject(parent),
      _tiers(tiers.is_array() ? tiers : payments::Json::array()),
      _account(std::move(account)),
      _selectedId(selectedId),
      _buttons({"tierId", "label", "selected", "accent"}) {
    refresh();
}

void MembershipShowcaseState::setWindowWidth(qreal width) {
    // qFuzzyCompare is a relative test that does not work against 0; adding 1 to both sides lets a
    // width of 0 compare properly.
    if (!qFuzzyCompare(width + 1, _windowWidth + 1)) {
        _windowWidth = width;
        emit changed();
    }
}

void MembershipShowcaseState::setLargeText(bool large) {
    if (_largeText != large) {
        _largeText = large;
        emit changed();
    }
}

void MembershipShowcaseState::setDark(bool dark) {
    if (_dark != dark) {
        _dark = dark;
        emit changed();
    }
}

void MembershipShowcaseState::setBusy(bool busy) {
    if (_busy != busy) {
        _busy = busy;
        refresh();
    }
}

void MembershipShowcaseState::refresh() {
    // Stands in when no entry matches: the selected id is kept and the other fields read as
    // absent. With duplicate ids the first entry wins.
    _tier = payments::Json{{"id", _selectedId.toStdString()}};
    for (const payments::Json& tier : _tiers) {
        if (tier.is_object() && payments::tierIdOf(tier) == _selectedId) {
            _tier = tier;
            break;
        }
    }
    // A period picked in the sheet takes precedence over the tier's own periodCode. Picks are
    // stored per tier, so they survive switching to another tier and back.
    const auto chosen = _chosenPeriods.find(_selectedId);
    _offer =
        payments::membershipOffer(_tier, chosen != _chosenPeriods.end() ? std::optional(chosen->second)
                                                                        : memberText(_tier, "periodCode"));
    QList<QVariantMap> buttons;
    for (const payments::Json& tier : _tiers) {
        if (!tier.is_object()) {
            continue;
        }
        const QString id = payments::tierIdOf(tier);
        const QString label =
            id == QLatin1String("free") ? QStringLiteral("免费") : payments::tierNameOf(tier);
        // The accent comes from the selected tier, not from the button's own, so the rows share
        // one colour that changes with the selection.
        buttons.append({{QStringLiteral("tierId"), id},
                        {QStringLiteral("label"), label},
                        {QStringLiteral("selected"), id == _selectedId},
                        {QStringLiteral("accent"), payments::membershipPalette(_selectedId).accent}});
    }
    _buttons.setRows(buttons);
    QList<QVariantMap> features;
    for (const payments::MembershipFeatureCard& card : payments::membershipFeatureCards(_tier)) {
        features.append({{QStringLiteral("featureId"), card.id},
                         {QStringLiteral("title"), card.title},
                         {QStringLiteral("available"), card.available},
                         {QStringLiteral("statusWord"), card.statusWord},
                         {QStringLiteral("icon"), card.icon},
                         {QStringLiteral("accessibleLabel"), card.accessibleLabel}});
    }
    _features.setRows(features);
    // Comes last, so bindings that re-read on it find the tier, the offer and both models in step.
    emit changed();
}

// Reads the id of the shown tier rather than _selectedId; a tier without an id text counts as
// free.
QString MembershipShowcaseState::tierId() const {
    return memberText(_tier, "id").value_or(QStringLiteral("free"));
}

QString MembershipShowcaseState::cardTitle() const {
    return memberText(_tier, "displayName").value_or(paletteLabel());
}

QString MembershipShowcaseState::headline() const {
    return isFree() ? QStringLiteral("每一次相遇，都值得") : QStringLiteral("让表达，自带光芒");
}

// A description of nothing but whitespace counts as missing and gives way to the title with a
// fixed hint.
QString MembershipShowcaseState::cardDescription() const {
    const QString description = memberText(_tier, "description").value_or(QString()).trimmed();
    return description.isEmpty() ? cardTitle() + QStringLiteral(" · 查看当前已开放权益") : description;
}

QColor MembershipShowcaseState::gradientStart() const {
    return payments::membershipPalette(tierId()).gradientStart;
}
QColor MembershipShowcaseState::gradientEnd() const {
    return payments::membershipPalette(tierId()).gradientEnd;
}
QColor MembershipShowcaseState::highlight() const {
    return payments::membershipPalette(tierId()).highlight;
}
QColor MembershipShowcaseState::descriptionColor() const {
    return towardWhite(highlight(), 0.35);
}
QColor MembershipShowcaseState::accent() const {
    return payments::membershipPalette(tierId()).accent;
}
QString MembershipShowcaseState::paletteLabel() const {
    return payments::membershipPalette(tierId()).label;
}

// Large text or a width under 340 leaves no mark. Otherwise the free tier gets 62 at any width,
// while a paid tier gets 48 at 390 and 72 from 400 on.
qreal MembershipShowcaseState::cardMarkSize() const {
    if (_windowWidth < 340 || _largeText) {
        return 0;
    }
    if (isFree()) {
        return 62;
    }
    return _windowWidth < 400 ? 48 : 72;
}

bool MembershipShowcaseState::showPill() const {
    return !(_windowWidth < 340 || _largeText) && _windowWidth >= 400;
}

QString MembershipShowcaseState::avatarLabel() const {
    return _account.name.isEmpty() ? QStringLiteral("C") : defaultAvatarInitial(_account.name);
}

QString MembershipShowcaseState::cardAccessibleName() const {
    return cardTitle() + QStringLiteral(" 身份展示，") + _account.statusLine;
}

// Large text or less than 280 of width forces two columns, whatever the number of tiers. Otherwise
// there is a column per button within 1 to 4: no buttons give 1, six give 4.
int MembershipShowcaseState::selectorColumns(qreal availableWidth) const {
    if (_largeText || availableWidth < 280) {
        return 2;
    }
    return std::clamp(_buttons.count(), 1, 4);
}

QString MembershipShowcaseState::perksHeading() const {
    return isFree() ? QStringLiteral("自在连接，基础体验") : QStringLiteral("现在开通，即享");
}
QString MembershipShowcaseState::perksPill() const {
    return isFree() ? QStringLiteral("基础权益") : QStringLiteral("当前可用");
}
QColor MembershipShowcaseState::perksPillBackground() const {
    return QColor::fromRgba(_dark ? 0xFF203B32 : 0xFFE7F2EB);
}
QString MembershipShowcaseState::uploadValue() const {
    return payments::membershipUploadSize(_tier);
}
QString MembershipShowcaseState::identityIcon() const {
    return isFree() ? QStringLiteral("shield") : QStringLiteral("verified");
}
// An id outside the three paid ones named here gets the basic text, even though isFree is false
// for it.
QString MembershipShowcaseState::identityValue() const {
    const QString id = tierId();
    if (id == QLatin1String("plus")) {
        return QStringLiteral("绿色身份标识");
    }
    if (id == QLatin1String("pro")) {
        return QStringLiteral("蓝色身份标识");
    }
    if (id == QLatin1String("pro_x")) {
        return QStringLiteral("金色身份标识");
    }
    return QStringLiteral("基础社交体验");
}
QString MembershipShowcaseState::identityCaption() const {
    const QString id = tierId();
    if (id == QLatin1String("pro") || id == QLatin1String("pro_x")) {
        return QStringLiteral("专属认证 · 动态光效");
    }
    return isFree() ? QStringLiteral("聊天 · 动态 · 群组") : QStringLiteral("专属会员认证");
}
// Falls back to 16 people when the tier's limit yields no number.
QString MembershipShowcaseState::meetingValue() const {
    const auto limit = payments::truncatedNumber(member(_tier, "meetingParticipantLimit"));
    return QStringLiteral("创建群会议 ") + QString::number(limit.value_or(16)) + QStringLiteral(" 人");
}
// The type test comes before get, which throws on a value that is not a number. Zero and negative
// limits give an empty text.
QString MembershipShowcaseState::publicGroupValue() const {
    const payments::Json& limit = member(_tier, "publicGroupLimit");
    if (!limit.is_number() || limit.get<double>() <= 0) {
        return {};
    }
    return payments::valueText(limit) + QStringLiteral(" 个群组展示名额");
}
// Goes through the text form, so the limit must parse as a whole number; otherwise the text is
// empty. Unlike the group limit, zero still parses and is shown.
QString MembershipShowcaseState::adValue() const {
    bool ok = false;
    const qint64 limit = payments::valueText(member(_tier, "adDailyLimit")).toLongLong(&ok);
    return ok ? QStringLiteral("每日 %1 次广告奖励机会").arg(limit) : QString();
}
QStringList MembershipShowcaseState::benefits() const {
    return payments::availableMembershipBenefits(member(_tier, "entitlements"));
}

// The free tier is settled before the offer is looked at, and the offer is dereferenced only once
// it is known to exist.
QString MembershipShowcaseState::periodLine() const {
    if (isFree()) {
        return QStringLiteral("基础会员");
    }
    if (!_offer) {
        return QStringLiteral("暂无开放周期");
    }
    return payments::membershipPeriodName(memberText(*_offer, "periodCode")) + QStringLiteral(" · ") +
           payments::membershipDurationText(*_offer);
}

QString MembershipShowcaseState::price() const {
    if (isFree()) {
        return QStringLiteral("免费");
    }
    return _offer ? payments::compactPurchaseAmount(*_offer) : QStringLiteral("待开放");
}

QString MembershipShowcaseState::priceAccessible() const {
    if (isFree() || !_offer) {
        return price();
    }
    return payments::membershipAmount(member(*_offer, "priceMinor"), member(*_offer, "currency"));
}

// Asks just whether the tier has a prices member, not whether one of its periods is open.
bool MembershipShowcaseState::hasPeriodButton() const {
    return !isFree() && _tier.contains("prices");
}

// The order of the tests sets the precedence: busy, free, not purchasable, then renew or open.
// enabled must be a real boolean true; a number or a string does not count.
QString MembershipShowcaseState::mainLabel() const {
    if (_busy) {
        return QStringLiteral("正在处理…");
    }
    if (isFree()) {
        return QStringLiteral("查看基础权益");
    }
    const payments::Json& enabled = member(_tier, "enabled");
    const bool canBuy = enabled.is_boolean() && enabled.get<bool>() && _offer.has_value();
    if (!canBuy) {
        return QStringLiteral("暂未开放");
    }
    const QString name = payments::tierNameOf(_tier);
    return (tierId() == _account.currentTierId ? QStringLiteral("续费 ") : QStringLiteral("开通 ")) + name;
}

// Uses the same purchase condition as mainLabel, so the two must change together or the label and
// the button state will disagree.
bool MembershipShowcaseState::mainEnabled() const {
    const payments::Json& enabled = member(_tier, "enabled");
    return !_busy && !isFree() && enabled.is_boolean() && enabled.get<bool>() && _offer.has_value();
}

bool MembershipShowcaseState::periodButtonInRow(qreal barWidth, qreal priceWidth, qreal periodLineWidth,
                                                qreal periodButtonTextWidth, qreal mainLabelWidth) const {
    const qreal m = std::clamp<qreal>(mainLabelWidth + 24, 112, 164);
    const qreal e = periodButtonTextWidth + 20;
    return barWidth >= std::max(priceWidth, periodLineWidth) + e + m + 16;
}

// The 48 % cap beats the minimum of 112: a label of 90 asks for 114, which a bar of 360 grants,
// while a bar of 200 allows 96.
qreal MembershipShowcaseState::mainButtonWidth(qreal barWidth, qreal mainLabelWidth) const {
    return std::min(std::clamp<qreal>(mainLabelWidth + 24, 112, 164), barWidth * 0.48);
}

void MembershipShowcaseState::selectTier(const QString& id) {
    if (_busy || id == _selectedId) {
        return;
    }
    _selectedId = id;
    refresh();
}

// Replaces an earlier sheet, so one is current at a time. deleteLater keeps the old object alive
// until control returns to the event loop, as a call from it may still be running.
QObject* MembershipShowcaseState::periodSheet() {
    if (_sheet) {
        _sheet->deleteLater();
    }
    // Copied for the slot below, so a pick is filed under the tier the sheet was opened for even
    // if the selection has moved on.
    const QString tierId = _selectedId;
    const auto chosen = _chosenPeriods.find(tierId);
    // Preselects the earlier pick, else the current offer's period, else the tier's own code.
    // Having this as parent also keeps the QML engine from taking ownership of the returned
    // object.
    _sheet = new MembershipPeriodSheetState(_tier,
                                            chosen != _chosenPeriods.end()
                                                ? std::optional(chosen->second)
                                                : memberText(_offer.value_or(_tier), "periodCode"),
                                            this);
    connect(_sheet, &MembershipPeriodSheetState::chosen, this,
            [this, tierId](const QString& code, bool hasCode) {
                // A period without a code cannot be remembered, so the previous pick stays in
                // force.
                if (hasCode) {
                    _chosenPeriods[tierId] = code;
                    refresh();
                }
            });
    return _sheet;
}

// mainEnabled implies that _offer holds a value, which the dereference relies on. An offer without
// a code is sent as an empty string.
void MembershipShowcaseState::purchase() {
    if (mainEnabled()) {
        emit purchaseRequested(tierId(), memberText(*_offer, "periodCode").value_or(QString()));
    }
}

}  // namespace corvena::ui

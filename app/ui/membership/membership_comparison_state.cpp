/*
 * Turns the paid tiers into two row models, one for the column heads and one for the table body,
 * and works out a column layout for them. The models are filled once in the constructor;
 * afterwards only the width and the text size change, and each real change recomputes the layout
 * and announces it.
 */
#include "ui/membership/membership_comparison_state.h"

#include "core/payments/membership_prices.h"

namespace corvena::ui {

MembershipComparisonState::MembershipComparisonState(QObject* parent)
    : MembershipComparisonState(payments::Json::array(), parent) {}

// The inner loop walks the tiers in the same order as the heads, so value n of a row belongs under
// head n. The first layout is computed for width 0 and is replaced once the view reports its
// width.
MembershipComparisonState::MembershipComparisonState(const payments::Json& tiers, QObject* parent)
    : QObject(parent),
      _paid(payments::paidMembershipTiers(tiers)),
      _tiers({"name", "accent"}),
      _rows({"label", "values", "striped"}) {
    QList<QVariantMap> heads;
    for (const payments::Json& tier : _paid) {
        heads.append(
            {{QStringLiteral("name"), payments::tierNameOf(tier)},
             {QStringLiteral("accent"), payments::membershipPalette(payments::tierIdOf(tier)).accent}});
    }
    _tiers.setRows(heads);
    QList<QVariantMap> rows;
    int position = 0;
    for (const payments::ComparisonRow& row : payments::membershipComparisonRows()) {
        QStringList values;
        for (const payments::Json& tier : _paid) {
            values << payments::membershipComparisonValue(QString::fromUtf8(row.key), tier);
        }
        rows.append({{QStringLiteral("label"), QString::fromUtf8(row.label)},
                     {QStringLiteral("values"), values},
                     {QStringLiteral("striped"), position % 2 == 1}});
        ++position;
    }
    _rows.setRows(rows);
    relayout();
}

void MembershipComparisonState::setContentWidth(qreal width) {
    width = std::max<qreal>(0, width);
    // qFuzzyCompare is relative and of no use against 0, so both sides are shifted by 1: going
    // from 0 to 360 compares 1 with 361. A negative width has already become 0.
    if (!qFuzzyCompare(_width + 1, width + 1)) {
        _width = width;
        relayout();
    }
}

void MembershipComparisonState::setLargeText(bool large) {
    if (_largeText != large) {
        _largeText = large;
        relayout();
    }
}

void MembershipComparisonState::relayout() {
    _layout = payments::membershipComparisonLayout(paidCount(), _width, _largeText);
    emit layoutChanged();
}

QString MembershipComparisonState::guideText() const {
    return _layout.scrolls ? QStringLiteral("左右滑动查看全部付费等级和权益")
                           : QStringLiteral("已按当前屏幕完整展示全部付费等级与权益");
}

QString MembershipComparisonState::guideIcon() const {
    return _layout.scrolls ? QStringLiteral("swipe") : QStringLiteral("view_column");
}

}  // namespace corvena::ui

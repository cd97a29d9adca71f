/*
 * Turns one membership tier and the catalogue's tiers into display-ready texts and benefit rows,
 * then reports how the sheet ended. All the texts and rows are built once, in the constructor.
 * Afterwards the sheet ends a single time, either with an answer through finish() or without one
 * through dismiss(); both share the _ended flag, so whichever comes first wins and later calls do
 * nothing.
 */
#include "ui/membership/membership_pass_sheet_state.h"

#include "core/payments/membership_benefits.h"

namespace corvena::ui {

MembershipPassSheetState::MembershipPassSheetState(QObject* parent)
    : MembershipPassSheetState({}, payments::Json::object(), payments::Json::array(), false, std::nullopt,
                               parent) {}

MembershipPassSheetState::MembershipPassSheetState(const QString& displayName, const payments::Json& tier,
                                                   const payments::Json& catalogTiers, bool active,
                                                   std::optional<QString> expiryLine, QObject* parent)
    : QObject(parent),
      _tierId(payments::memberText(tier, "id").value_or(QString())),
      _expiryLine(expiryLine.value_or(QString())),
      _benefits({"title", "description", "included", "icon", "tag", "tooltip", "accessibleLabel"}) {
    // Trimming only decides whether the name is blank; a name that is shown keeps its own spaces.
    _shownName = displayName.trimmed().isEmpty() ? QStringLiteral("Corvena 用户") : displayName;
    QString tierName = payments::memberText(tier, "displayName").value_or(QString());
    // The id stands in only when there is no displayName value at all, and the fixed word only
    // when the id is missing too.
    if (!payments::memberText(tier, "displayName")) {
        tierName = payments::memberText(tier, "id").value_or(QStringLiteral("会员"));
    }
    _tierLine = QStringLiteral("Corvena ") + tierName;

    QList<QVariantMap> rows;
    int included = 0;
    for (const payments::MembershipPassBenefit& benefit :
         payments::membershipPassBenefits(active, catalogTiers, tier)) {
        const QString tag = benefit.included ? QStringLiteral("已开通") : QStringLiteral("未开通");
        included += benefit.included ? 1 : 0;
        rows.append({{QStringLiteral("title"), benefit.title},
                     {QStringLiteral("description"), benefit.description},
                     {QStringLiteral("included"), benefit.included},
                     {QStringLiteral("icon"), benefit.icon},
                     {QStringLiteral("tag"), tag},
                     {QStringLiteral("tooltip"), benefit.title + QStringLiteral("：") + benefit.description},
                     {QStringLiteral("accessibleLabel"), benefit.title + QStringLiteral("，") + tag +
                                                             QStringLiteral("，") + benefit.description}});
    }
    _benefits.setRows(rows);
    // Each benefit adds one row, so the rest are the ones not included: 5 rows with 2 included
    // give "2 项已开通 · 3 项未开通".
    _countLine = QStringLiteral("%1 项已开通 · %2 项未开通").arg(included).arg(rows.size() - included);
}

void MembershipPassSheetState::finish(bool value) {
    if (_ended) {
        return;
    }
    // Set before the signal, so a slot that calls back into the sheet cannot end it twice.
    _ended = true;
    _result = value;
    emit finished(value);
}

void MembershipPassSheetState::closeSheet() {
    finish(false);
}

void MembershipPassSheetState::openMembership() {
    finish(true);
}

void MembershipPassSheetState::dismiss() {
    // Leaves _result untouched and emits dismissed instead of finished, which keeps a dismissal
    // distinct from the false of closeSheet().
    if (!_ended) {
        _ended = true;
        emit dismissed();
    }
}

}  // namespace corvena::ui

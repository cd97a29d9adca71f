/*
 * Builds the rows of a period picker and reports a single outcome. The constructor walks the
 * tier's open periods once and fills the row model and _codes side by side, so the row number a
 * view passes to choose finds its code. choose and dismiss share _finished: whichever comes first
 * ends the sheet, and later calls do nothing.
 */
#include "ui/membership/membership_period_sheet.h"

#include "core/payments/membership_prices.h"

namespace corvena::ui {

MembershipPeriodSheetState::MembershipPeriodSheetState(QObject* parent)
    : MembershipPeriodSheetState(payments::Json::object(), std::nullopt, parent) {}

MembershipPeriodSheetState::MembershipPeriodSheetState(const payments::Json& tier,
                                                       const std::optional<QString>& chosenCode,
                                                       QObject* parent)
    : QObject(parent),
      _periods({"name", "duration", "amount", "selected"}),
      _accent(payments::membershipPalette(payments::tierIdOf(tier)).accent) {
    QList<QVariantMap> rows;
    for (const payments::Json& period : payments::openMembershipPeriods(tier)) {
        const auto code = payments::memberText(period, "periodCode");
        _codes.push_back(code);
        // Two absent codes compare equal, so without a chosen code a period that has none is
        // marked selected.
        rows.append(
            {{QStringLiteral("name"), payments::membershipPeriodName(code)},
             {QStringLiteral("duration"), payments::membershipDurationText(period)},
             {QStringLiteral("amount"), payments::membershipAmount(payments::member(period, "priceMinor"),
                                                                   payments::member(period, "currency"))},
             {QStringLiteral("selected"), code == chosenCode}});
    }
    _periods.setRows(rows);
}

void MembershipPeriodSheetState::choose(int row) {
    if (_finished || row < 0 || row >= int(_codes.size())) {
        return;
    }
    // Set before the signal, so a slot that calls dismiss finds the sheet already ended.
    _finished = true;
    _result = _codes[row];
    emit chosen(_codes[row].value_or(QString()), _codes[row].has_value());
}

void MembershipPeriodSheetState::dismiss() {
    if (!_finished) {
        _finished = true;
        emit dismissed();
    }
}

}  // namespace corvena::ui

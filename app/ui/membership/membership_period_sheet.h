#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <optional>

#include "core/payments/json_text.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::ui {

// The controller of MembershipPeriodSheet.qml ("选择付款周期"): one row per open period of
// the tier, the chosen one marked in the tier's accent. Ends once: `chosen` with the row's
// period code (none for a period without one), or `dismissed`.
class MembershipPeriodSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* periods READ periods CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)

public:
    explicit MembershipPeriodSheetState(QObject* parent = nullptr);
    MembershipPeriodSheetState(const payments::Json& tier, const std::optional<QString>& chosenCode,
                               QObject* parent = nullptr);

    MapRowsModel* periods() { return &_periods; }
    QColor accent() const { return _accent; }
    bool finished() const { return _finished; }
    // Present only after a row was chosen; the inner value is the period's code.
    const std::optional<std::optional<QString>>& result() const { return _result; }

    Q_INVOKABLE void choose(int row);
    Q_INVOKABLE void dismiss();

signals:
    void chosen(const QString& periodCode, bool hasCode);
    void dismissed();

private:
    MapRowsModel _periods;
    QColor _accent;
    std::vector<std::optional<QString>> _codes;
    std::optional<std::optional<QString>> _result;
    bool _finished = false;
};

}  // namespace corvena::ui

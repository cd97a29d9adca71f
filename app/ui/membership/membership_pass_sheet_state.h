#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <optional>

#include "core/payments/json_text.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::ui {

// The controller of MembershipPassSheet.qml ("会员通行证"): the user's identity card, the
// tier's complete benefit list (opened ones first) and the way to the membership page.
// Ends once: "一键开通" answers true, the close button false, a dismissal nothing.
class MembershipPassSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString shownName READ shownName CONSTANT)
    Q_PROPERTY(QString tierId READ tierId CONSTANT)
    Q_PROPERTY(QString tierLine READ tierLine CONSTANT)
    Q_PROPERTY(QString expiryLine READ expiryLine CONSTANT)
    Q_PROPERTY(QString countLine READ countLine CONSTANT)
    Q_PROPERTY(QObject* benefits READ benefits CONSTANT)

public:
    explicit MembershipPassSheetState(QObject* parent = nullptr);
    MembershipPassSheetState(const QString& displayName, const payments::Json& tier,
                             const payments::Json& catalogTiers, bool active,
                             std::optional<QString> expiryLine, QObject* parent = nullptr);

    QString shownName() const { return _shownName; }
    QString tierId() const { return _tierId; }
    QString tierLine() const { return _tierLine; }
    QString expiryLine() const { return _expiryLine; }
    QString countLine() const { return _countLine; }
    MapRowsModel* benefits() { return &_benefits; }
    // Present once the sheet ended by one of its buttons.
    std::optional<bool> result() const { return _result; }

    Q_INVOKABLE void closeSheet();
    Q_INVOKABLE void openMembership();
    Q_INVOKABLE void dismiss();

signals:
    void finished(bool openMembership);
    void dismissed();

private:
    void finish(bool value);

    QString _shownName;
    QString _tierId;
    QString _tierLine;
    QString _expiryLine;
    QString _countLine;
    MapRowsModel _benefits;
    std::optional<bool> _result;
    bool _ended = false;
};

}  // namespace corvena::ui

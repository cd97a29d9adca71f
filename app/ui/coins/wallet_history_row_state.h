#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariantMap>

#include "core/payments/json_text.h"

namespace corvena::ui {

// The controller of WalletHistoryRow.qml: the two lines and the signed amount of one
// coin-ledger entry, and whether it was a debit.
class WalletHistoryRowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap entry READ entry WRITE setEntry NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString amount READ amount NOTIFY changed)
    Q_PROPERTY(bool debit READ debit NOTIFY changed)

public:
    using QObject::QObject;

    QVariantMap entry() const { return _variant; }
    void setEntry(const QVariantMap& entry);
    // Straight from a server answer, every digit kept.
    void setEntry(const payments::Json& entry);
    QString title() const { return _title; }
    QString detail() const { return _detail; }
    QString amount() const { return _amount; }
    bool debit() const { return _debit; }

signals:
    void changed();

private:
    QVariantMap _variant;
    QString _title;
    QString _detail;
    QString _amount;
    bool _debit = false;
};

}  // namespace corvena::ui

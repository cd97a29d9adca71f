#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

#include "core/payments/json_text.h"
#include "ui/membership/map_rows_model.h"

namespace corvena::ui {

// How a payment method's 40 × 40 mark looks.
struct PaymentMethodLook {
    QString image;   // a brand image of the module, or empty
    QColor color;    // the square's colour; invalid: the theme's primary colour
    QString icon;    // a Material Icons ligature
    QString letter;  // may be empty
};
PaymentMethodLook paymentMethodLook(const QString& methodId);

// The methods a dialog offers: objects whose `configured` is exactly true, in order, each
// as {id, name} texts.
QList<QVariantMap> offeredPaymentMethods(const payments::Json& methods);

// The controller of PaymentMethodMark.qml.
class PaymentMethodMarkState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString methodId READ methodId WRITE setMethodId NOTIFY changed)
    Q_PROPERTY(QString image READ image NOTIFY changed)
    Q_PROPERTY(bool themed READ themed NOTIFY changed)
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString letter READ letter NOTIFY changed)

public:
    using QObject::QObject;
    QString methodId() const { return _id; }
    void setMethodId(const QString& id);
    QString image() const { return _look.image; }
    bool themed() const { return _look.image.isEmpty() && !_look.color.isValid(); }
    QColor color() const { return _look.color; }
    QString icon() const { return _look.icon; }
    QString letter() const { return _look.letter; }

signals:
    void changed();

private:
    QString _id;
    PaymentMethodLook _look = paymentMethodLook({});
};

// The controller of PaymentMethodDialog.qml: which of the server's methods to pay an order
// with. Ends once: `chosen` with the method id, or `cancelled`.
class PaymentMethodChoiceState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString summary READ summary CONSTANT)
    Q_PROPERTY(QString policy READ policy CONSTANT)
    Q_PROPERTY(QObject* methods READ methods CONSTANT)
    Q_PROPERTY(bool empty READ empty CONSTANT)

public:
    explicit PaymentMethodChoiceState(QObject* parent = nullptr);
    PaymentMethodChoiceState(QString summary, const payments::Json& methods, QString policy,
                             QObject* parent = nullptr);

    QString summary() const { return _summary; }
    QString policy() const { return _policy; }
    MapRowsModel* methods() { return &_methods; }
    bool empty() const { return _methods.count() == 0; }
    std::optional<QString> result() const { return _result; }
    bool finished() const { return _finished; }

    Q_INVOKABLE void choose(int row);
    Q_INVOKABLE void cancel();

signals:
    void chosen(const QString& methodId);
    void cancelled();

private:
    QString _summary;
    QString _policy;
    MapRowsModel _methods;
    std::optional<QString> _result;
    bool _finished = false;
};

}  // namespace corvena::ui

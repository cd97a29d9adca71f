/*
 * Maps payment method ids to their marks and runs a one-time choice among configured methods.
 * offeredPaymentMethods filters the JSON into rows, and the choice controller loads them into its
 * model, from which choose later reads the id back. choose and cancel share _finished, so the
 * first of them ends the dialog.
 */
#include "ui/membership/payment_method_choice.h"

namespace corvena::ui {

PaymentMethodLook paymentMethodLook(const QString& methodId) {
    if (methodId == QLatin1String("alipay")) {
        return {QStringLiteral("qrc:/qt/qml/Corvena/Ui/assets/brand/alipay.png"), QColor(), QString(),
                QString()};
    }
    if (methodId == QLatin1String("wxpay")) {
        return {QStringLiteral("qrc:/qt/qml/Corvena/Ui/assets/brand/wechat.png"), QColor(), QString(),
                QString()};
    }
    if (methodId == QLatin1String("bank")) {
        return {QString(), QColor::fromRgba(0xFFD63B4D), QStringLiteral("account_balance"),
                QStringLiteral("银")};
    }
    if (methodId == QLatin1String("paypal")) {
        return {QString(), QColor::fromRgba(0xFF003087), QStringLiteral("payments"), QStringLiteral("P")};
    }
    if (methodId == QLatin1String("qqpay")) {
        return {QString(), QColor::fromRgba(0xFF12B7F5), QStringLiteral("chat"), QStringLiteral("Q")};
    }
    // An unknown id gets an icon but neither image nor colour; that invalid colour is what makes
    // themed() true.
    return {QString(), QColor(), QStringLiteral("account_balance_wallet"), QString()};
}

QList<QVariantMap> offeredPaymentMethods(const payments::Json& methods) {
    QList<QVariantMap> offered;
    if (!methods.is_array()) {
        return offered;
    }
    for (const payments::Json& method : methods) {
        const payments::Json& configured = payments::member(method, "configured");
        // The type test precedes get, which throws on a value that is not a boolean. A string
        // "true" or the number 1 therefore leaves the method out.
        if (!method.is_object() || !configured.is_boolean() || !configured.get<bool>()) {
            continue;
        }
        offered.append({{QStringLiteral("methodId"), payments::valueText(payments::member(method, "id"))},
                        {QStringLiteral("name"), payments::valueText(payments::member(method, "name"))}});
    }
    return offered;
}

// The look is replaced before the signal, so bindings read a mark that matches the new id.
void PaymentMethodMarkState::setMethodId(const QString& id) {
    if (_id != id) {
        _id = id;
        _look = paymentMethodLook(id);
        emit changed();
    }
}

PaymentMethodChoiceState::PaymentMethodChoiceState(QObject* parent)
    : PaymentMethodChoiceState({}, payments::Json::array(), {}, parent) {}

PaymentMethodChoiceState::PaymentMethodChoiceState(QString summary, const payments::Json& methods,
                                                   QString policy, QObject* parent)
    : QObject(parent),
      _summary(std::move(summary)),
      _policy(std::move(policy)),
      _methods({"methodId", "name"}) {
    _methods.setRows(offeredPaymentMethods(methods));
}

void PaymentMethodChoiceState::choose(int row) {
    if (_finished || row < 0 || row >= _methods.count()) {
        return;
    }
    // Marked as ended before the signal, so a slot that calls cancel has no effect and cancelled
    // cannot follow chosen.
    _finished = true;
    _result = _methods.rows()[row].value(QStringLiteral("methodId")).toString();
    emit chosen(*_result);
}

void PaymentMethodChoiceState::cancel() {
    if (_finished) {
        return;
    }
    _finished = true;
    emit cancelled();
}

}  // namespace corvena::ui

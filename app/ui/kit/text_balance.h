#pragma once

#include <QtQml/qqmlregistration.h>

#include <QFont>
#include <QObject>
#include <QString>

namespace corvena::ui {

// The narrowest width, at most `available`, at which `text` wraps into as
// many lines as it does at `available`: a centred paragraph then has lines of
// about one length instead of a full line over a lone last word or character.
// One line, or no room, keeps `available`.
qreal balancedTextWidth(const QString& text, const QFont& font, qreal available);

// The same width for views.
class TextBalance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE qreal width(const QString& text, const QFont& font, qreal available) const {
        return balancedTextWidth(text, font, available);
    }
};

}  // namespace corvena::ui

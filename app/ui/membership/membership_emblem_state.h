#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QString>

namespace corvena::ui {

// What MembershipEmblem.qml draws for a tier: the seal colour, whether it breathes and
// shimmers (pro and pro_x only, in the foreground, without reduced motion, on a page
// that is shown), how far it bobs and how strong its glow is.
class MembershipEmblemState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString tier READ tier WRITE setTier NOTIFY changed)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(bool foreground READ foreground WRITE setForeground NOTIFY changed)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY changed)
    Q_PROPERTY(bool shownInTree READ shownInTree WRITE setShownInTree NOTIFY changed)
    Q_PROPERTY(QColor color READ color NOTIFY changed)
    // pro and pro_x: the ring and the glow.
    Q_PROPERTY(bool lively READ lively NOTIFY changed)
    Q_PROPERTY(bool animates READ animates NOTIFY changed)
    // The bob's amplitude in pixels (never past 2) and the glow's base opacity.
    Q_PROPERTY(qreal bobAmplitude READ bobAmplitude NOTIFY changed)
    Q_PROPERTY(qreal glowOpacity READ glowOpacity NOTIFY changed)
    // The seal's colour blended 75 % toward white: the shimmer's band.
    Q_PROPERTY(QColor shimmerColor READ shimmerColor NOTIFY changed)

public:
    static constexpr int kPeriodMs = 2400;
    using QObject::QObject;

    QString tier() const { return _tier; }
    void setTier(const QString& tier);
    qreal size() const { return _size; }
    void setSize(qreal size);
    bool foreground() const { return _foreground; }
    void setForeground(bool foreground);
    bool reducedMotion() const { return _reducedMotion; }
    void setReducedMotion(bool reduced);
    bool shownInTree() const { return _shownInTree; }
    void setShownInTree(bool shown);

    QColor color() const;
    bool lively() const;
    bool animates() const;
    qreal bobAmplitude() const;
    qreal glowOpacity() const;
    QColor shimmerColor() const;

signals:
    void changed();

private:
    template <typename T>
    void assign(T& field, const T& value) {
        if (field != value) {
            field = value;
            emit changed();
        }
    }

    QString _tier = QStringLiteral("plus");
    qreal _size = 18;
    bool _foreground = true;
    bool _reducedMotion = false;
    bool _shownInTree = true;
};

}  // namespace corvena::ui

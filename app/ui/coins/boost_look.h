#pragma once

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QVariantList>

namespace corvena::ui {

// The colours of a boost: gold for the super tier, blue for every other, each
// with a light and a dark variant. The frame, the badge and the boost page
// read theirs here.
class BoostLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool superTier READ superTier WRITE setSuperTier NOTIFY changed)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    // The frame around a boosted card.
    Q_PROPERTY(QColor backgroundStart READ backgroundStart NOTIFY changed)
    Q_PROPERTY(QColor backgroundEnd READ backgroundEnd NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(qreal shadowOffset READ shadowOffset NOTIFY changed)
    Q_PROPERTY(qreal shadowBlur READ shadowBlur NOTIFY changed)
    Q_PROPERTY(QColor sheen READ sheen NOTIFY changed)
    Q_PROPERTY(QVariantList ringColors READ ringColors NOTIFY changed)
    Q_PROPERTY(qreal ringWidth READ ringWidth NOTIFY changed)
    // The badge.
    Q_PROPERTY(QColor badgeFill READ badgeFill NOTIFY changed)
    Q_PROPERTY(QColor badgeBorder READ badgeBorder NOTIFY changed)
    Q_PROPERTY(QColor badgeIcon READ badgeIcon NOTIFY changed)
    Q_PROPERTY(QColor badgeText READ badgeText NOTIFY changed)
    // The boost page.
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor tierFill READ tierFill NOTIFY changed)
    Q_PROPERTY(QColor planFill READ planFill NOTIFY changed)
    Q_PROPERTY(QColor buttonFill READ buttonFill NOTIFY changed)
    Q_PROPERTY(QColor buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QColor tagFill READ tagFill NOTIFY changed)
    // Transparent for the blue tiers, which take the theme's outline at half strength.
    Q_PROPERTY(QColor tagBorder READ tagBorder NOTIFY changed)
    Q_PROPERTY(QColor tagText READ tagText NOTIFY changed)
    Q_PROPERTY(QColor coin READ coin NOTIFY changed)

public:
    explicit BoostLook(QObject* parent = nullptr) : QObject(parent) {}

    // The super look: tier "super" or style "champagne_f".
    Q_INVOKABLE static bool isSuper(const QString& tier, const QString& style);

    bool superTier() const { return _super; }
    void setSuperTier(bool value);
    bool dark() const { return _dark; }
    void setDark(bool value);

    QColor backgroundStart() const;
    QColor backgroundEnd() const;
    QColor shadow() const;
    qreal shadowOffset() const { return _super ? 4 : 3; }
    qreal shadowBlur() const { return _super ? 14 : 12; }
    QColor sheen() const;
    QVariantList ringColors() const;
    qreal ringWidth() const { return _super ? 1.15 : 0.95; }
    QColor badgeFill() const;
    QColor badgeBorder() const;
    QColor badgeIcon() const;
    QColor badgeText() const;
    QColor accent() const;
    QColor tierFill() const;
    QColor planFill() const;
    QColor buttonFill() const;
    QColor buttonText() const;
    QColor tagFill() const;
    QColor tagBorder() const;
    QColor tagText() const;
    QColor coin() const;

signals:
    void changed();

private:
    // One of the four variants: super light, super dark, standard light, standard dark.
    QColor pick(QRgb superLight, QRgb superDark, QRgb standardLight, QRgb standardDark) const;

    bool _super = false;
    bool _dark = false;
};

}  // namespace corvena::ui

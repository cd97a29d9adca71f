/*
 * Works out colours from two flags, _super and _dark, each time a getter is read; no colour is
 * stored. Getters with four opaque colours go through pick, those that need transparency through
 * faded, and ringColors reads a table. Both setters emit the one changed signal that the
 * properties share, so a flipped flag makes QML read them again.
 */
#include "ui/coins/boost_look.h"

namespace corvena::ui {

namespace {

// The given alpha replaces the one in rgb: 0xFF000000 with 0.22 gives black at about 22 % opacity.
QColor faded(QRgb rgb, qreal alpha) {
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(float(alpha));
    return color;
}

}  // namespace

// Either match is enough, and both are case-sensitive: an empty tier with style "champagne_f" is
// still super.
bool BoostLook::isSuper(const QString& tier, const QString& style) {
    return tier == u"super" || style == u"champagne_f";
}

void BoostLook::setSuperTier(bool value) {
    // An unchanged value emits nothing, which spares every bound colour a new reading.
    if (_super != value) {
        _super = value;
        emit changed();
    }
}

void BoostLook::setDark(bool value) {
    if (_dark != value) {
        _dark = value;
        emit changed();
    }
}

// All four parameters have the same type, so swapped arguments would compile; keep the order light
// before dark, super before standard.
QColor BoostLook::pick(QRgb superLight, QRgb superDark, QRgb standardLight, QRgb standardDark) const {
    return QColor::fromRgba(_super ? (_dark ? superDark : superLight)
                                   : (_dark ? standardDark : standardLight));
}

QColor BoostLook::backgroundStart() const {
    return pick(0xFFFDFBF7, 0xFF1C1915, 0xFFFBFDFF, 0xFF141923);
}
QColor BoostLook::backgroundEnd() const {
    return pick(0xFFF8F3E9, 0xFF161411, 0xFFF4F7FC, 0xFF12161E);
}
QColor BoostLook::shadow() const {
    if (_super) {
        return _dark ? faded(0xFF000000, 0.22) : faded(0xFF1C1917, 0.045);
    }
    return _dark ? faded(0xFF000000, 0.18) : faded(0xFF0F172A, 0.035);
}
QColor BoostLook::sheen() const {
    if (_super) {
        return _dark ? faded(0xFFE7CF9B, 0.16) : faded(0xFFFFFFFF, 0.72);
    }
    return _dark ? faded(0xFF9BBBE6, 0.12) : faded(0xFFFFFFFF, 0.78);
}
QVariantList BoostLook::ringColors() const {
    static const QRgb kRings[4][5] = {
        {0x88CFB991, 0xB8C09B57, 0xFFE2C588, 0xB8C09B57, 0x88CFB991},
        {0x6678603A, 0x8C9E804E, 0xD9DEC187, 0x8C9E804E, 0x6678603A},
        {0x80C5D4EA, 0xA69EB8DE, 0xE06B8FC4, 0xA69EB8DE, 0x80C5D4EA},
        {0x52314666, 0x7A48658F, 0xBD7CA0D4, 0x7A48658F, 0x52314666},
    };
    // Rows run super light, super dark, standard light, standard dark: standard and dark gives 2 +
    // 1 = row 3. The first byte of an entry is its alpha, so 0x88 is about 53 % opaque.
    const auto& row = kRings[(_super ? 0 : 2) + (_dark ? 1 : 0)];
    QVariantList colors;
    for (const QRgb rgb : row) {
        colors.push_back(QColor::fromRgba(rgb));
    }
    return colors;
}
QColor BoostLook::badgeFill() const {
    // The super badge is dark in the light theme too, so badgeIcon and badgeText must stay bright
    // in both super variants.
    return pick(0xFF1E1A15, 0xFF241E15, 0xFFEFF4FB, 0xFF192334);
}
QColor BoostLook::badgeBorder() const {
    if (_super) {
        return _dark ? faded(0xFFC9A667, 0.46) : faded(0xFFC7A463, 0.65);
    }
    return _dark ? faded(0xFF5B7DB1, 0.42) : QColor::fromRgba(0xFFC4D5EE);
}
QColor BoostLook::badgeIcon() const {
    return pick(0xFFE2BE76, 0xFFDFB970, 0xFF3B63A1, 0xFF8EB2E6);
}
QColor BoostLook::badgeText() const {
    return pick(0xFFF5E7C9, 0xFFEED9AD, 0xFF29497A, 0xFFBDD2F2);
}
QColor BoostLook::accent() const {
    return pick(0xFF8E6B2E, 0xFFD6B26D, 0xFF2E528A, 0xFF82A8E0);
}
QColor BoostLook::tierFill() const {
    return pick(0xFFFBF8F1, 0xFF1E1A14, 0xFFF4F8FD, 0xFF141C2A);
}
QColor BoostLook::planFill() const {
    return pick(0xFFFBF7EE, 0xFF201B14, 0xFFF3F7FD, 0xFF151E2D);
}
QColor BoostLook::buttonFill() const {
    // The super button turns from dark to gold in the dark theme; buttonText turns the other way
    // to stay readable.
    return pick(0xFF1E1A15, 0xFFD6B26D, 0xFF29497A, 0xFF7CA2DB);
}
QColor BoostLook::buttonText() const {
    return pick(0xFFF7EBD0, 0xFF1D170F, 0xFFFFFFFF, 0xFF0F1826);
}
QColor BoostLook::tagFill() const {
    if (_super) {
        return _dark ? faded(0xFFC9A667, 0.10) : faded(0xFF9C7634, 0.07);
    }
    return _dark ? faded(0xFF7BA2DB, 0.10) : faded(0xFF2E528A, 0.06);
}
QColor BoostLook::tagBorder() const {
    if (_super) {
        return _dark ? faded(0xFFC9A667, 0.24) : faded(0xFFB58E49, 0.22);
    }
    return QColor(Qt::transparent);
}
QColor BoostLook::tagText() const {
    return pick(0xFF705220, 0xFFDFCA9F, 0xFF334E78, 0xFFB6CBED);
}
QColor BoostLook::coin() const {
    // Does not depend on the tier: these are the two super colours of accent.
    return _dark ? QColor::fromRgba(0xFFD6B26D) : QColor::fromRgba(0xFF8E6B2E);
}

}  // namespace corvena::ui

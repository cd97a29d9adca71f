/*
 * Derives an emblem's colours and motion from its tier, size and display flags. The setters only
 * store a changed value and signal it; the remaining getters compute their result afresh on each
 * read, so no derived value can go stale.
 */
#include "ui/membership/membership_emblem_state.h"

#include <algorithm>

namespace corvena::ui {

void MembershipEmblemState::setTier(const QString& tier) {
    assign(_tier, tier);
}
void MembershipEmblemState::setSize(qreal size) {
    assign(_size, size);
}
void MembershipEmblemState::setForeground(bool foreground) {
    assign(_foreground, foreground);
}
void MembershipEmblemState::setReducedMotion(bool reduced) {
    assign(_reducedMotion, reduced);
}
void MembershipEmblemState::setShownInTree(bool shown) {
    assign(_shownInTree, shown);
}

QColor MembershipEmblemState::color() const {
    if (_tier == QLatin1String("pro")) {
        return QColor::fromRgba(0xFF1D9BF0);
    }
    if (_tier == QLatin1String("pro_x")) {
        return QColor::fromRgba(0xFFD9A72C);
    }
    return QColor::fromRgba(0xFF27A66B);
}

bool MembershipEmblemState::lively() const {
    return _tier == QLatin1String("pro") || _tier == QLatin1String("pro_x");
}

bool MembershipEmblemState::animates() const {
    return lively() && _foreground && !_reducedMotion && _shownInTree;
}

// At size 18, pro moves by 0.63 and pro_x by 1.26. The limit of 2 takes effect for pro_x from
// about size 29.
qreal MembershipEmblemState::bobAmplitude() const {
    const qreal factor = _tier == QLatin1String("pro_x") ? 0.07 : 0.035;
    return lively() ? std::min(_size * factor, 2.0) : 0.0;
}

qreal MembershipEmblemState::glowOpacity() const {
    return _tier == QLatin1String("pro_x") ? 0.30 : 0.14;
}

// The added 0.5 rounds before the cut to int: pro's red of 29 becomes 29 + 169.5 + 0.5 = 199.
QColor MembershipEmblemState::shimmerColor() const {
    const QColor c = color();
    const auto blend = [](int channel) { return int(channel + (255 - channel) * 0.75 + 0.5); };
    return QColor(blend(c.red()), blend(c.green()), blend(c.blue()));
}

}  // namespace corvena::ui

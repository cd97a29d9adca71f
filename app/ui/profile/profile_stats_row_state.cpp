/*
 * Stores the counts and flags of a user's stats columns and derives their texts and taps. Each
 * setter stores its pair of values and emits the one shared signal, so bindings re-read the
 * derived properties too.
 */
#include "ui/profile/profile_stats_row_state.h"

#include "core/model/formatters.h"

namespace corvena::ui {

void ProfileStatsRowState::setCounts(std::int64_t followers, std::int64_t following) {
    _followersCount = followers;
    _followingCount = following;
    emit changed();
}

void ProfileStatsRowState::setRelation(bool mutual, bool isSelf) {
    _mutual = mutual;
    _isSelf = isSelf;
    emit changed();
}

void ProfileStatsRowState::setHidden(bool followers, bool following) {
    _followersHidden = followers;
    _followingHidden = following;
    emit changed();
}

void ProfileStatsRowState::setOpeners(bool followers, bool following) {
    _followersOpener = followers;
    _followingOpener = following;
    emit changed();
}

QString ProfileStatsRowState::relationValue() const {
    // Being the viewer's own profile wins over the mutual flag, so with both set the text is 本人.
    if (_isSelf) {
        return QStringLiteral("本人");
    }
    return _mutual ? QStringLiteral("已互关") : QStringLiteral("未互关");
}

QString ProfileStatsRowState::followersValue() const {
    return model::compactCount(_followersCount);
}
QString ProfileStatsRowState::followingValue() const {
    return model::compactCount(_followingCount);
}

void ProfileStatsRowState::tapFollowers() {
    // Checked again here, so a tap the view lets through on a hidden list or one without an opener
    // emits nothing.
    if (followersTappable()) {
        emit openFollowers();
    }
}

void ProfileStatsRowState::tapFollowing() {
    if (followingTappable()) {
        emit openFollowing();
    }
}

}  // namespace corvena::ui

/*
 * Picks the text from the online flag first, then from the whole minutes since lastSeen.
 */
#include "core/model/presence_label.h"

namespace corvena::model {

QString presenceLabel(bool online, const std::optional<QDateTime>& lastSeen, const Clock& clock) {
    if (online) {
        return QStringLiteral("在线");
    }
    if (!lastSeen) {
        return QStringLiteral("近期上线");
    }
    // Division drops the remainder, so 59 seconds give 0; a time in the future also lands in the
    // branch below.
    const qint64 minutes = lastSeen->msecsTo(clock.now()) / 60000;
    if (minutes <= 0) {
        return QStringLiteral("近期上线");
    }
    if (minutes < 60) {
        return QString::number(minutes) + QStringLiteral("分钟前上线");
    }
    const qint64 hours = minutes / 60;
    // 1439 minutes are 23 hours; 1440 make 24, shown as 1 day.
    if (hours > 23) {
        return QString::number(hours / 24) + QStringLiteral("天前上线");
    }
    return QString::number(hours) + QStringLiteral("小时前上线");
}

}  // namespace corvena::model

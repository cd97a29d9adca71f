#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <cstdint>

#include "core/base/clock.h"
#include "core/base/iso_time.h"

namespace corvena::model {

// Likes, followers and comments: 9999, 1.2万, 12万, 2.5亿.
QString compactCount(std::int64_t count);
// Views: 999, 1k, 1.2k (the hundreds digit truncated).
QString compactViewCount(std::int64_t count);

// "刚刚", "5分钟前", "3小时前", "2天前", then a calendar date in `zone`.
QString relativeTime(const QDateTime& time, const Clock& clock,
                     const QTimeZone& zone = QTimeZone::systemTimeZone());
QString relativeTime(const IsoTime& time, const Clock& clock,
                     const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace corvena::model

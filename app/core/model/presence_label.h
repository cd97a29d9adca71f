#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/base/clock.h"

namespace corvena::model {

// The presence line of a chat header: "在线", "近期上线", "5分钟前上线",
// "3小时前上线", "2天前上线".
QString presenceLabel(bool online, const std::optional<QDateTime>& lastSeen, const Clock& clock);

}  // namespace corvena::model

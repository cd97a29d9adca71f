#pragma once

#include <QDateTime>
#include <QString>

namespace corvena::ui {

// "2026/3/7 09:05": the day without leading zeros and the clock, as the lists
// and sheets that name a moment write it.
inline QString slashedDateTime(const QDateTime& local) {
    return QStringLiteral("%1/%2/%3 %4")
        .arg(local.date().year())
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().toString(QStringLiteral("HH:mm")));
}

}  // namespace corvena::ui

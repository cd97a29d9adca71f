/*
 * Turns counts and times into short display text. The count functions choose a unit by size, and
 * relativeTime moves from elapsed units to a calendar date after seven days.
 */
#include "core/model/formatters.h"

namespace corvena::model {

namespace {

// One decimal below 10, none from there on, with rounding: 1.25 and 12.5 ten-thousands differ in
// precision. A trailing ".0" is dropped after rounding, so 1.04 gives "1" and 9.96 gives "10".
QString compactQuotient(double quotient) {
    QString text = QString::number(quotient, 'f', quotient < 10 ? 1 : 0);
    if (text.endsWith(u".0")) {
        text.chop(2);
    }
    return text;
}

}  // namespace

QString compactCount(std::int64_t count) {
    if (count < 10000) {
        return QString::number(count);
    }
    if (count >= 100000000) {
        return compactQuotient(double(count) / 100000000.0) + QStringLiteral("亿");
    }
    return compactQuotient(double(count) / 10000.0) + QStringLiteral("万");
}

QString compactViewCount(std::int64_t count) {
    if (count < 1000) {
        return QString::number(count);
    }
    // Integer division truncates: 1299 gives 1 and 2, so "1.2k", while 1099 gives "1k".
    const std::int64_t hundreds = (count / 100) % 10;
    QString text = QString::number(count / 1000);
    if (hundreds != 0) {
        text += u'.' + QString::number(hundreds);
    }
    return text + u'k';
}

QString relativeTime(const QDateTime& time, const Clock& clock, const QTimeZone& zone) {
    const QDateTime now = clock.now();
    const qint64 elapsedMs = time.msecsTo(now);
    constexpr qint64 minute = 60 * 1000;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    // A time ahead of the clock has a negative elapsed value and also lands here.
    if (elapsedMs < minute) {
        return QStringLiteral("刚刚");
    }
    if (elapsedMs < hour) {
        return QString::number(elapsedMs / minute) + QStringLiteral("分钟前");
    }
    if (elapsedMs < day) {
        return QString::number(elapsedMs / hour) + QStringLiteral("小时前");
    }
    if (elapsedMs / day < 7) {
        return QString::number(elapsedMs / day) + QStringLiteral("天前");
    }
    // Both years are taken in the same zone, so the year is shown exactly when the two local dates
    // differ in it.
    const QDate date = time.toTimeZone(zone).date();
    const QString monthDay = QString::number(date.month()) + QStringLiteral("月") +
                             QString::number(date.day()) + QStringLiteral("日");
    if (date.year() == now.toTimeZone(zone).date().year()) {
        return monthDay;
    }
    return QString::number(date.year()) + QStringLiteral("年") + monthDay;
}

QString relativeTime(const IsoTime& time, const Clock& clock, const QTimeZone& zone) {
    return relativeTime(time.toUtc(), clock, zone);
}

}  // namespace corvena::model

/*
 * Reads and writes ISO 8601 date-times, holding each as microseconds since 1970 in UTC plus a flag
 * for whether a zone was given. Parsing walks the text once with a cursor, checks the ranges, then
 * turns the calendar date into a day count; writing runs the same calendar arithmetic backwards.
 * Text without a zone is read in the system's local zone. Parsed times are held to the years 1 to
 * 9999, which four digits can name.
 */
#include "core/base/iso_time.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/base/errors.h"

namespace corvena {
namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kSecondsPerDay = 86'400;
constexpr qint64 kMicrosPerDay = kSecondsPerDay * kMicrosPerSecond;

// Rounds towards minus infinity, where plain division rounds towards zero, so that times before
// 1970 fall in the right day: floorDiv(-1, 1000) is -1, not 0.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
qint64 daysFromCivil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day last. For 1970-01-01, y is 1969, era
    // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const qint64 y = year - (month <= 2 ? 1 : 0);
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    int year;
    int month;
    int day;
};

// The inverse of daysFromCivil. Day 0 becomes 719468, so era is 4 and doe 135080; that gives yoe
// 369, doy 306 and mp 10, which is January, and the year goes up by one to 1970.
Civil civilFromDays(qint64 days) {
    days += 719468;
    const qint64 era = floorDiv(days, 146097);
    const qint64 doe = days - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month is used as an index, so it must already be known to lie in 1 to 12.
int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads fixed-width runs of ASCII digits from left to right.
class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}

    bool atEnd() const { return _pos == _text.size(); }
    // The end of the text reads as a NUL, which is neither a digit nor a separator, so short input
    // fails the ordinary checks without a length test.
    char peek() const { return atEnd() ? '\0' : _text[_pos]; }
    bool take(char c) {
        if (peek() != c) {
            return false;
        }
        ++_pos;
        return true;
    }
    char next() { return atEnd() ? '\0' : _text[_pos++]; }
    // A failure leaves the position part way through the run; there is no rewind, so the caller
    // has to give up on the text.
    bool digits(int count, int& out) {
        out = 0;
        for (int i = 0; i < count; ++i) {
            const char c = peek();
            if (c < '0' || c > '9') {
                return false;
            }
            out = out * 10 + (c - '0');
            ++_pos;
        }
        return true;
    }
    // 1 to 9 digits as microseconds, digits beyond the sixth cut off.
    bool fraction(qint64& micros) {
        micros = 0;
        int count = 0;
        while (peek() >= '0' && peek() <= '9') {
            if (count < 6) {
                micros = micros * 10 + (next() - '0');
            } else {
                next();
            }
            ++count;
        }
        if (count < 1 || count > 9) {
            return false;
        }
        // Scales short fractions up to microseconds: ".5" is read as 5 and multiplied by ten five
        // times, giving 500000. ".1234567" keeps 123456.
        for (int i = count; i < 6; ++i) {
            micros *= 10;
        }
        return true;
    }

private:
    std::string_view _text;
    std::size_t _pos = 0;
};

qint64 localWallClockToUtcMillis(int year, int month, int day, int hour, int minute, int second) {
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
    if (local.isValid()) {
        return local.toMSecsSinceEpoch();
    }
    // Inside a spring-forward gap: read the wall clock with the offset in
    // force before the gap, which moves it forward by the gap's length.
    const qint64 naiveSeconds =
        daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // The wall clock is treated as UTC here, which can already lie past the change, so the offset
    // is taken a day earlier. With a jump from +1 to +2 hours, 02:30 uses +1 and becomes 01:30
    // UTC, shown locally as 03:30.
    const int offsetBefore =
        QDateTime::fromSecsSinceEpoch(naiveSeconds - kSecondsPerDay, Qt::UTC).toLocalTime().offsetFromUtc();
    return (naiveSeconds - offsetBefore) * 1000;
}

std::string format(qint64 utcMicros, int fractionDigits) {
    // Flooring keeps the time within the day non-negative. One microsecond before 1970 is day -1
    // with 86399999999 left over, written as 1969-12-31T23:59:59.999999Z; the millisecond form
    // cuts to .999 and does not round up.
    const qint64 days = floorDiv(utcMicros, kMicrosPerDay);
    const qint64 inDay = utcMicros - days * kMicrosPerDay;
    const Civil date = civilFromDays(days);
    const qint64 seconds = inDay / kMicrosPerSecond;
    const qint64 micros = inDay % kMicrosPerSecond;
    std::array<char, 64> buffer{};
    const int hour = static_cast<int>(seconds / 3600);
    const int minute = static_cast<int>(seconds / 60 % 60);
    const int second = static_cast<int>(seconds % 60);
    if (fractionDigits == 6) {
        std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", date.year,
                      date.month, date.day, hour, minute, second, static_cast<int>(micros));
    } else {
        std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year,
                      date.month, date.day, hour, minute, second, static_cast<int>(micros / 1000));
    }
    return buffer.data();
}

}  // namespace

const qint64 IsoTime::kMinUtcMicros = daysFromCivil(1, 1, 1) * kMicrosPerDay;
// The last microsecond before year 10000.
const qint64 IsoTime::kMaxUtcMicros = daysFromCivil(10000, 1, 1) * kMicrosPerDay - 1;

// Takes the value without a range check; clampedFromUtcMicros is the form that limits it.
IsoTime IsoTime::fromUtcMicros(qint64 micros) {
    IsoTime time;
    time._utcMicros = micros;
    time._hasZone = true;
    return time;
}

IsoTime IsoTime::fromDateTime(const QDateTime& value) {
    if (!value.isValid()) {
        throw FormatException("Invalid date-time");
    }
    IsoTime time;
    time._utcMicros = value.toMSecsSinceEpoch() * 1000;
    // A local-time value is marked as having no zone, although its instant is converted to UTC
    // like the others.
    time._hasZone = value.timeSpec() != Qt::LocalTime;
    return time;
}

std::optional<IsoTime> IsoTime::parse(std::string_view text) {
    Cursor in(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    qint64 fraction = 0;
    if (!in.digits(4, year) || !in.take('-') || !in.digits(2, month) || !in.take('-') || !in.digits(2, day)) {
        return std::nullopt;
    }
    const char separator = in.next();
    if (separator != 'T' && separator != 't' && separator != ' ') {
        return std::nullopt;
    }
    if (!in.digits(2, hour) || !in.take(':') || !in.digits(2, minute)) {
        return std::nullopt;
    }
    // Seconds may be left out, and a fraction is accepted only after them.
    if (in.take(':')) {
        if (!in.digits(2, second)) {
            return std::nullopt;
        }
        if (in.take('.') && !in.fraction(fraction)) {
            return std::nullopt;
        }
    }
    bool hasZone = false;
    int offsetSeconds = 0;
    if (in.take('Z') || in.take('z')) {
        hasZone = true;
    } else if (in.peek() == '+' || in.peek() == '-') {
        const int sign = in.next() == '-' ? -1 : 1;
        int offsetHours = 0, offsetMinutes = 0;
        if (!in.digits(2, offsetHours)) {
            return std::nullopt;
        }
        // The colon is optional, so "+0130" and "+01:30" give the same offset.
        in.take(':');
        if (!in.digits(2, offsetMinutes)) {
            return std::nullopt;
        }
        if (offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        hasZone = true;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    if (!in.atEnd()) {
        return std::nullopt;
    }
    // The month is tested before daysInMonth is called, which relies on it. A leap second, written
    // as 60, is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }

    IsoTime time;
    time._hasZone = hasZone;
    if (hasZone) {
        // The offset is subtracted to reach UTC: 12:00+02:00 has an offset of 7200 seconds and
        // becomes 10:00.
        const qint64 seconds = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                               second - offsetSeconds;
        time._utcMicros = seconds * kMicrosPerSecond + fraction;
    } else {
        time._utcMicros = localWallClockToUtcMillis(year, month, day, hour, minute, second) * 1000 + fraction;
    }
    // An offset can carry the instant past the years the writer can name; such a
    // time would be stored and then refused on every later read.
    if (!isWritableUtcMicros(time._utcMicros)) {
        return std::nullopt;
    }
    return time;
}

bool IsoTime::isWritableUtcMicros(qint64 micros) {
    return micros >= kMinUtcMicros && micros <= kMaxUtcMicros;
}

IsoTime IsoTime::clampedFromUtcMicros(qint64 micros) {
    return fromUtcMicros(std::clamp(micros, kMinUtcMicros, kMaxUtcMicros));
}

QDateTime IsoTime::toUtc() const {
    // Drops the microseconds below a millisecond, flooring so that times before 1970 land on the
    // same millisecond that toIsoUtcMillis writes.
    return QDateTime::fromMSecsSinceEpoch(floorDiv(_utcMicros, 1000), Qt::UTC);
}

QDateTime IsoTime::toLocal() const {
    return QDateTime::fromMSecsSinceEpoch(floorDiv(_utcMicros, 1000), Qt::LocalTime);
}

std::string IsoTime::toIsoUtc() const {
    return format(_utcMicros, 6);
}

std::string IsoTime::toIsoUtcMillis() const {
    return format(_utcMicros, 3);
}

}  // namespace corvena

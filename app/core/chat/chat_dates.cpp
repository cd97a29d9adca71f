/*
 * Turns message timestamps into dates and clock times of one configured zone, and from these makes
 * labels, day keys and the decision to group messages. Reading a time goes through two caches, one
 * by timestamp text and one of zone offsets by UTC hour, which spare repeated parsing and zone
 * lookups. Both are filled from const methods and emptied when they reach the limit.
 */
#include "core/chat/chat_dates.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>

#include "core/base/iso_time.h"

namespace corvena::chat {

namespace {

// Enough for a few long open conversations (a chat of 10,000 messages must
// not clear it midway through one pass); cleared whole when full.
constexpr qsizetype kMaxRememberedDates = 32768;
// Five minutes; a gap of exactly this length still groups.
constexpr qint64 kSenderGroupMillis = 300'000;
constexpr qint64 kHourMillis = 3'600'000;
constexpr qint64 kDayMillis = 86'400'000;
constexpr qint64 kJulianDayOfEpoch = 2'440'588;  // 1970-01-01

// C++ division rounds toward zero, so times before 1970 need a correction: -1 divided by an hour
// gives 0 with remainder -1, and the result becomes -1. The divisor must be positive.
qint64 floorDivide(qint64 value, qint64 divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

const std::array<const char*, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};

}  // namespace

ChatDates::ChatDates(std::shared_ptr<const Clock> clock, QTimeZone zone)
    : _clock(std::move(clock)), _zone(std::move(zone)) {}

std::optional<QDateTime> ChatDates::messageLocalDate(const model::Message& message) const {
    if (const auto time = messageTime(message)) {
        return QDateTime::fromMSecsSinceEpoch(time->utcMsecs, _zone);
    }
    return std::nullopt;
}

// Failures are remembered too, so an unreadable text is parsed once and then answered from the
// cache.
std::optional<MessageTime> ChatDates::messageTime(const model::Message& message) const {
    const QString text = message.createdAt().value_or(QString());
    if (const auto it = _messageDates.constFind(text); it != _messageDates.constEnd()) {
        return it.value();
    }
    const std::optional<MessageTime> time = _readTime(text);
    if (_messageDates.size() >= kMaxRememberedDates) {
        _messageDates.clear();
    }
    _messageDates.insert(text, time);
    return time;
}

void ChatDates::reserveMessageTimes(qsizetype count) const {
    // The cap matches the size at which the cache is cleared, so a huge count reserves no room
    // that would go unused.
    _messageDates.reserve(std::min(kMaxRememberedDates, _messageDates.size() + count));
}

std::optional<MessageTime> ChatDates::_readTime(const QString& text) const {
    const auto parsed = IsoTime::parse(text.toStdString());
    if (!parsed) {
        return std::nullopt;
    }
    if (parsed->hasZone()) {
        const qint64 utc = parsed->toUtc().toMSecsSinceEpoch();
        // The wall clock is the instant moved by the zone's offset, read as UTC.
        const qint64 wall = utc + qint64(_offsetAt(utc)) * 1000;
        // At instant 0 with an offset of -5 hours, wall is -18,000,000 ms, day is -1 and the rest
        // is 68,400,000 ms: 19:00 on 1969-12-31. Rounding toward zero would leave a negative time
        // of day.
        const qint64 day = floorDivide(wall, kDayMillis);
        return MessageTime{utc, QDate::fromJulianDay(kJulianDayOfEpoch + day),
                           QTime::fromMSecsSinceStartOfDay(int(wall - day * kDayMillis))};
    }
    // A text without a zone is taken as wall-clock time in the configured zone, whatever the
    // machine's own zone is.
    const QDateTime wall = parsed->toLocal();
    const QDateTime local(wall.date(), wall.time(), _zone);
    return MessageTime{local.toMSecsSinceEpoch(), local.date(), local.time()};
}

int ChatDates::_offsetAt(qint64 utcMsecs) const {
    const qint64 hour = floorDivide(utcMsecs, kHourMillis);
    if (const auto it = _hourOffsets.constFind(hour); it != _hourOffsets.constEnd()) {
        return it.value();
    }
    const auto offset = [this](qint64 msecs) {
        return _zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
    };
    // The hour's first and last milliseconds are compared, and an equal offset is taken to hold
    // for the whole hour. For instant 5,000,000 the hour is 1, probed at 3,600,000 and 7,199,999.
    // Stopping one millisecond short keeps a change at the next full hour from spoiling this one.
    const int first = offset(hour * kHourMillis);
    if (offset((hour + 1) * kHourMillis - 1) != first) {
        // The offset changes within this hour (a zone that moves at a half hour): asked exactly.
        return offset(utcMsecs);
    }
    if (_hourOffsets.size() >= kMaxRememberedDates) {
        _hourOffsets.clear();
    }
    _hourOffsets.insert(hour, first);
    return first;
}

QString ChatDates::_clockLabel(QTime time) {
    const int hour = time.hour();
    // Hours 0 and 12 both show as 12: 00:05 becomes "12:05 AM" and 13:05 becomes "1:05 PM".
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(shown)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// Without a readable timestamp the message's own time text is used: "14:05" becomes "2:05 PM",
// while text in another form, or out of range such as "25:00", is returned unchanged.
QString ChatDates::messageClockLabel(const model::Message& message) const {
    if (const auto local = messageTime(message)) {
        return _clockLabel(local->time);
    }
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const auto match = clock.match(message.time().trimmed());
    if (match.hasMatch()) {
        const int hour = match.captured(1).toInt();
        const int minute = match.captured(2).toInt();
        if (hour <= 23 && minute <= 59) {
            return _clockLabel(QTime(hour, minute));
        }
    }
    return message.time();
}

QDateTime ChatDates::localDay(const QDateTime& time) const {
    // Some zones skip midnight when their clocks change, so the day's first valid moment is asked
    // for instead of 00:00.
    return time.toTimeZone(_zone).date().startOfDay(_zone);
}

QString ChatDates::chatDateLabel(const QDateTime& time, const QString& localeName) const {
    const QDate day = time.toTimeZone(_zone).date();
    // Calendar days are compared, not elapsed hours: at 00:01 a message from 23:59 is already
    // "Yesterday". Both dates must be taken in the same zone for this to hold.
    const QDate today = _clock->now().toTimeZone(_zone).date();
    const bool chinese = localeName.toLower().startsWith(u"zh");
    if (day == today) {
        return chinese ? QStringLiteral("今天") : QStringLiteral("Today");
    }
    if (day == today.addDays(-1)) {
        return chinese ? QStringLiteral("昨天") : QStringLiteral("Yesterday");
    }
    const bool sameYear = day.year() == today.year();
    if (chinese) {
        const QString monthDay = QStringLiteral("%1月%2日").arg(day.month()).arg(day.day());
        return sameYear ? monthDay : QStringLiteral("%1年").arg(day.year()) + monthDay;
    }
    const QString monthDay =
        QStringLiteral("%1 %2").arg(QLatin1String(kMonthNames.at(day.month() - 1))).arg(day.day());
    return sameYear ? monthDay : monthDay + QStringLiteral(", %1").arg(day.year());
}

// The date is read in the zone that the argument carries. Month and day are not padded, as in
// "2024-3-5", so keys suit comparison for equality but do not sort by date.
QString ChatDates::dayKey(const QDateTime& day) {
    const QDate date = day.date();
    return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

bool ChatDates::messagesShareSenderGroup(const model::Message* earlier, const model::Message* later) const {
    // A null message gets no time here and is turned down by the overload's joinable check.
    return messagesShareSenderGroup(earlier, earlier ? messageTime(*earlier) : std::nullopt, later,
                                    later ? messageTime(*later) : std::nullopt);
}

bool ChatDates::messagesShareSenderGroup(const model::Message* earlier,
                                         const std::optional<MessageTime>& earlierTime,
                                         const model::Message* later,
                                         const std::optional<MessageTime>& laterTime) {
    const auto joinable = [](const model::Message* message) {
        return message && !message->redacted() && !message->systemEvent() && !message->call() &&
               message->sender() && !message->sender()->id.isEmpty();
    };
    if (!joinable(earlier) || !joinable(later) || earlier->sender()->id != later->sender()->id) {
        return false;
    }
    // Midnight splits a group, even when the messages are a minute apart.
    if (!earlierTime || !laterTime || earlierTime->date != laterTime->date) {
        return false;
    }
    const qint64 gap = laterTime->utcMsecs - earlierTime->utcMsecs;
    // A negative gap means the later message carries the earlier time, and such a pair does not
    // group.
    return gap >= 0 && gap <= kSenderGroupMillis;
}

}  // namespace corvena::chat

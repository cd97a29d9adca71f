#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/model/chat_models.h"

namespace corvena::chat {

// A message's creation time, read in one zone: the instant and its local
// date and wall clock. A plain value: a timeline holds one per message.
struct MessageTime {
    qint64 utcMsecs = 0;
    QDate date;
    QTime time;
    bool operator==(const MessageTime&) const = default;
};

// Message times and day labels as the conversation shows them, in one time
// zone and against one clock.
class ChatDates {
public:
    ChatDates(std::shared_ptr<const Clock> clock, QTimeZone zone);

    const QTimeZone& zone() const { return _zone; }

    // The message's "createdAt" in this zone, or nullopt when absent or not
    // ISO-8601. A time written without zone is wall-clock time of this zone.
    std::optional<QDateTime> messageLocalDate(const model::Message& message) const;
    // The same time as a plain value, without building a zoned date-time.
    std::optional<MessageTime> messageTime(const model::Message& message) const;
    // Room for the times of this many more messages, so that reading a long
    // chat's times does not grow the memo step by step.
    void reserveMessageTimes(qsizetype count) const;
    // "9:05 AM" from the creation time, else from a "21:30" display label;
    // any other label is returned as it is.
    QString messageClockLabel(const model::Message& message) const;
    // The start of the time's local day (the first valid time after a gap).
    QDateTime localDay(const QDateTime& time) const;
    // "今天"/"Today", "昨天"/"Yesterday", else "3月14日" or "March 14", with the
    // year added outside the current one. Chinese for locale names "zh…".
    QString chatDateLabel(const QDateTime& time, const QString& localeName) const;
    // "2024-3-7": the day's own date, without leading zeros.
    static QString dayKey(const QDateTime& day);
    // Two consecutive messages drawn as one group: same sender, same local
    // day, the later one 0 to 300 s after the earlier. Absent, recalled,
    // system and call messages never join a group.
    bool messagesShareSenderGroup(const model::Message* earlier, const model::Message* later) const;
    // The same, with both times already read (a timeline's entries carry them).
    static bool messagesShareSenderGroup(const model::Message* earlier,
                                         const std::optional<MessageTime>& earlierTime,
                                         const model::Message* later,
                                         const std::optional<MessageTime>& laterTime);

private:
    static QString _clockLabel(QTime time);
    std::optional<MessageTime> _readTime(const QString& text) const;
    // The zone's offset from UTC in seconds at the instant, remembered per UTC
    // hour: converting every message through the zone is what opening a long
    // chat cost most.
    int _offsetAt(qint64 utcMsecs) const;

    std::shared_ptr<const Clock> _clock;
    QTimeZone _zone;
    // Parsed times by "createdAt" text: messages are values, so the text is
    // their identity here, and the memo keeps no message alive. Plain values,
    // not zoned date-times: each of those holds a block of its own.
    mutable QHash<QString, std::optional<MessageTime>> _messageDates;
    mutable QHash<qint64, int> _hourOffsets;
};

}  // namespace corvena::chat

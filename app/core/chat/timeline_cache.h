#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <algorithm>
#include <concepts>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/chat/chat_dates.h"
#include "core/model/chat_models.h"

namespace corvena::chat {

// An attachment upload as the timeline places it. Found by argument-dependent
// lookup, so the upload queue's item type only has to provide two functions
// beside it: when it was queued, and whether it is still on its way (waiting,
// uploading or sending).
template <typename U>
concept TimelineUpload = std::equality_comparable<U> && requires(const U& upload) {
    { timelineQueuedAt(upload) } -> std::convertible_to<QDateTime>;
    { timelineUploadActive(upload) } -> std::convertible_to<bool>;
};

// One entry of a conversation: a message, a day separator or an upload.
template <TimelineUpload Upload>
struct ChatTimelineEntry {
    std::optional<model::Message> message;
    std::optional<QDateTime> day;  // local midnight of a separator
    qsizetype index = -1;          // position in the message list; -1 for separators and uploads
    std::optional<Upload> upload;
    std::optional<MessageTime> time;  // a message's, read once while the timeline was built

    bool operator==(const ChatTimelineEntry&) const = default;
};

// The conversation in time order: recalled messages of others left out, a
// separator before the first dated entry of each local day, finished uploads
// among the messages by their queued time, and uploads still on their way
// after everything else.
template <TimelineUpload Upload>
QList<ChatTimelineEntry<Upload>> buildChatTimeline(const ChatDates& dates,
                                                   const QList<model::Message>& messages,
                                                   const QList<Upload>& uploads) {
    using Entry = ChatTimelineEntry<Upload>;
    // Times as instants with their local date: sorting and separators need
    // no zoned date-time per message.
    struct Record {
        std::optional<qint64> time;  // milliseconds since the epoch
        QDate date;                  // local, when there is a time
        qsizetype order;             // makes every record unique, so sorting is stable
        Entry entry;
    };
    const auto at = [&dates](qint64 msecs) {
        return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()).toTimeZone(dates.zone());
    };
    // Undated records come first; dated ones by time, then by order.
    const auto before = [](const Record& a, const Record& b) {
        if (a.time.has_value() != b.time.has_value()) {
            return !a.time.has_value();
        }
        if (a.time && *a.time != *b.time) {
            return *a.time < *b.time;
        }
        return a.order < b.order;
    };

    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(messages.size() + uploads.size()));
    dates.reserveMessageTimes(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const model::Message& message = messages.at(i);
        if (message.redacted() && !message.isMine()) {
            continue;
        }
        const std::optional<MessageTime> time = dates.messageTime(message);
        records.push_back(Record{time ? std::optional<qint64>(time->utcMsecs) : std::nullopt,
                                 time ? time->date : QDate(), i,
                                 Entry{message, std::nullopt, i, std::nullopt, time}});
    }
    bool ordered = std::is_sorted(records.begin(), records.end(), before);

    std::vector<const Upload*> active;
    for (qsizetype i = 0; i < uploads.size(); ++i) {
        const Upload& upload = uploads.at(i);
        if (timelineUploadActive(upload)) {
            active.push_back(&upload);
            continue;
        }
        const qint64 queued = QDateTime(timelineQueuedAt(upload)).toMSecsSinceEpoch();
        records.push_back(Record{queued, at(queued).date(), messages.size() + i,
                                 Entry{std::nullopt, std::nullopt, -1, upload, std::nullopt}});
        ordered = false;
    }
    if (!ordered) {
        std::sort(records.begin(), records.end(), before);
    }

    // Uploads on their way never stand above the newest message.
    std::stable_sort(active.begin(), active.end(), [](const Upload* a, const Upload* b) {
        return QDateTime(timelineQueuedAt(*a)) < QDateTime(timelineQueuedAt(*b));
    });
    const qint64 newest =
        records.empty() || !records.back().time ? std::numeric_limits<qint64>::min() : *records.back().time;
    for (std::size_t i = 0; i < active.size(); ++i) {
        const qint64 time = std::max(QDateTime(timelineQueuedAt(*active[i])).toMSecsSinceEpoch(), newest);
        records.push_back(Record{time, at(time).date(), messages.size() + static_cast<qsizetype>(i),
                                 Entry{std::nullopt, std::nullopt, -1, *active[i], std::nullopt}});
    }

    QList<Entry> entries;
    // Room for the separators of a few dozen days; a sparser chat grows the list once or twice.
    entries.reserve(static_cast<qsizetype>(records.size()) + 32);
    std::optional<QDate> previousDate;
    for (Record& record : records) {
        if (record.time && record.date != previousDate) {
            entries.append(
                Entry{std::nullopt, dates.localDay(at(*record.time)), -1, std::nullopt, std::nullopt});
            previousDate = record.date;
        }
        entries.append(std::move(record.entry));
    }
    return entries;
}

// One per open conversation: rebuilds the timeline only when the messages
// really changed, and swaps single entries when a message was replaced by a
// newer copy of itself (a decryption result, an edit).
template <TimelineUpload Upload>
class ChatTimelineCache {
public:
    using Entry = ChatTimelineEntry<Upload>;

    explicit ChatTimelineCache(std::shared_ptr<const ChatDates> dates) : _dates(std::move(dates)) {}

    QList<Entry> update(const QList<model::Message>& messages, const QList<Upload>& uploads) {
        if (_messages && *_messages == messages && _uploads == uploads) {
            return _entries;
        }
        if (_messages && _uploads == uploads && sameShape(*_messages, messages)) {
            for (Entry& entry : _entries) {
                if (entry.message && !(*entry.message == messages.at(entry.index))) {
                    entry =
                        Entry{messages.at(entry.index), std::nullopt, entry.index, std::nullopt, entry.time};
                }
            }
        } else {
            _entries = buildChatTimeline(*_dates, messages, uploads);
        }
        _messages = messages;
        _uploads = uploads;
        return _entries;
    }

    // The server's messages, less those recalled by others, then the pending
    // messages the server has not confirmed yet. Without any to leave out or
    // add, the server's own list is shared rather than copied.
    QList<model::Message> visibleMessages(const QList<model::Message>& serverMessages,
                                          const QList<model::Message>& pending) {
        if (_visibleSource && *_visibleSource == serverMessages && _pending && *_pending == pending) {
            return _visible;
        }
        const bool othersRecalled = std::any_of(
            serverMessages.begin(), serverMessages.end(),
            [](const model::Message& message) { return message.redacted() && !message.isMine(); });
        QList<model::Message> visible;
        if (!othersRecalled) {
            visible = serverMessages;
        } else {
            visible.reserve(serverMessages.size() + pending.size());
            for (const model::Message& message : serverMessages) {
                if (!(message.redacted() && !message.isMine())) {
                    visible.append(message);
                }
            }
        }
        if (!pending.isEmpty()) {
            // The ids are indexed only while pending messages wait for them.
            const QSet<QString>& confirmed = confirmedIds(serverMessages);
            for (const model::Message& message : pending) {
                if (!confirmed.contains(message.id())) {
                    visible.append(message);
                }
            }
        }
        _visibleSource = serverMessages;
        _pending = pending;
        _visible = visible;
        return visible;
    }

    // The ids of the server's messages, indexed again only for a new list.
    const QSet<QString>& confirmedIds(const QList<model::Message>& serverMessages) {
        if (!_confirmedSource || !(*_confirmedSource == serverMessages)) {
            _confirmed.clear();
            _confirmed.reserve(serverMessages.size());
            for (const model::Message& message : serverMessages) {
                _confirmed.insert(message.id());
            }
            _confirmedSource = serverMessages;
        }
        return _confirmed;
    }

private:
    // Same count, and position by position the same creation time, recall
    // and ownership: the timeline's order and separators still hold.
    static bool sameShape(const QList<model::Message>& before, const QList<model::Message>& after) {
        if (before.size() != after.size()) {
            return false;
        }
        for (qsizetype i = 0; i < before.size(); ++i) {
            const model::Message& a = before.at(i);
            const model::Message& b = after.at(i);
            if (a.createdAt() != b.createdAt() || a.redacted() != b.redacted() || a.isMine() != b.isMine()) {
                return false;
            }
        }
        return true;
    }

    std::shared_ptr<const ChatDates> _dates;
    std::optional<QList<model::Message>> _confirmedSource;
    std::optional<QList<model::Message>> _visibleSource;
    std::optional<QList<model::Message>> _pending;
    QSet<QString> _confirmed;
    QList<model::Message> _visible;
    std::optional<QList<model::Message>> _messages;
    QList<Upload> _uploads;
    QList<Entry> _entries;
};

}  // namespace corvena::chat

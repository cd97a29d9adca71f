/*
 * Checks how instants become day labels, clock labels and a chat timeline with day separators, in
 * zones chosen by each case and with a clock set by the test, so the machine's own zone and date
 * do not matter. Most tests walk a table: message() turns a row into a Message, datesIn() builds
 * the ChatDates for the zone, and describe() flattens a timeline into one short string that is
 * compared whole. The cache tests also compare constData() pointers, because equal pointers show
 * that a list was reused and not merely rebuilt with equal content.
 */
#include "core/chat/chat_dates.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "core/chat/timeline_cache.h"

namespace corvena::chat {
namespace {

using model::Message;

// Callers pass texts ending in Z. Without an offset Qt would read the text as local time of the
// machine, and the result would change with the computer running the test. A malformed text gives
// an invalid QDateTime, not an error.
QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Each call makes a new ChatDates with its own clock, so nothing remembered for one case reaches
// the next. A test that wants to exercise the memory has to keep one object. Pass now only where
// the result depends on the current day or year.
std::shared_ptr<ChatDates> datesIn(const char* zone, const char* now = "2025-03-07T12:00:00Z") {
    return std::make_shared<ChatDates>(std::make_shared<ManualClock>(at(now)), QTimeZone(zone));
}

// Table rows fill this by position and leave out the tail, so the order of the fields matters:
// {"b", time, "peer", false, true} is a recalled message of another member. Inserting a field in
// the middle would silently shift the meaning of such rows.
struct MessageRow {
    const char* id;
    // nullopt means the message carries no creation time at all, which is a different case from a
    // text that cannot be parsed.
    std::optional<QString> createdAt;
    const char* sender = "peer";
    bool mine = false;
    bool redacted = false;
};

// Only the first sender member comes from the row. The other sender members are the same for all
// messages, so two rows with different senders differ in nothing else about the sender.
Message message(const MessageRow& row) {
    Message::Fields fields;
    fields.id = QString::fromLatin1(row.id);
    fields.createdAt = row.createdAt;
    fields.isMine = row.mine;
    fields.redacted = row.redacted;
    fields.sender = model::MessageSender{QString::fromLatin1(row.sender), "handle", "Name", std::nullopt};
    return Message(std::move(fields));
}

// All messages get the same id, so a test using this list has to tell them apart by position, as
// describe() does with its index.
QList<Message> messagesAt(std::initializer_list<const char*> times) {
    QList<Message> list;
    for (const char* time : times) {
        // The check reads the first character: an empty text becomes a message without creation
        // time. A null pointer is not allowed here.
        list.append(message({"m", *time ? std::optional<QString>(QString::fromLatin1(time)) : std::nullopt}));
    }
    return list;
}

// An item of the upload queue as the timeline sees it.
struct FakeUpload {
    QString key;
    QDateTime queuedAt;
    bool active = false;
    bool operator==(const FakeUpload&) const = default;
};
// A free function in the namespace of FakeUpload, so that template code calling it unqualified
// with a FakeUpload finds it by argument-dependent lookup. Its name and signature are therefore
// part of what the upload type has to offer.
QDateTime timelineQueuedAt(const FakeUpload& upload) {
    return upload.queuedAt;
}
bool timelineUploadActive(const FakeUpload& upload) {
    return upload.active;
}

using Entries = QList<ChatTimelineEntry<FakeUpload>>;

// "D2025-3-7 m0 Ukey …": separators by day key, messages by index, uploads by key.
QString describe(const Entries& entries) {
    // Day is tested first, then message, and what remains is taken for an upload without a check.
    // An entry must therefore hold one of the three, or the last branch dereferences nothing.
    QStringList parts;
    for (const auto& entry : entries) {
        if (entry.day) {
            // The day key is not padded with zeros, so expected texts say D2025-3-7 and not
            // D2025-03-07.
            parts << u'D' + ChatDates::dayKey(*entry.day);
        } else if (entry.message) {
            // The index is the message's place in the list passed in, not in the timeline. That is
            // what makes reordering visible: m1 before m0 means the second message passed in is
            // shown first.
            parts << QStringLiteral("m%1").arg(entry.index);
        } else {
            parts << u'U' + entry.upload->key;
        }
    }
    return parts.join(u' ');
}

TEST(ChatDatesTest, DateLabelsFollowZoneAndClock) {
    struct Case {
        const char* zone;
        const char* now;
        const char* time;
        const char* locale;
        const char* expected;
    };
    // The day is compared in the zone. With now at 02:00Z on 1 January, Shanghai has 10:00 that
    // day: 16:30Z the evening before is already 00:30 on 1 January, so today, while 15:30Z is
    // 23:30 on 31 December, so yesterday. The year is shown only when it differs from the zone's
    // current year. New York is still at 21:00 on 31 December 2024, so 29 December needs none
    // there. The tags zh_CN, zh-Hans and ZH_TW all have to select Chinese.
    const Case cases[] = {
        // Across midnight and the year's end, in Shanghai (UTC+8).
        {"Asia/Shanghai", "2025-01-01T02:00:00Z", "2024-12-31T16:30:00Z", "zh_CN", "今天"},
        {"Asia/Shanghai", "2025-01-01T02:00:00Z", "2024-12-31T15:30:00Z", "zh_CN", "昨天"},
        {"Asia/Shanghai", "2025-01-01T02:00:00Z", "2024-12-31T15:30:00Z", "en_US", "Yesterday"},
        {"Asia/Shanghai", "2025-01-01T02:00:00Z", "2024-12-30T10:00:00Z", "zh_CN", "2024年12月30日"},
        {"Asia/Shanghai", "2025-01-01T02:00:00Z", "2024-12-30T10:00:00Z", "en_US", "December 30, 2024"},
        // The same instants in other zones fall on other days.
        {"UTC", "2025-01-01T02:00:00Z", "2024-12-31T23:30:00Z", "zh_CN", "昨天"},
        {"Asia/Shanghai", "2025-01-01T02:00:00Z", "2024-12-31T23:30:00Z", "zh_CN", "今天"},
        {"America/New_York", "2025-01-01T02:00:00Z", "2024-12-30T03:00:00Z", "zh-Hans", "12月29日"},
        {"Asia/Shanghai", "2025-01-01T02:00:00Z", "2024-12-30T03:00:00Z", "zh_CN", "2024年12月30日"},
        {"America/New_York", "2025-01-01T02:00:00Z", "2024-12-31T06:00:00Z", "en", "Today"},
        // Month end, and the year of the label.
        {"Asia/Shanghai", "2025-03-01T01:00:00Z", "2025-02-28T03:00:00Z", "ZH_TW", "昨天"},
        {"Asia/Shanghai", "2025-03-14T01:00:00Z", "2025-03-07T03:00:00Z", "en_GB", "March 7"},
        {"Asia/Shanghai", "2025-03-14T01:00:00Z", "2025-03-07T03:00:00Z", "zh_CN", "3月7日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.now + " " + c.time + " " + c.locale);
        EXPECT_EQ(datesIn(c.zone, c.now)->chatDateLabel(at(c.time), QString::fromLatin1(c.locale)),
                  QString::fromUtf8(c.expected));
    }
}

TEST(ChatDatesTest, ClockLabels) {
    struct Case {
        const char* zone;
        std::optional<QString> createdAt;
        const char* label;
        const char* expected;
    };
    // A creation time that parses is converted to the zone: 13:07+08:00 is 05:07 in UTC. With
    // none, or one that does not parse, the message's own label is used: trimmed and turned into
    // twelve-hour form if it is a valid time, otherwise returned as it is. Hour 25 and minute 60
    // are just out of range and stay unchanged. Hour 0 and hour 12 both print as 12, told apart by
    // AM and PM.
    const Case cases[] = {
        {"Asia/Shanghai", "2025-03-14T00:05:00+08:00", "", "12:05 AM"},
        {"Asia/Shanghai", "2025-03-14T12:00:00+08:00", "", "12:00 PM"},
        {"Asia/Shanghai", "2025-03-14T13:07:00+08:00", "", "1:07 PM"},
        {"UTC", "2025-03-14T13:07:00+08:00", "", "5:07 AM"},
        {"Asia/Shanghai", "2025-03-14T08:00:00", "", "8:00 AM"},  // wall-clock time of the zone
        {"UTC", std::nullopt, " 21:30 ", "9:30 PM"},
        {"UTC", "not a time", "0:00", "12:00 AM"},
        {"UTC", std::nullopt, "25:10", "25:10"},
        {"UTC", std::nullopt, "12:60", "12:60"},
        {"UTC", std::nullopt, "昨天", "昨天"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.createdAt.value_or("-").toStdString() + " " + c.label);
        Message::Fields fields;
        fields.createdAt = c.createdAt;
        fields.time = QString::fromUtf8(c.label);
        EXPECT_EQ(datesIn(c.zone)->messageClockLabel(Message(fields)), QString::fromUtf8(c.expected));
    }
}

// The zone's offset is remembered per hour: an hour in which it moves (at a
// half hour in Lord Howe) is read exactly, and the hours around a change in
// Berlin keep their own offsets, asked first and asked again.
TEST(ChatDatesTest, ClockLabelsAcrossOffsetChanges) {
    struct Case {
        const char* zone;
        std::initializer_list<std::pair<const char*, const char*>> times;
    };
    // In Lord Howe 15:29:59Z is 1:59 AM at +10:30 and one second later it is 2:30 AM at +11:00,
    // both in the same UTC hour. A single offset kept for that hour would turn 15:45Z into 2:15
    // AM, or 15:15Z into 2:15 AM. Berlin changes exactly on the hour, at 01:00Z, so there each
    // hour has one offset.
    const Case cases[] = {
        {"Australia/Lord_Howe",
         {{"2025-10-04T15:15:00Z", "1:45 AM"},
          {"2025-10-04T15:45:00Z", "2:45 AM"},
          {"2025-10-04T15:29:59Z", "1:59 AM"},
          {"2025-10-04T15:30:00Z", "2:30 AM"}}},
        {"Europe/Berlin",
         {{"2025-03-30T00:59:00Z", "1:59 AM"},
          {"2025-03-30T01:00:00Z", "3:00 AM"},
          {"2025-10-26T00:59:00Z", "2:59 AM"},
          {"2025-10-26T01:00:00Z", "2:00 AM"},
          {"1969-12-31T23:30:00Z", "12:30 AM"}}},
    };
    for (const Case& c : cases) {
        // One object serves both passes. Creating it inside the loops would make the second pass a
        // repeat of the first, with nothing remembered to read back.
        const auto dates = datesIn(c.zone);
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [time, expected] : c.times) {
                SCOPED_TRACE(std::string(c.zone) + " " + time);
                Message::Fields fields;
                fields.createdAt = QString::fromLatin1(time);
                EXPECT_EQ(dates->messageClockLabel(Message(fields)), QString::fromLatin1(expected));
                // Another text of the same instant misses the text memo and meets the hour's.
                fields.createdAt = QString::fromLatin1(time).replace(u'Z', QStringLiteral("+00:00"));
                EXPECT_EQ(dates->messageClockLabel(Message(fields)), QString::fromLatin1(expected));
            }
        }
    }
    // A day before the epoch: the local date counts down across it.
    Message::Fields fields;
    // This is 5400 seconds before the epoch. Dividing by the length of a day has to round down to
    // day -1, because rounding toward zero would give day 0, which is 1 January 1970.
    fields.createdAt = QStringLiteral("1969-12-31T22:30:00Z");
    EXPECT_EQ(datesIn("UTC")->messageLocalDate(Message(fields))->date(), QDate(1969, 12, 31));
}

TEST(ChatTimelineTest, DaySeparators) {
    struct Case {
        const char* zone;
        std::initializer_list<const char*> times;  // "" for no creation time
        const char* expected;
    };
    // The same three instants split differently by zone. 23:50Z on 31 December is 07:50 on 1
    // January in Shanghai, so one separator covers all three. In New York 04:55Z is still 23:55
    // the evening before and 05:10Z is 00:10, so the second separator falls between them. Messages
    // are ordered by time, not by list position, hence m1 before m0 in the reversed case. In São
    // Paulo 02:30Z is 23:30 at -3 and 03:30Z is 01:30 at -2.
    const Case cases[] = {
        {"UTC",
         {"2024-12-31T23:50:00Z", "2024-12-31T23:55:00Z", "2025-01-01T00:10:00Z"},
         "D2024-12-31 m0 m1 D2025-1-1 m2"},
        {"Asia/Shanghai",
         {"2024-12-31T23:50:00Z", "2024-12-31T23:55:00Z", "2025-01-01T00:10:00Z"},
         "D2025-1-1 m0 m1 m2"},
        {"America/New_York",
         {"2024-12-31T23:50:00Z", "2025-01-01T04:55:00Z", "2025-01-01T05:10:00Z"},
         "D2024-12-31 m0 m1 D2025-1-1 m2"},
        // No time: no separator, no split of the day, listed first.
        {"UTC", {"2025-03-07T10:00:00Z", "", "2025-03-07T11:00:00Z"}, "m1 D2025-3-7 m0 m2"},
        {"UTC", {"2025-03-08T10:00:00Z", "2025-03-07T10:00:00Z"}, "D2025-3-7 m1 D2025-3-8 m0"},
        // A day that starts at 01:00: the clocks skipped its midnight.
        {"America/Sao_Paulo",
         {"2018-11-04T02:30:00Z", "2018-11-04T03:30:00Z"},
         "D2018-11-3 m0 D2018-11-4 m1"},
        // Other offsets, and wall-clock times of the zone itself, split at the zone's midnight.
        {"Asia/Shanghai",
         {"2025-03-07T23:30:00+08:00", "2025-03-07T16:10:00Z", "2025-03-08T23:59:00", "2025-03-09T00:00:00"},
         "D2025-3-7 m0 D2025-3-8 m1 m2 D2025-3-9 m3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.expected);
        EXPECT_EQ(describe(buildChatTimeline(*datesIn(c.zone), messagesAt(c.times), QList<FakeUpload>())),
                  QString::fromLatin1(c.expected));
    }
}

TEST(ChatTimelineTest, RecallsAndUploads) {
    const QList<Message> messages = {
        message({"a", "2025-03-07T10:00:00Z"}),
        message({"b", "2025-03-07T10:05:00Z", "peer", false, true}),  // recalled by another member
        message({"c", "2025-03-07T10:10:00Z", "me", true, true}),     // recalled by me
        message({"d", "2025-03-07T10:20:00Z"}),
    };
    const QList<FakeUpload> uploads = {
        {"uploading", at("2025-03-07T10:01:00Z"), true},
        {"failed", at("2025-03-07T10:07:00Z"), false},
        {"sent", at("2025-03-07T09:00:00Z"), false},
        {"waiting", at("2025-03-07T10:00:30Z"), true},
    };
    // The other member's recalled message b disappears while my own recall stays, and indexes are
    // not renumbered, so m2 follows m0. Uploads that are not active are sorted in by queue time:
    // sent at 09:00 leads and failed at 10:07 lands before the 10:10 message. Active ones go to
    // the end whatever their time, ordered among themselves: 10:00:30 before 10:01.
    EXPECT_EQ(describe(buildChatTimeline(*datesIn("UTC"), messages, uploads)),
              "D2025-3-7 Usent m0 Ufailed m2 m3 Uwaiting Uuploading");
    // An upload still on its way queued on a later day gets its own separator.
    const QList<FakeUpload> tomorrow = {{"late", at("2025-03-08T08:00:00Z"), true}};
    EXPECT_EQ(describe(buildChatTimeline(*datesIn("UTC"), messages, tomorrow)),
              "D2025-3-7 m0 m2 m3 D2025-3-8 Ulate");
}

TEST(ChatTimelineTest, SenderGroups) {
    struct Case {
        const char* zone;
        MessageRow first;
        MessageRow second;
        bool expected;
    };
    // The limit of five minutes is inclusive: 300 seconds still groups, 301 does not. A second
    // message older than the first, a different or empty sender, a recall, a missing time or a
    // change of day in the zone each break the group.
    const Case cases[] = {
        {"UTC", {"a", "2025-03-07T10:00:00Z"}, {"b", "2025-03-07T10:05:00Z"}, true},
        {"UTC", {"a", "2025-03-07T10:00:00Z"}, {"b", "2025-03-07T10:05:01Z"}, false},
        {"UTC", {"a", "2025-03-07T10:00:00Z"}, {"b", "2025-03-07T09:59:59Z"}, false},
        {"UTC", {"a", "2025-03-07T10:00:00Z"}, {"b", "2025-03-07T10:01:00Z", "other"}, false},
        {"UTC", {"a", "2025-03-07T10:00:00Z"}, {"b", "2025-03-07T10:01:00Z", "peer", false, true}, false},
        {"UTC", {"a", std::nullopt}, {"b", "2025-03-07T10:01:00Z"}, false},
        {"UTC", {"a", "2025-03-07T10:00:00Z", ""}, {"b", "2025-03-07T10:01:00Z", ""}, false},
        // 23:59 and 00:01 in Shanghai, the same afternoon in UTC.
        {"Asia/Shanghai", {"a", "2025-03-07T15:59:00Z"}, {"b", "2025-03-07T16:01:00Z"}, false},
        {"UTC", {"a", "2025-03-07T15:59:00Z"}, {"b", "2025-03-07T16:01:00Z"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.first.createdAt.value_or("-").toStdString() + " " +
                     c.second.createdAt.value_or("-").toStdString());
        const Message a = message(c.first);
        const Message b = message(c.second);
        EXPECT_EQ(datesIn(c.zone)->messagesShareSenderGroup(&a, &b), c.expected);
    }
    const auto dates = datesIn("UTC");
    const Message a = message({"a", "2025-03-07T10:00:00Z"});
    // Same sender and only one minute later, so the system event is the one thing that can keep
    // these two apart.
    Message::Fields event;
    event.createdAt = "2025-03-07T10:01:00Z";
    event.sender = a.sender();
    event.systemEvent = "member_joined";
    const Message b(event);
    EXPECT_FALSE(dates->messagesShareSenderGroup(&a, &b));
    // A null neighbour gives no group, so the message at the edge of a list needs no special case.
    EXPECT_FALSE(dates->messagesShareSenderGroup(&a, nullptr));
}

TEST(ChatTimelineTest, CacheRebuildsOnlyOnRealChanges) {
    ChatTimelineCache<FakeUpload> cache(datesIn("UTC"));
    QList<Message> messages = {
        message({"a", "2025-03-07T10:00:00Z"}),
        message({"b", "2025-03-07T10:05:00Z"}),
        message({"c", "2025-03-08T10:05:00Z"}),
    };
    const Entries first = cache.update(messages, {});
    EXPECT_EQ(describe(first), "D2025-3-7 m0 m1 D2025-3-8 m2");
    // QList shares its buffer between copies, so equal pointers mean the cache handed out the
    // stored list again. Holding first keeps that buffer alive, so a new list cannot get the same
    // address by chance.
    EXPECT_EQ(cache.update(messages, {}).constData(), first.constData());

    // An edited copy of one message swaps only its entry.
    messages[1] = messages[1].copyWith({.text = QStringLiteral("edited")});
    const Entries edited = cache.update(messages, {});
    // The loop below indexes both lists, so a difference in size has to stop the test here.
    ASSERT_EQ(edited.size(), first.size());
    for (qsizetype i = 0; i < edited.size(); ++i) {
        // The entries are separator, m0, m1, separator, m2. The edited message is therefore at
        // position 2, and the others must compare equal to the earlier ones.
        EXPECT_EQ(edited[i] == first[i], i != 2) << i;
    }
    EXPECT_EQ(edited[2].message->text(), "edited");

    // A re-dated message rebuilds the order and the separators.
    messages[2] = message({"c", "2025-03-07T09:00:00Z"});
    // Message c moves from 8 March to 09:00 on 7 March, so it comes first and the second separator
    // goes away.
    EXPECT_EQ(describe(cache.update(messages, {})), "D2025-3-7 m2 m0 m1");
    // So does a change of the uploads.
    EXPECT_EQ(describe(cache.update(messages, {{"f", at("2025-03-07T09:30:00Z"), false}})),
              "D2025-3-7 m2 Uf m0 m1");
}

TEST(ChatTimelineTest, VisibleMessagesListConfirmedPendingOnce) {
    ChatTimelineCache<FakeUpload> cache(datesIn("UTC"));
    const QList<Message> server = {
        message({"s1", "2025-03-07T10:00:00Z"}),
        message({"s2", "2025-03-07T10:01:00Z", "peer", false, true}),
        message({"s3", "2025-03-07T10:02:00Z", "me", true, true}),
    };
    // The first pending message has the id of one the server already lists, the second is unknown
    // to the server. Neither has a creation time.
    const QList<Message> pending = {message({"s1", std::nullopt, "me", true}),
                                    message({"p2", std::nullopt, "me", true})};
    const auto ids = [](const QList<Message>& list) {
        QStringList result;
        for (const Message& m : list) {
            result << m.id();
        }
        return result.join(u' ');
    };
    const QList<Message> visible = cache.visibleMessages(server, pending);
    // s1 appears once, in the server's place. The peer's recalled s2 is left out, my recalled s3
    // stays, and p2 follows at the end.
    EXPECT_EQ(ids(visible), "s1 s3 p2");
    EXPECT_EQ(cache.visibleMessages(server, pending).constData(), visible.constData());

    QList<Message> confirmed = server;
    confirmed.append(message({"p2", "2025-03-07T10:03:00Z", "me", true}));
    // Once the server lists p2 as well, the pending copy must drop out and the visible ids stay
    // the same.
    EXPECT_EQ(ids(cache.visibleMessages(confirmed, pending)), "s1 s3 p2");
    // Recalled messages count as confirmed: s2 is hidden from the visible list but is still one of
    // the four ids.
    EXPECT_EQ(cache.confirmedIds(confirmed).size(), 4);
    EXPECT_EQ(ids(cache.visibleMessages(confirmed, {})), "s1 s3 p2");
    EXPECT_EQ(ids(cache.visibleMessages(server, {message({"p3", std::nullopt, "me", true})})), "s1 s3 p3");

    // Nothing to leave out or add: the server's own list, not a copy.
    const QList<Message> plain = {server.at(0), server.at(2)};
    EXPECT_EQ(cache.visibleMessages(plain, {}).constData(), plain.constData());
    EXPECT_EQ(ids(cache.visibleMessages(plain, {message({"p4", std::nullopt, "me", true})})), "s1 s3 p4");
    // The previous result shared the buffer of plain, so adding p4 has to detach first and leave
    // the caller's list at two messages.
    EXPECT_EQ(ids(plain), "s1 s3");
}

}  // namespace
}  // namespace corvena::chat

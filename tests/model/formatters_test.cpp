/*
 * Pins the exact text of counts, relative times and presence labels, and the limits on profile
 * bios and message recall. Most cases sit on either side of a threshold, so a changed comparison
 * or rounding shows up as a wrong label. Time-dependent functions take a manual clock set to noon
 * UTC on 10 March 2026, and inputs are given as offsets from it. Calendar dates also depend on the
 * time zone passed in.
 */
#include "core/model/formatters.h"

#include <gtest/gtest.h>

#include "core/model/message_recall_policy.h"
#include "core/model/presence_label.h"
#include "core/model/profile_limits.h"
#include "record_cases.h"

namespace corvena::model {
namespace {

using namespace corvena::testing;
using namespace Qt::Literals::StringLiterals;

// The text must end in Z; without it Qt would read the time as local.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// From 10000 the unit is 万 and from 100000000 it is 亿. Below ten units one rounded decimal is kept
// and a zero dropped: 12345 is 1.2345, shown as 1.2, and 99999 rounds to 10. The unit is chosen
// before rounding, so 99999999 becomes 10000万 and not 1亿.
TEST(CompactCountTest, TenThousandsAndHundredMillions) {
    for (const auto& [count, label] :
         std::initializer_list<std::pair<std::int64_t, const char*>>{{0, "0"},
                                                                     {9999, "9999"},
                                                                     {10000, "1万"},
                                                                     {12345, "1.2万"},
                                                                     {15000, "1.5万"},
                                                                     {99999, "10万"},
                                                                     {123456, "12万"},
                                                                     {99999999, "10000万"},
                                                                     {100000000, "1亿"},
                                                                     {250000000, "2.5亿"},
                                                                     {1234567890, "12亿"}}) {
        EXPECT_EQ(compactCount(count), QString::fromUtf8(label)) << count;
    }
}

// Views cut the decimal instead of rounding it: 1999 gives 1.9k, and 1050 gives 1.0, shown as 1k.
// There is no larger unit, so 12345678 stays in thousands.
TEST(CompactCountTest, ViewsInThousandsWithTruncatedDigit) {
    for (const auto& [count, label] :
         std::initializer_list<std::pair<std::int64_t, const char*>>{{999, "999"},
                                                                     {1000, "1k"},
                                                                     {1050, "1k"},
                                                                     {1234, "1.2k"},
                                                                     {1999, "1.9k"},
                                                                     {12345678, "12345.6k"}}) {
        EXPECT_EQ(compactViewCount(count), QString::fromUtf8(label)) << count;
    }
}

// Units are whole and rounded down, so 23 h 59 min is still 23 hours, and 6 days 23 hours is 6
// days. From exactly seven days a date takes over, with the year added when it differs from the
// current one. A time slightly in the future reads as just now.
TEST(RelativeTimeTest, StepsFromJustNowToCalendarDates) {
    const ManualClock clock(utc("2026-03-10T12:00:00Z"));
    const QTimeZone shanghai("Asia/Shanghai");
    const QDateTime now = clock.now();
    struct Row {
        QDateTime time;
        const char* label;
    };
    for (const Row& row : {
             Row{now.addSecs(30), "刚刚"},
             Row{now.addSecs(-59), "刚刚"},
             Row{now.addSecs(-60), "1分钟前"},
             Row{now.addSecs(-3599), "59分钟前"},
             Row{now.addSecs(-3600), "1小时前"},
             Row{now.addSecs(-(23 * 3600 + 59 * 60)), "23小时前"},
             Row{now.addDays(-1), "1天前"},
             Row{now.addDays(-7).addSecs(3600), "6天前"},
             Row{now.addDays(-7), "3月3日"},
             // New Year in Shanghai, still the old year in UTC.
             Row{utc("2025-12-31T20:00:00Z"), "1月1日"},
             Row{utc("2025-12-31T10:00:00Z"), "2025年12月31日"},
         }) {
        SCOPED_TRACE(row.time.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(relativeTime(row.time, clock, shanghai), QString::fromUtf8(row.label));
    }
    // A time read by IsoTime is accepted as well; 11:30 is 1800 s before the clock's noon.
    EXPECT_EQ(relativeTime(*IsoTime::parse("2026-03-10T11:30:00Z"), clock, shanghai), u"30分钟前"_s);
}

// Being online wins over any last-seen time, and without a time the vague label is used.
TEST(PresenceLabelTest, OnlineRecentMinutesHoursDays) {
    const ManualClock clock(utc("2026-03-10T12:00:00Z"));
    const QDateTime now = clock.now();
    EXPECT_EQ(presenceLabel(true, now.addDays(-3), clock), u"在线"_s);
    EXPECT_EQ(presenceLabel(false, std::nullopt, clock), u"近期上线"_s);
    // The first row is negative, meaning two minutes in the future; it gets the same vague label
    // as an age under one minute. Days go on counting here without turning into a date.
    for (const auto& [secondsAgo, label] :
         std::initializer_list<std::pair<qint64, const char*>>{{-120, "近期上线"},
                                                               {30, "近期上线"},
                                                               {90, "1分钟前上线"},
                                                               {59 * 60, "59分钟前上线"},
                                                               {60 * 60, "1小时前上线"},
                                                               {23 * 3600 + 59 * 60, "23小时前上线"},
                                                               {24 * 3600, "1天前上线"},
                                                               {72 * 3600 + 5, "3天前上线"}}) {
        EXPECT_EQ(presenceLabel(false, now.addSecs(-secondsAgo), clock), QString::fromUtf8(label))
            << secondsAgo;
    }
}

// The emoji takes two UTF-16 units, so 200 of them have a QString size of 400 but count as 200
// characters.
TEST(ProfileBioTest, LengthInCodePointsThenLineBreaks) {
    const QString emoji = QStringLiteral("😀");
    EXPECT_EQ(profileBioCharacterCount(emoji.repeated(200)), 200);
    // A \r\n pair is one break and a lone \r or \n is one too: \r\n, \r, \n, \r, \r\n, \n makes 6.
    EXPECT_EQ(profileBioLineBreakCount(u"a\r\nb\rc\nd\r\r\n\n"_s), 6);
    struct Row {
        QString bio;
        std::optional<QString> error;
    };
    // The second row breaks both limits, with 197 + 4 = 201 characters and 4 breaks, and gets the
    // length error because length is tested first. Three breaks pass; a fourth fails even at the
    // very end or in mixed styles.
    for (const Row& row : {
             Row{emoji.repeated(200), std::nullopt},
             Row{emoji.repeated(197) + u"\n\n\n\n"_s, u"个性签名最多200字"_s},
             Row{u"a\r\nb\r\nc\r\nd"_s, std::nullopt},
             Row{u"a\r\nb\r\nc\r\nd\r\n"_s, u"个性签名最多3次换行"_s},
             Row{u"a\rb\nc\r\nd\re"_s, u"个性签名最多3次换行"_s},
             Row{QString(), std::nullopt},
         }) {
        EXPECT_EQ(profileBioValidationError(row.bio), row.error) << row.bio.toStdString();
    }
}

// An edit over a limit is refused whole: the earlier value comes back with its positions, and the
// pasted text is not trimmed to fit. The pastes have 4 breaks and 201 characters.
TEST(ProfileBioTest, FormatterRefusesAnEditThatBreaksALimit) {
    const ProfileBioInputFormatter formatter;
    const TextEditingValue before{u"a\nb\nc"_s, 5, 5};
    const TextEditingValue typed{u"a\nb\nc!"_s, 6, 6};
    const TextEditingValue pastedLines{u"a\nb\nc\nd\ne"_s, 9, 9};
    const TextEditingValue pastedLong{QString(201, u'x'), 201, 201};
    EXPECT_EQ(formatter.formatEditUpdate(before, typed), typed);
    EXPECT_EQ(formatter.formatEditUpdate(before, pastedLines), before);
    EXPECT_EQ(formatter.formatEditUpdate(before, pastedLong), before);
}

// The time is passed on as raw text so that tests can leave it out or make it unreadable.
Message ownMessage(std::optional<QString> createdAt, bool redacted = false) {
    return Message(Message::Fields{.text = u"hi"_s,
                                   .createdAt = std::move(createdAt),
                                   .id = u"m1"_s,
                                   .isMine = true,
                                   .redacted = redacted});
}

// Recall takes an own, unredacted message with an id, no call record and a readable time that is
// not in the future and less than 120 s old.
TEST(MessageRecallPolicyTest, OwnMessagesForTwoMinutes) {
    const ManualClock clock(utc("2026-03-10T12:00:00Z"));
    const QDateTime now = clock.now();
    // Milliseconds must survive: 119.9 s ago is 11:58:00.100, and cutting it to whole seconds
    // would make the message 120 s old and too late.
    auto at = [](const QDateTime& time) { return time.toString(Qt::ISODateWithMs); };
    const Message recent = ownMessage(at(now.addMSecs(-119900)));
    EXPECT_TRUE(MessageRecallPolicy::canRecall(recent, clock));
    // The extra time replaces the clock's. 100 ms later the age is exactly 120 s, which is already
    // too old.
    EXPECT_FALSE(MessageRecallPolicy::canRecall(recent, clock, now.addMSecs(100)));
    EXPECT_FALSE(MessageRecallPolicy::canRecall(ownMessage(at(now.addSecs(-120))), clock));
    EXPECT_FALSE(MessageRecallPolicy::canRecall(ownMessage(at(now.addSecs(1))), clock));
    EXPECT_TRUE(MessageRecallPolicy::canRecall(ownMessage(at(now)), clock));
    EXPECT_FALSE(MessageRecallPolicy::canRecall(ownMessage(at(now), true), clock));

    // Each of the next three messages was created at this moment and lacks one condition, so age
    // can't be the cause of the refusal.
    Message::Fields fromPeer{.createdAt = at(now), .id = u"m2"_s};
    EXPECT_FALSE(MessageRecallPolicy::canRecall(Message(fromPeer), clock));
    Message::Fields withoutId{.createdAt = at(now), .isMine = true};
    EXPECT_FALSE(MessageRecallPolicy::canRecall(Message(withoutId), clock));
    Message::Fields call{.createdAt = at(now), .id = u"m3"_s, .isMine = true};
    call.call = MessageCallRecord::fromJson(
        Json{{"callId", kUuid}, {"kind", "audio"}, {"outcome", "missed"}, {"durationSeconds", 0}});
    EXPECT_FALSE(MessageRecallPolicy::canRecall(Message(call), clock));

    // Creation plus 120 s: -119900 ms + 120000 ms leaves 100 ms from now. Without a readable time
    // there is no deadline.
    EXPECT_EQ(MessageRecallPolicy::deadline(recent), now.addMSecs(100));
    EXPECT_FALSE(MessageRecallPolicy::deadline(ownMessage(std::nullopt)));
    EXPECT_FALSE(MessageRecallPolicy::deadline(ownMessage(u"yesterday"_s)));
    EXPECT_FALSE(MessageRecallPolicy::canRecall(ownMessage(u"yesterday"_s), clock));
}

}  // namespace
}  // namespace corvena::model

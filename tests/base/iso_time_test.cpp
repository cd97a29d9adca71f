/*
 * Checks conversion between ISO 8601 text and microseconds since the Unix epoch in UTC. Parsing
 * yields an instant and a flag telling whether the text named a zone; without one, the process
 * time zone decides, and LocalZone swaps that zone for the length of a test. Only years 0001 to
 * 9999 can be written, so parse refuses instants beyond them and clampedFromUtcMicros moves them
 * to the nearer end.
 */
#include "core/base/iso_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace corvena {
namespace {

struct ParseCase {
    const char* text;
    const char* utc;  // nullptr: refused
    // Stays true throughout the table below, since its accepted entries all carry Z or an offset.
    // Text without a zone is tested separately under a fixed local zone.
    bool hasZone = true;
};

TEST(IsoTimeTest, ReadsZonesOffsetsAndFractions) {
    // Offsets are subtracted to reach UTC: 11:04:05+08:00 is 03:04:05, and 00:30+23:59 falls to
    // 00:31 on the previous day, here in the previous year. For leap days, 2000 is divisible by
    // 400 and has one, 1900 is not and has none.
    const ParseCase cases[] = {
        {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05.000000Z"},
        {"2026-01-02t03:04:05z", "2026-01-02T03:04:05.000000Z"},
        {"2026-01-02 03:04:05Z", "2026-01-02T03:04:05.000000Z"},
        {"2026-01-02T03:04Z", "2026-01-02T03:04:00.000000Z"},
        {"2026-01-02T03:04:05.1Z", "2026-01-02T03:04:05.100000Z"},
        {"2026-01-02T03:04:05.123456Z", "2026-01-02T03:04:05.123456Z"},
        {"2026-01-02T03:04:05.123456789Z", "2026-01-02T03:04:05.123456Z"},  // cut, not rounded
        {"2026-01-02T03:04:05.999999999Z", "2026-01-02T03:04:05.999999Z"},
        {"2026-01-02T11:04:05+08:00", "2026-01-02T03:04:05.000000Z"},
        {"2026-01-02T11:04:05+0800", "2026-01-02T03:04:05.000000Z"},
        {"2026-01-01T22:34:05.5-04:30", "2026-01-02T03:04:05.500000Z"},
        {"2026-01-02T03:04:05-00:00", "2026-01-02T03:04:05.000000Z"},
        {"2026-01-01T00:30:00+23:59", "2025-12-31T00:31:00.000000Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000000Z"},
        {"2000-02-29T23:59:59Z", "2000-02-29T23:59:59.000000Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000000Z"},
        {"9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999Z"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500000Z"},
        // Refused: impossible dates and times, malformed text.
        {"2025-02-29T00:00:00Z", nullptr},
        {"1900-02-29T00:00:00Z", nullptr},
        {"2026-04-31T00:00:00Z", nullptr},
        {"2026-13-01T00:00:00Z", nullptr},
        {"2026-00-01T00:00:00Z", nullptr},
        {"2026-01-00T00:00:00Z", nullptr},
        {"2026-01-01T24:00:00Z", nullptr},
        {"2026-01-01T23:60:00Z", nullptr},
        {"2026-12-31T23:59:60Z", nullptr},
        {"0000-01-01T00:00:00Z", nullptr},
        // Offsets that carry the instant out of the writable years.
        {"0001-01-01T00:00:00+01:00", nullptr},
        {"9999-12-31T23:59:59-01:00", nullptr},
        {"0001-01-01T00:59:59+01:00", nullptr},
        {"0001-01-01T01:00:00+01:00", "0001-01-01T00:00:00.000000Z"},
        {"9999-12-31T22:59:59.999999-01:00", "9999-12-31T23:59:59.999999Z"},
        {"2026-01-02", nullptr},
        {"2026-01-02T03Z", nullptr},
        {"2026-1-02T03:04:05Z", nullptr},
        {"26-01-02T03:04:05Z", nullptr},
        {"2026-01-02T03:04:05.Z", nullptr},
        {"2026-01-02T03:04:05.1234567890Z", nullptr},
        {"2026-01-02T03:04.5Z", nullptr},
        {"2026-01-02T03:04:05+08", nullptr},
        {"2026-01-02T03:04:05+24:00", nullptr},
        {"2026-01-02T03:04:05+08:60", nullptr},
        {"2026-01-02T03:04:05ZZ", nullptr},
        {"2026-01-02T03:04:05Z ", nullptr},
        {" 2026-01-02T03:04:05Z", nullptr},
        {"2026-01-02_03:04:05Z", nullptr},
        {"+2026-01-02T03:04:05Z", nullptr},
        {"", nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = IsoTime::parse(c.text);
        if (c.utc == nullptr) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        // The output has six fraction digits whatever the input had, so 03:04Z comes back as
        // 03:04:00.000000Z.
        EXPECT_EQ(parsed->toIsoUtc(), c.utc);
        EXPECT_EQ(parsed->hasZone(), c.hasZone);
    }
}

TEST(IsoTimeTest, RoundTripsMicroseconds) {
    // Covers the epoch, one microsecond either side of it, and the last microsecond of year 9999.
    for (const qint64 micros :
         {0LL, 1LL, -1LL, 1'767'225'600'123'456LL, -1'000'000'000'000'001LL, 253'402'300'799'999'999LL}) {
        SCOPED_TRACE(micros);
        const IsoTime time = IsoTime::fromUtcMicros(micros);
        const auto back = IsoTime::parse(time.toIsoUtc());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->utcMicros(), micros);
        // Milliseconds are rounded down, but C++ division truncates towards zero, so negative
        // values lose 999 first. For -1 that is -1000 / 1000 = -1, where plain division would give
        // 0.
        EXPECT_EQ(back->toUtc().toMSecsSinceEpoch(), micros >= 0 ? micros / 1000 : (micros - 999) / 1000);
    }
    EXPECT_EQ(IsoTime::fromUtcMicros(-1).toIsoUtc(), "1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(IsoTime::fromUtcMicros(1'767'225'600'123'456LL).toIsoUtcMillis(), "2026-01-01T00:00:00.123Z");
    // Cutting to milliseconds also goes down before the epoch: .999999 becomes .999 and does not
    // round up into 1970.
    EXPECT_EQ(IsoTime::fromUtcMicros(-1).toIsoUtcMillis(), "1969-12-31T23:59:59.999Z");
    // The second text is 03:04:05.000002 in UTC, so the order rests on a single microsecond.
    EXPECT_LT(*IsoTime::parse("2026-01-02T03:04:05.000001Z"),
              *IsoTime::parse("2026-01-02T11:04:05.000002+08:00"));
}

TEST(IsoTimeTest, ClampsInstantsToTheWritableYears) {
    // The limits are inclusive: the maximum itself is writable and one microsecond more is not.
    EXPECT_TRUE(IsoTime::isWritableUtcMicros(IsoTime::kMaxUtcMicros));
    EXPECT_FALSE(IsoTime::isWritableUtcMicros(IsoTime::kMaxUtcMicros + 1));
    EXPECT_FALSE(IsoTime::isWritableUtcMicros(IsoTime::kMinUtcMicros - 1));
    EXPECT_EQ(IsoTime::clampedFromUtcMicros(std::numeric_limits<qint64>::max()).toIsoUtc(),
              "9999-12-31T23:59:59.999999Z");
    EXPECT_EQ(IsoTime::clampedFromUtcMicros(std::numeric_limits<qint64>::min()).toIsoUtc(),
              "0001-01-01T00:00:00.000000Z");
    // A value inside the range passes through unchanged.
    EXPECT_EQ(IsoTime::clampedFromUtcMicros(5).utcMicros(), 5);
}

// Sets the process time zone for one test.
class LocalZone {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive the change.
    explicit LocalZone(const char* zone) : _previous(std::getenv("TZ") ? std::getenv("TZ") : "") {
        _had = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; changing the variable alone may leave the old zone in
        // use.
        tzset();
    }
    ~LocalZone() {
        // An empty TZ and a missing one can select different zones, so a variable that was not set
        // is removed, not restored as empty text.
        if (_had) {
            setenv("TZ", _previous.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string _previous;
    bool _had = false;
};

TEST(IsoTimeTest, TimeWithoutZoneIsLocalWallClock) {
    // POSIX zone strings count hours west of UTC, so -8 means eight hours east. The object needs a
    // name: a temporary would restore the old zone at the end of this line.
    const LocalZone zone("CST-8");  // UTC+8, no daylight saving
    const auto parsed = IsoTime::parse("2026-01-02T03:04:05.250");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(parsed->hasZone());
    // 03:04:05.250 minus eight hours falls on the previous day.
    EXPECT_EQ(parsed->toIsoUtc(), "2026-01-01T19:04:05.250000Z");
    EXPECT_EQ(parsed->toLocal().time(), QTime(3, 4, 5, 250));

    const IsoTime fromLocal =
        IsoTime::fromDateTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
    EXPECT_FALSE(fromLocal.hasZone());
    EXPECT_EQ(fromLocal.toIsoUtc(), "2026-01-01T19:04:05.000000Z");
    EXPECT_TRUE(IsoTime::fromDateTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)).hasZone());
}

TEST(IsoTimeTest, WallClockInDaylightSavingGapMovesForward) {
    // Standard time is UTC+1. Summer time runs from the last Sunday of March, at the default
    // 02:00, to the last Sunday of October at 03:00.
    const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");  // 02:00 to 03:00 skipped on 2024-03-31
    const auto inGap = IsoTime::parse("2024-03-31T02:30:00");
    ASSERT_TRUE(inGap.has_value());
    // 02:30 does not exist that day, so it is read with the winter offset: 02:30 - 1h = 01:30 UTC,
    // which local clocks show as 03:30. The summer offset would give 00:30 UTC, shown as 01:30, a
    // move backwards.
    EXPECT_EQ(inGap->toIsoUtc(), "2024-03-31T01:30:00.000000Z");
}

}  // namespace
}  // namespace corvena

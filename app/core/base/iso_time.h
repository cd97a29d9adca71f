#pragma once

#include <QDateTime>
#include <optional>
#include <string>
#include <string_view>

namespace corvena {

// A point in time read from ISO-8601 text, to the microsecond. Remembers
// whether the text named a zone ("Z" or an offset); without one the time is
// local wall-clock time, as the server and earlier files may write it.
class IsoTime {
public:
    IsoTime() = default;
    // Microseconds since the Unix epoch in UTC.
    static IsoTime fromUtcMicros(qint64 micros);
    // The instants whose UTC date lies in 0001-01-01 to 9999-12-31, the range
    // that parse() reads and the writers below write.
    static const qint64 kMinUtcMicros;
    static const qint64 kMaxUtcMicros;
    static bool isWritableUtcMicros(qint64 micros);
    // fromUtcMicros with the instant held inside the writable range.
    static IsoTime clampedFromUtcMicros(qint64 micros);
    // hasZone() is false for a local-time QDateTime. An invalid one throws
    // FormatException.
    static IsoTime fromDateTime(const QDateTime& time);

    // "YYYY-MM-DDTHH:MM[:SS[.fraction]][Z|±HH:MM|±HHMM]", year 0001 to 9999,
    // a space allowed instead of 'T', 't' and 'z' as RFC 3339 allows,
    // fraction of 1 to 9 digits (cut to microseconds), offsets up to ±23:59.
    // Returns nullopt on anything else, including impossible dates, leap
    // seconds and an instant whose UTC date falls outside 0001 to 9999. A time without zone is read in the
    // local time zone at once (one inside a daylight-saving gap moves forward by the gap), so utcMicros() is
    // always the real instant.
    static std::optional<IsoTime> parse(std::string_view text);

    qint64 utcMicros() const { return _utcMicros; }
    bool hasZone() const { return _hasZone; }
    QDateTime toUtc() const;
    QDateTime toLocal() const;

    // UTC with microseconds and "Z": "2026-01-02T03:04:05.123456Z".
    std::string toIsoUtc() const;
    // The UTC form with milliseconds, as JavaScript-style writers emit it:
    // "2026-01-02T03:04:05.123Z".
    std::string toIsoUtcMillis() const;

    friend auto operator<=>(const IsoTime& a, const IsoTime& b) { return a._utcMicros <=> b._utcMicros; }
    friend bool operator==(const IsoTime& a, const IsoTime& b) { return a._utcMicros == b._utcMicros; }

private:
    qint64 _utcMicros = 0;
    bool _hasZone = true;
};

}  // namespace corvena

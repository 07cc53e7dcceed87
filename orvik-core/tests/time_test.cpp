/*
 * Tests the time helpers: RFC 3339 parsing and formatting of nanosecond UTC instants, strict
 * calendar days, day bounds and local days in named zones, a reusable wall clock, and turning a
 * local day and time into an instant. Most format cases also parse their own output back, so both
 * directions are held to the same text. Failures come back as an error whose error_code string the
 * tests check, either "invalid_input" or "ambiguous_time". The helper at and the fixed kBase are
 * shared by the tests below.
 */
#include "orvik/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace orvik {
namespace {

using namespace std::chrono_literals;

// Parses text the test expects to be valid. On failure it records a non-fatal failure naming the
// text and returns the epoch Instant{}, so the calling test keeps running instead of reading an
// empty optional.
Instant at(std::string_view text) {
    auto t = parse_instant(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(Instant{});
}

// 2024-03-01T09:00:00Z as a fixed point to offset from.
const Instant kBase = Instant{std::chrono::sys_days{std::chrono::year{2024} / 3 / 1}} + 9h;

// The fraction is written with the fewest of 3, 6 or 9 digits that hold it exactly. For example,
// 1500us is 1,500,000 ns, which needs six digits, giving ".001500". 120ms keeps its trailing zero
// as ".120". 15h - 1ns from 09:00 lands on the last nanosecond of the day.
TEST(FormatInstant, FractionHasThreeSixOrNineDigitsOnlyWhenNotZero) {
    struct Case {
        std::chrono::nanoseconds offset;
        const char* text;
    };
    const Case cases[] = {
        {0ns, "2024-03-01T09:00:00Z"},
        {500ms, "2024-03-01T09:00:00.500Z"},
        {120ms, "2024-03-01T09:00:00.120Z"},
        {1us, "2024-03-01T09:00:00.000001Z"},
        {1500us, "2024-03-01T09:00:00.001500Z"},
        {1ns, "2024-03-01T09:00:00.000000001Z"},
        {999'999'999ns, "2024-03-01T09:00:00.999999999Z"},
        {15h - 1ns, "2024-03-01T23:59:59.999999999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_instant(kBase + c.offset), c.text);
        EXPECT_EQ(parse_instant(c.text), kBase + c.offset) << c.text;
    }
}

// Instant{} is the epoch. One nanosecond before it formats as the previous day with fraction
// .999999999, not as a negative fraction. format_instant_offset follows the same fraction rule but
// spells UTC as +00:00. append_instant adds to what the string already holds.
TEST(FormatInstant, InstantsBeforeTheEpochAndOffsetSpelling) {
    EXPECT_EQ(format_instant(Instant{} - 1ns), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(format_instant(Instant{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_instant_offset(kBase + 500ms), "2024-03-01T09:00:00.500+00:00");
    EXPECT_EQ(format_instant_offset(kBase), "2024-03-01T09:00:00+00:00");
    std::string out = "x";
    append_instant(out, kBase);
    EXPECT_EQ(out, "x2024-03-01T09:00:00Z");
}

// The ends of Instant's range: the first whole second parse_instant accepts lies on a day whose
// midnight is already outside the range, and the last nanosecond is the largest count.
TEST(FormatInstant, TheEndsOfTheRangeRoundTrip) {
    // Each text must parse, format back unchanged, and round-trip again once its Z is spelled as
    // +00:00.
    const char* cases[] = {
        "1677-09-21T00:12:44Z",
        "1677-09-21T00:12:44.000000001Z",
        "1677-09-21T23:59:59.999999999Z",
        "2262-04-11T00:00:00Z",
        "2262-04-11T23:47:16Z",
        "2262-04-11T23:47:16.854775807Z",
    };
    for (const char* text : cases) {
        const auto t = parse_instant(text);
        ASSERT_TRUE(t.has_value()) << text;
        EXPECT_EQ(format_instant(*t), text);
        std::string offset = text;
        // Replaces the final character, the Z, so "...23:47:16Z" becomes "...23:47:16+00:00".
        offset.replace(offset.size() - 1, 1, "+00:00");
        EXPECT_EQ(format_instant_offset(*t), offset);
        EXPECT_EQ(parse_instant(offset), t) << offset;
    }
}

// The offset is subtracted to reach UTC, so 03:30-05:30 becomes 03:30 + 5:30 = 09:00Z. 00:30+01:00
// steps back across midnight into the leap day. -00:00 counts as UTC. A short fraction is padded
// (.5 becomes .500), and digits past the ninth are dropped, not rounded. Lowercase t and z and a
// space separator are accepted.
TEST(ParseInstant, NumericOffsetsAreConvertedToUtc) {
    struct Case {
        const char* text;
        const char* utc;
    };
    const Case cases[] = {
        {"2024-03-01T10:00:00+01:00", "2024-03-01T09:00:00Z"},
        {"2024-03-01T03:30:00-05:30", "2024-03-01T09:00:00Z"},
        {"2024-03-01T09:00:00+00:00", "2024-03-01T09:00:00Z"},
        {"2024-03-01T09:00:00-00:00", "2024-03-01T09:00:00Z"},
        {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
        {"2024-03-01T09:00:00.5Z", "2024-03-01T09:00:00.500Z"},
        {"2024-03-01T09:00:00.1234567891234Z", "2024-03-01T09:00:00.123456789Z"},
        {"2024-03-01t09:00:00z", "2024-03-01T09:00:00Z"},
        {"2024-03-01 09:00:00Z", "2024-03-01T09:00:00Z"},
    };
    for (const auto& c : cases) {
        const auto t = parse_instant(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(format_instant(*t), c.utc) << c.text;
    }
}

// Refused inputs include wrong field widths, missing seconds or offset, an offset without its
// colon, trailing text, impossible dates including a non-leap February 29, hour 24, minute or
// second 60, offset hour 24, a signed year, and dates outside the instant range down to one
// nanosecond past its end.
TEST(ParseInstant, RefusesWhatIsNotAnRfc3339DateTimeWithOffset) {
    const char* cases[] = {
        "",
        "2024-03-01",
        "2024-03-01T09:00:00",       // no offset
        "2024-03-01T09:00Z",         // no seconds
        "2024-03-01T09:00:00.Z",     // empty fraction
        "2024-03-01T09:00:00+0100",  // offset without colon
        "2024-03-01T09:00:00+01",    // offset without minutes
        "2024-03-01T09:00:00Z ",     // trailing text
        "2024-03-01T09:00:00ZZ",
        "2024-02-30T09:00:00Z",  // no such date
        "2023-02-29T09:00:00Z",
        "2024-13-01T09:00:00Z",
        "2024-03-01T24:00:00Z",
        "2024-03-01T09:60:00Z",
        "2024-03-01T09:00:60Z",
        "2024-03-01T09:00:00+24:00",
        "2024-3-01T09:00:00Z",
        "2024-03-01X09:00:00Z",
        "+2024-03-01T09:00:00Z",
        "2300-01-01T00:00:00Z",  // past the range of a nanosecond instant
        "1600-01-01T00:00:00Z",
        "2262-04-11T23:47:16.854775808Z",  // one nanosecond past the last instant
    };
    for (const char* text : cases) EXPECT_FALSE(parse_instant(text).has_value()) << text;
}

// parse_day wants exactly four, two and two digits joined by hyphens, with no surrounding spaces,
// on a real date. format_day zero-pads, so year 2025, month 3, day 9 becomes "2025-03-09".
TEST(Days, StrictFourTwoTwoDigitCalendarDates) {
    EXPECT_EQ(parse_day("2024-02-29"), std::chrono::year{2024} / 2 / 29);
    EXPECT_EQ(format_day(std::chrono::year{2025} / 3 / 9), "2025-03-09");
    for (const char* bad : {"2023-02-29", "2025-2-03", "2025-02-3", "2025-02-031", "2025/02/03", "",
                            " 2025-02-03", "2025-00-10", "2025-04-31", "abcd-ef-gh"}) {
        EXPECT_FALSE(parse_day(bad).has_value()) << bad;
    }
}

// start is local midnight and end is the next local midnight, so the length follows daylight
// saving. In Stockholm, 2025-03-30 starts at 23:00Z the day before (UTC+1) and lasts 23h.
// 2025-10-26 starts at 22:00Z (UTC+2) and lasts 25h. 2025-03-29 stays 24h because the change comes
// after its closing midnight.
TEST(DayBounds, LocalMidnightsInTheZone) {
    struct Case {
        const char* day;
        const char* zone;
        const char* start;
        std::chrono::hours length;
    };
    const Case cases[] = {
        {"2025-03-30", "Europe/Stockholm", "2025-03-29T23:00:00Z", 23h},
        {"2025-10-26", "Europe/Stockholm", "2025-10-25T22:00:00Z", 25h},
        {"2025-06-01", "Europe/Stockholm", "2025-05-31T22:00:00Z", 24h},
        {"2025-03-02", "Europe/Stockholm", "2025-03-01T23:00:00Z", 24h},
        {"2025-03-29", "Europe/Stockholm", "2025-03-28T23:00:00Z", 24h},
        {"2024-02-29", "UTC", "2024-02-29T00:00:00Z", 24h},
        {"2025-03-09", "America/New_York", "2025-03-09T05:00:00Z", 23h},
    };
    for (const auto& c : cases) {
        const auto bounds = day_bounds(c.day, c.zone);
        ASSERT_TRUE(bounds.has_value()) << c.day << ' ' << c.zone;
        EXPECT_EQ(format_instant(bounds->start), c.start) << c.day << ' ' << c.zone;
        EXPECT_EQ(bounds->end - bounds->start, c.length) << c.day << ' ' << c.zone;
    }
}

// Every failure here reports invalid_input: malformed days, zone names that do not resolve, days
// beyond the instant range, and days whose opening or closing midnight is skipped or occurs twice
// in the zone.
TEST(DayBounds, InvalidDayZoneOrMidnight) {
    struct Case {
        const char* day;
        const char* zone;
    };
    const Case cases[] = {
        {"2025-02-30", "Europe/Stockholm"},
        {"2025-3-30", "Europe/Stockholm"},
        {"2025-03-30 ", "Europe/Stockholm"},
        {"2025-03-30", "Europe/Atlantis"},
        {"2025-03-30", ""},
        {"2025-03-30", "../../etc/passwd"},
        {"2300-01-01", "Europe/Stockholm"},  // beyond what an instant can hold
        {"2024-03-10", "America/Havana"},    // the clocks jump from 00:00 to 01:00
        {"2024-11-03", "America/Havana"},    // 00:00 comes twice
        {"2024-11-02", "America/Havana"},    // the next day's midnight comes twice
    };
    for (const auto& c : cases) {
        const auto bounds = day_bounds(c.day, c.zone);
        ASSERT_FALSE(bounds.has_value()) << c.day << ' ' << c.zone;
        EXPECT_EQ(bounds.error().error_code, "invalid_input");
    }
}

// today_in_zone takes no zone, and its boundaries match Stockholm. At 22:59:59Z on 03-29 the local
// time is 23:59:59 (UTC+1), and one second later it is already 03-30. In summer the boundary moves
// to 22:00Z.
TEST(LocalDay, TodayIsReckonedInStockholmWhateverTheZone) {
    struct Case {
        const char* now;
        const char* today;
    };
    const Case cases[] = {
        {"2025-03-29T22:59:59Z", "2025-03-29"},
        {"2025-03-29T23:00:00Z", "2025-03-30"},  // winter time, UTC+1
        {"2025-06-30T21:59:59.999Z", "2025-06-30"},
        {"2025-06-30T22:00:00Z", "2025-07-01"},  // summer time, UTC+2
    };
    for (const auto& c : cases) EXPECT_EQ(today_in_zone(at(c.now)), c.today) << c.now;
}

// 23:30Z on 06-30 is 01:30 on 07-01 in Stockholm but 19:30 on 06-30 in New York. An unknown zone
// gives the UTC day here. Half a second before the epoch is still 1969-12-31, so the day is taken
// toward the past.
TEST(LocalDay, OtherZonesAndTheUnknownZoneFallback) {
    const Instant t = at("2025-06-30T23:30:00Z");
    EXPECT_EQ(local_day(t, "Europe/Stockholm"), "2025-07-01");
    EXPECT_EQ(local_day(t, "America/New_York"), "2025-06-30");
    EXPECT_EQ(local_day(t, "UTC"), "2025-06-30");
    EXPECT_EQ(local_day(t, "No/Such_Zone"), "2025-06-30");
    EXPECT_EQ(local_day(at("1969-12-31T23:59:59.5Z"), "UTC"), "1969-12-31");
}

// One clock reads instants in the order given, so the offset it remembers from the instant
// before must never leak into the next: across both daylight-saving changes, backwards in time
// and before 1970.
TEST(WallClock, ReadsEachInstantInItsOwnOffset) {
    struct Case {
        const char* utc;
        const char* local;
    };
    const Case cases[] = {
        {"2025-03-30T00:59:59Z", "01:59:59"},   {"2025-03-30T01:00:00Z", "03:00:00"},
        {"2025-10-26T00:59:59.9Z", "02:59:59"}, {"2025-10-26T01:00:00Z", "02:00:00"},
        {"2025-03-30T00:59:59Z", "01:59:59"},   {"2025-06-30T22:00:00Z", "00:00:00"},
        {"1969-12-31T22:59:59Z", "23:59:59"},   {"2025-01-15T23:30:00Z", "00:30:00"},
    };
    // The clock returns HH:MM:SS and drops any fraction, so 00:59:59.9Z in October reads 02:59:59.
    // Across the spring change, 00:59:59Z reads 01:59:59 and one second later reads 03:00:00. The
    // repeated 03-30 case and the 1969 case read backwards in time on the same clock.
    auto clock = WallClock::in_zone("Europe/Stockholm");
    ASSERT_TRUE(clock.has_value());
    for (const auto& c : cases) EXPECT_EQ((*clock)(at(c.utc)), c.local) << c.utc;

    auto utc = WallClock::in_zone("UTC");
    ASSERT_TRUE(utc.has_value());
    EXPECT_EQ((*utc)(at("2025-10-26T01:00:00Z")), "01:00:00");
    // The unknown zone is built again so its error can be read after the assertion proves there is
    // one.
    ASSERT_FALSE(WallClock::in_zone("No/Such_Zone").has_value());
    EXPECT_EQ(WallClock::in_zone("No/Such_Zone").error().error_code, "invalid_input");
}

// The time is exactly HH:MM in the given zone. 09:15 in June is UTC+2, giving 07:15Z. 00:00 on
// 01-15 falls on 01-14 at 23:00Z. The minutes just outside each daylight-saving change still map
// to one instant.
TEST(ParseLocalTime, UniqueWallClockTimes) {
    struct Case {
        const char* day;
        const char* time;
        const char* utc;
    };
    const Case cases[] = {
        {"2025-06-01", "09:15", "2025-06-01T07:15:00Z"},
        {"2025-01-15", "00:00", "2025-01-14T23:00:00Z"},
        {"2025-01-15", "23:59", "2025-01-15T22:59:00Z"},
        {"2025-03-30", "01:59", "2025-03-30T00:59:00Z"},
        {"2025-03-30", "03:00", "2025-03-30T01:00:00Z"},
        {"2025-10-26", "01:59", "2025-10-25T23:59:00Z"},
        {"2025-10-26", "03:00", "2025-10-26T02:00:00Z"},
    };
    for (const auto& c : cases) {
        const auto t = parse_local_time(c.day, c.time, "Europe/Stockholm");
        ASSERT_TRUE(t.has_value()) << c.day << ' ' << c.time;
        EXPECT_EQ(format_instant(*t), c.utc) << c.day << ' ' << c.time;
    }
}

// On 03-30 the hour from 02:00 does not exist, and on 10-26 it happens twice. Both report
// ambiguous_time, while malformed text, impossible dates, unknown zones and out-of-range days
// report invalid_input.
TEST(ParseLocalTime, SkippedRepeatedAndMalformedTimes) {
    struct Case {
        const char* day;
        const char* time;
        const char* zone;
        const char* code;
    };
    const Case cases[] = {
        {"2025-03-30", "02:30", "Europe/Stockholm", "ambiguous_time"},  // skipped
        {"2025-03-30", "02:00", "Europe/Stockholm", "ambiguous_time"},
        {"2025-10-26", "02:30", "Europe/Stockholm", "ambiguous_time"},  // passed twice
        {"2025-10-26", "02:00", "Europe/Stockholm", "ambiguous_time"},
        {"2025-06-01", "9:15", "Europe/Stockholm", "invalid_input"},
        {"2025-06-01", "09:15:00", "Europe/Stockholm", "invalid_input"},
        {"2025-06-01", "24:00", "Europe/Stockholm", "invalid_input"},
        {"2025-06-01", "12:60", "Europe/Stockholm", "invalid_input"},
        {"2025-06-01", "", "Europe/Stockholm", "invalid_input"},
        {"2025-06-31", "09:15", "Europe/Stockholm", "invalid_input"},
        {"2025-06-01", "09:15", "Mars/Olympus", "invalid_input"},
        {"2300-06-01", "09:15", "Europe/Stockholm", "invalid_input"},
    };
    for (const auto& c : cases) {
        const auto t = parse_local_time(c.day, c.time, c.zone);
        ASSERT_FALSE(t.has_value()) << c.day << ' ' << c.time;
        EXPECT_EQ(t.error().error_code, c.code) << c.day << ' ' << c.time;
    }
}

}  // namespace
}  // namespace orvik

#pragma once
// Instants, days and wall-clock times. The one place that formats and parses the two instant
// spellings ("...Z" for JSON, "...+00:00" for the entries table and ActivityWatch queries)
// and the day text "%Y-%m-%d". Zones come from the system's IANA database.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvik/error.hpp"

namespace date {
class time_zone;
}

namespace orvik {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// A clock seam: production reads the system clock, tests pin "now".
using Clock = std::function<Instant()>;
Instant system_now();

// "2024-03-01T09:00:00Z", with a fraction of 3, 6 or 9 digits only when it is not zero.
std::string format_instant(Instant t);
// The same with "+00:00" in place of "Z": the entries table's start column and AW queries.
std::string format_instant_offset(Instant t);
// Appends format_instant(t) to out without a temporary; for writers of many instants.
void append_instant(std::string& out, Instant t);
// Writes format_instant(t) at p, which has room for kInstantMaxLength bytes; returns the end.
inline constexpr std::size_t kInstantMaxLength = 30;
char* put_instant(char* p, Instant t);
// An RFC 3339 date and time with "Z" or a numeric offset, converted to UTC; none otherwise,
// and none for a time outside the range of Instant (about 1678 to 2261). "T" may also be "t"
// or a space, "Z" also "z"; fraction digits past the ninth are dropped.
std::optional<Instant> parse_instant(std::string_view text);

// "%Y-%m-%d" of a date.
std::string format_day(std::chrono::year_month_day day);
// A whole "%Y-%m-%d" text (four-digit year, two-digit month and day) that names a real
// calendar date; none otherwise.
std::optional<std::chrono::year_month_day> parse_day(std::string_view text);

struct DayBounds {
    Instant start;  // local midnight at the start of the day
    Instant end;    // local midnight at the start of the next day
};

// The UTC bounds of a local day in an IANA zone. "invalid_input" for a malformed day, an
// unknown zone, a midnight that the zone skips or repeats, or a day outside Instant's range.
// A day lasts 23, 24 or 25 hours where the zone has daylight saving.
Result<DayBounds> day_bounds(std::string_view day, std::string_view zone);

// Today's date in "Europe/Stockholm" (whatever the settings say), as a day text.
std::string today_in_zone(Instant now);

// The local day text of an instant in a zone. The zone must exist: an unknown one is read as
// UTC rather than failing, so callers check the zone first (as day_bounds does).
std::string local_day(Instant t, std::string_view zone);

// The UTC instant of the wall-clock time "HH:MM" on a day in a zone: "invalid_input" for a
// malformed text (seconds are refused) or unknown zone, "ambiguous_time" where the zone skips
// or repeats that time.
Result<Instant> parse_local_time(std::string_view day, std::string_view hhmm,
                                 std::string_view zone);

// The wall-clock times "%H:%M:%S" of instants in one zone, for writers of many instants: the
// zone's rules are asked again only when an instant leaves the span of the offset found last,
// so instants in time order cost a lookup at each change of offset.
class WallClock {
  public:
    // "invalid_input" for an unknown zone.
    static Result<WallClock> in_zone(std::string_view zone);
    std::string operator()(Instant t);

  private:
    explicit WallClock(const date::time_zone* zone) : zone_(zone) {}

    const date::time_zone* zone_;
    std::chrono::sys_seconds span_begin_{};
    std::chrono::sys_seconds span_end_{};
    std::chrono::seconds offset_{};
};

}  // namespace orvik

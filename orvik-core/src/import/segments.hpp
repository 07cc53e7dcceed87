#pragma once
// Turning a day's window and away events into suggested entries. Pure: no clock, no input or
// output, nothing fails.

#include <span>
#include <string_view>
#include <vector>

#include "import/activitywatch.hpp"
#include "orvik/records.hpp"

namespace orvik {

// Drops empty intervals and joins overlapping or touching ones: sorted, disjoint, non-empty.
std::vector<Interval> merge_intervals(std::vector<Interval> intervals);

// The non-empty intersections of `interval` with each element, in the elements' order.
std::vector<Interval> intersect_intervals(Interval interval, std::span<const Interval> list);

// By timestamp, then by the bytes of the compact JSON text of the id (a prefix first).
bool event_order(const Event& a, const Event& b);

// The new untouched pending entries of one local day [day_start, day_end), ordered by start:
// the time during which a window was in front, the user was not away, import was switched on
// and no settled entry (nor an earlier event's new entry) already covers it, in stretches of at
// least one second. Events whose application or title holds an excluded text are left out.
std::vector<Entry> build_segments(std::string_view window_bucket_id,
                                  const std::vector<Event>& window_events,
                                  const std::vector<Event>& afk_events, const Settings& settings,
                                  std::string_view day, Instant day_start, Instant day_end,
                                  Instant now, const std::vector<Entry>& settled_entries);

}  // namespace orvik

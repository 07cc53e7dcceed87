#pragma once
// The client side of the local ActivityWatch REST interface ("/api/0"): the bucket listing, a
// day's events and the freshness of a bucket's latest event. Every failure to get the expected
// reply (no answer, a 4xx/5xx status, a body that is not the expected JSON) is
// "activitywatch_offline", with no detail. Stateless; blocks on the given client.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_forms.hpp"
#include "import/body_reader.hpp"
#include "orvik/error.hpp"
#include "orvik/http.hpp"
#include "orvik/records.hpp"
#include "orvik/time.hpp"

namespace orvik {

// A pair of instants; empty when start is at or after end.
struct Interval {
    Instant start{};
    Instant end{};

    bool operator==(const Interval&) const = default;
};

struct ServerListing {
    std::string hostname;         // the server's host name; empty when the info has none
    std::vector<Bucket> buckets;  // every bucket, ascending byte order of ids
};

// The info request, then (only when it answered) the bucket listing. Both bodies are read by
// read_events' rules, so what a watcher posted with its bucket never fails the listing.
Result<ServerListing> list_buckets(HttpClient& http);

// The bucket's events from day_start minus one day to day_end, in the server's order (neither
// sorted nor filtered). "too_many_events" above kMaxDayEvents.
Result<std::vector<Event>> fetch_day_events(HttpClient& http, std::string_view bucket_id,
                                            Instant day_start, Instant day_end);

// Whether the bucket's newest event began at most 60 s after now and ended at most 300 s
// before it. An empty bucket or a nonsensical duration is simply not fresh.
Result<bool> fetch_latest_event(HttpClient& http, std::string_view bucket_id, Instant now);

// The time an event covers: its duration must be finite, above 0 and at most 48 hours; the
// length is truncated to whole milliseconds. None when the duration or the end is out of range.
std::optional<Interval> event_span(const Event& event);

}  // namespace orvik

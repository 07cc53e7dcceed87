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
#include "orvik/error.hpp"
#include "orvik/http.hpp"
#include "orvik/records.hpp"
#include "orvik/time.hpp"

namespace orvik {

// The members of an event's data that the import reads: each the text the server sent, none
// when the data is not an object or the member is absent or not a string (of a member given
// twice, the last counts).
struct EventData {
    std::optional<std::string> app;     // window events
    std::optional<std::string> title;   // window events
    std::optional<std::string> status;  // AFK events
};

// One ActivityWatch event as the server sent it; never stored.
struct Event {
    // The compact JSON text of the event's id (any JSON value); an integer beyond 64 bits and a
    // number beyond a double's range keep the digits they came with, wherever they stand in it.
    std::string id;
    Instant timestamp{};
    double duration = 0;  // seconds; may be anything the server sent, checked by its users
    EventData data;
};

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

// More events than this in one query window fail the import of that day.
inline constexpr std::size_t kMaxDayEvents = 50000;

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

// Reads a reply body that must be a JSON array of events, each an object holding each of
// "id", "timestamp", "duration" and "data" exactly once, nested at most kMaxBodyDepth deep.
// One bad element fails the whole body. Every valid JSON number is read as its nearest double
// (an integer beyond 64 bits too), beyond a double's range as ±infinity, and an escape of a lone
// surrogate, which Python writes, reads as U+FFFD. The body is read in place when its string has
// room for the reader's padding behind it, else copied once.
Result<std::vector<Event>> read_events(const std::string& body);

// How deep a body from the server may nest (the events array counts as one level): simdjson's
// own default. The server sends back data nested as deep as a watcher posted it; the bound only
// keeps a hostile body from running the reader, which recurses, off its stack.
inline constexpr std::size_t kMaxBodyDepth = 1024;

// The time an event covers: its duration must be finite, above 0 and at most 48 hours; the
// length is truncated to whole milliseconds. None when the duration or the end is out of range.
std::optional<Interval> event_span(const Event& event);

}  // namespace orvik
